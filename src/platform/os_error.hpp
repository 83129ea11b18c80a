// The text of an operating-system error, as every error text of the program quotes it.
#pragma once

#include <string>

namespace trelmora::platform {

// "{message} (os error {code})" for an errno-style code: "Is a directory (os error 21)".
std::string os_error_text(int code);

}  // namespace trelmora::platform
