// Starting other programs and the program itself again.
//
// Errors are the operating system's message "{message} (os error {code})" (see os_error_text).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace trelmora::platform {

// The system's program that opens a file, folder or address with the user's default application.
// Linux: "xdg-open", found on PATH.
inline constexpr std::string_view kDefaultHandler = "xdg-open";

// Sets the environment variable `name` to `value` for this process and the helper processes that
// its libraries start (the web view's), unless the environment has it already (the user's value
// stays). The default handler and a restart get the environment without it. Call it before other
// threads run.
void set_own_environment(const char* name, const char* value);

// Starts the default handler with `target` as its one argument; no shell sees it. Answers once the
// handler has started, without waiting for it (it is reaped on a thread of its own). The handler
// inherits no descriptor beyond standard input, output and error, starts with no signal blocked,
// and runs in a session of its own. Fails when the handler cannot be started; a text holding a
// NUL character is refused ("Invalid argument").
Result<void> open_with_default_handler(std::string_view target);

// The path of the running executable, as it was when the program started (resolved once and kept,
// so that an executable replaced on disk meanwhile is found at its path, not as a deleted file).
Result<std::filesystem::path> executable_path();

// Replaces the running program with a new start of `executable` with `argv` (its first item the
// program name), in the environment the program was started with. Every descriptor beyond standard
// input, output and error is closed in the new image (so listening sockets and locks held through
// descriptors are released), and the new image starts with no signal blocked. Returns only on
// failure.
Result<void> restart_self(const std::filesystem::path& executable,
                          const std::vector<std::string>& argv);

}  // namespace trelmora::platform
