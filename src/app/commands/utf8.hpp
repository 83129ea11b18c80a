// Strict UTF-8 validation with the decoding error texts the command answers carry.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace trelmora::commands {

// Succeeds when `bytes` is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
// Otherwise fails with "invalid utf-8 sequence of {n} bytes from index {i}" for a bad sequence of
// n bytes (the longest prefix of a possible sequence, 1 to 3) starting at byte i, or with
// "incomplete utf-8 byte sequence from index {i}" when the bytes end inside the sequence at i.
Result<void> check_utf8(std::string_view bytes);

}  // namespace trelmora::commands
