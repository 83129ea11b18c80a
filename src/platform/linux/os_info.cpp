/*
 * Describes the system from fixed Linux values, the kernel's uname answer and the locale
 * variables; what cannot be found out keeps its default.
 */
#include "platform/os_info.hpp"

#include <sys/utsname.h>

#include <cstdlib>
#include <string_view>

namespace trelmora::platform {

namespace {

// "en_US.UTF-8@euro" -> "en-US"; "C" and "POSIX" name no language.
std::optional<std::string> locale_from_environment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string_view text = value;
    text = text.substr(0, text.find_first_of(".@"));
    // The first non-empty variable decides, even if it names no language: LC_ALL=C gives nullopt
    // though LANG is de_DE.UTF-8.
    if (text.empty() || text == "C" || text == "POSIX") return std::nullopt;
    std::string out(text);
    for (char& c : out) {
      if (c == '_') c = '-';
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace

OsInfo os_info() {
  OsInfo info;
  info.platform = "linux";
  info.os_type = "linux";
  info.family = "unix";
  info.eol = "\n";
  utsname names{};
  if (::uname(&names) == 0) {
    info.arch = names.machine;
    info.version = names.release;
  }
  info.locale = locale_from_environment();
  return info;
}

}  // namespace trelmora::platform
