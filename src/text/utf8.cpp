#include "text/utf8.hpp"

#include <cstdint>

namespace trelmora::text {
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

// Whether `second` may follow `lead`: narrower than any continuation byte after the leads that
// could otherwise start overlong forms, surrogates or values above U+10FFFF.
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

// The fault of the sequence that starts at `i`, or its width when it is well-formed.
struct Step {
  std::size_t width = 0;
  std::optional<Utf8Fault> fault;
};

Step step_at(std::string_view text, std::size_t i) {
  const auto byte_at = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
  const std::uint8_t lead = byte_at(i);
  const std::size_t width = sequence_width(lead);
  if (width == 0) return {0, Utf8Fault{i, 1}};
  for (std::size_t k = 1; k < width; ++k) {
    if (i + k >= text.size()) return {0, Utf8Fault{i, 0}};
    const std::uint8_t next = byte_at(i + k);
    if (k == 1 ? !second_fits(lead, next) : !is_continuation(next)) return {0, Utf8Fault{i, k}};
  }
  return {width, std::nullopt};
}

}  // namespace

std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII runs are by far the most common: skip them without the full step.
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Step step = step_at(bytes, i);
    if (step.fault) return step.fault;
    i += step.width;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Step step = step_at(bytes, i);
    if (!step.fault) {
      out.append(bytes.substr(i, step.width));
      i += step.width;
      continue;
    }
    out.append(kReplacement);
    i += step.fault->length == 0 ? bytes.size() - i : step.fault->length;
  }
  return out;
}

std::string_view utf8_prefix(std::string_view bytes, std::size_t most) {
  if (bytes.size() <= most) return bytes;
  std::size_t end = most;
  while (end > 0 && is_continuation(static_cast<std::uint8_t>(bytes[end]))) --end;
  return bytes.substr(0, end);
}

}  // namespace trelmora::text
