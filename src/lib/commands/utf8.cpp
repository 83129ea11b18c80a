#include "lib/commands/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace trelmora::commands {
namespace {

bool is_continuation(std::uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// The length of the sequence that `lead` starts, 0 for a byte that starts none.
std::size_t sequence_width(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `second` may follow `lead`; narrower than a plain continuation byte after the leads
// that could otherwise start overlong forms, surrogates or values above U+10FFFF.
bool second_fits(std::uint8_t lead, std::uint8_t second) {
  switch (lead) {
    case 0xE0:
      return second >= 0xA0 && second <= 0xBF;
    case 0xED:
      return second >= 0x80 && second <= 0x9F;
    case 0xF0:
      return second >= 0x90 && second <= 0xBF;
    case 0xF4:
      return second >= 0x80 && second <= 0x8F;
    default:
      return is_continuation(second);
  }
}

}  // namespace

std::expected<void, std::string> check_utf8(std::string_view text) {
  const auto byte_at = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint8_t lead = byte_at(i);
    const std::size_t width = sequence_width(lead);
    // `bad` is the length of the invalid sequence; none means the bytes ended inside it.
    std::optional<std::size_t> bad;
    bool ended = false;
    if (width == 0) {
      bad = 1;
    } else {
      for (std::size_t k = 1; k < width; ++k) {
        if (i + k >= text.size()) {
          ended = true;
          break;
        }
        const std::uint8_t next = byte_at(i + k);
        if (k == 1 ? !second_fits(lead, next) : !is_continuation(next)) {
          bad = k;
          break;
        }
      }
    }
    if (ended) {
      return std::unexpected("incomplete utf-8 byte sequence from index " + std::to_string(i));
    }
    if (bad) {
      return std::unexpected("invalid utf-8 sequence of " + std::to_string(*bad) +
                             " bytes from index " + std::to_string(i));
    }
    i += width;
  }
  return {};
}

}  // namespace trelmora::commands
