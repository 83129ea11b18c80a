#include <cstring>
#include <string>

#include "platform/os_error.hpp"

namespace trelmora::platform {

namespace {

// strerror_r comes in two flavours; take the message from either.
[[maybe_unused]] const char* message_of(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* message_of(const char* result, const char*) {
  return result;
}

}  // namespace

std::string os_error_text(int code) {
  char buffer[256] = {};
  const char* message = message_of(strerror_r(code, buffer, sizeof buffer), buffer);
  std::string out(message);
  out += " (os error ";
  out += std::to_string(code);
  out += ")";
  return out;
}

}  // namespace trelmora::platform
