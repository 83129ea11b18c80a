// What the page learns about the operating system without a call.
#pragma once

#include <optional>
#include <string>

namespace trelmora::platform {

struct OsInfo {
  std::string platform;               // "linux", "windows", "macos"
  std::string os_type;                // the same names
  std::string version;                // Linux: the kernel release ("6.1.0-18-amd64")
  std::string arch;                   // "x86_64", "aarch64", ...
  std::string family;                 // "unix" or "windows"
  std::string exe_extension;          // "" or "exe"
  std::string eol;                    // "\n" or "\r\n"
  std::optional<std::string> locale;  // BCP-47 ("en-US"); nothing for the C locale or none set
};

// Read afresh on every call.
OsInfo os_info();

}  // namespace trelmora::platform
