// The start-at-log-in registration of the program for the current user.
//
// Linux: a freedesktop autostart entry, <config>/autostart/<name>.desktop, where <config> is
// $XDG_CONFIG_HOME or ~/.config. Windows: a value of the user's Run key. Errors are the operating
// system's message "{message} (os error {code})".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace trelmora::platform {

// Where the entry named `name` lives.
Result<std::filesystem::path> autostart_entry_path(std::string_view name);

// Whether the entry exists.
Result<bool> autostart_enabled(std::string_view name);

// Writes the entry so that the session starts `executable` with `args` at log-in, replacing an
// entry of the same name; `display_name` is what session settings show.
Result<void> enable_autostart(std::string_view name, std::string_view display_name,
                              const std::filesystem::path& executable,
                              const std::vector<std::string>& args);

// Removes the entry; no entry is no error.
Result<void> disable_autostart(std::string_view name);

// The Exec value of a desktop entry for this command line: each argument that needs it quoted
// and escaped after the desktop-entry rules, "%" doubled, and the value escaped as a string.
std::string desktop_exec_value(const std::vector<std::string>& command);

}  // namespace trelmora::platform
