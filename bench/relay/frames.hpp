// The frames a benchmark's raw client sends: WebSocket text frames with a zero mask, so that the
// payload goes as it stands and costs no masking.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace trelmora::bench {

// The head of one masked text frame of `length` bytes.
inline std::string client_frame_head(std::uint64_t length) {
  std::string head(1, '\x81');
  if (length < 126) {
    head += static_cast<char>(0x80 | length);
  } else if (length <= 0xffff) {
    head += static_cast<char>(0x80 | 126);
    head += static_cast<char>(length >> 8);
    head += static_cast<char>(length);
  } else {
    head += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) head += static_cast<char>(length >> (8 * i));
  }
  head.append(4, '\0');
  return head;
}

// One whole text frame of `payload`.
inline std::string client_frame(std::string_view payload) {
  std::string out = client_frame_head(payload.size());
  out += payload;
  return out;
}

}  // namespace trelmora::bench
