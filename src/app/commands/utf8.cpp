/*
 * Words the first fault found by the text library as an error message, or succeeds when there is
 * none.
 */
#include "app/commands/utf8.hpp"

#include "base/result.hpp"
#include "text/utf8.hpp"

namespace trelmora::commands {

Result<void> check_utf8(std::string_view bytes) {
  const auto fault = text::first_utf8_fault(bytes);
  if (!fault) return {};
  // Length 0 marks input that ends inside a sequence, so there is no bad byte count to report.
  if (fault->length == 0) {
    return std::unexpected("incomplete utf-8 byte sequence from index " +
                           std::to_string(fault->index));
  }
  return std::unexpected("invalid utf-8 sequence of " + std::to_string(fault->length) +
                         " bytes from index " + std::to_string(fault->index));
}

}  // namespace trelmora::commands
