/*
 * Reports a picture that did not decode, then aborts without running destructors or exit handlers.
 */
#include "app/context/icon_load_failed.hpp"

#include <cstdlib>
#include <string>

#include "console/lines.hpp"

namespace trelmora::context {

void icon_load_failed(std::string_view error) {
  console::err_line("Failed to load icon from bytes: " + std::string(error));
  std::abort();
}

}  // namespace trelmora::context
