// UTF-8 validation shared by every reader of outside bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace trelmora::text {

// Where a byte text stops being well-formed UTF-8 (overlong forms, surrogates and values above
// U+10FFFF are faults too).
struct Utf8Fault {
  // The index of the first byte of the faulty sequence; everything before it is valid.
  std::size_t index = 0;
  // The length of the invalid sequence (1 to 3 bytes: the longest prefix of a possible sequence),
  // or 0 when the text ends inside a sequence that could still have been completed.
  std::size_t length = 0;

  bool operator==(const Utf8Fault&) const = default;
};

// The first fault of `bytes`, or nothing when all of it is well-formed.
std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes);

inline bool is_utf8(std::string_view bytes) {
  return !first_utf8_fault(bytes).has_value();
}

// `bytes` with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The longest start of `bytes` of at most `most` bytes that ends before a character's lead byte
// (or at the end): a cut there splits no character of a well-formed text.
std::string_view utf8_prefix(std::string_view bytes, std::size_t most);

}  // namespace trelmora::text
