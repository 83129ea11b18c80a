// The body of `call_upia`: installs, removes or lists the Photoshop plug-in package through
// Adobe's installer agent ("UPIA" in the messages).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/commands/commands.hpp"
#include "base/result.hpp"

namespace trelmora::commands {

// The agent is found at this fixed path only (never through the program-files folder).
inline constexpr std::string_view UPIA_AGENT_PATH =
    "C:\\Program Files\\Common Files\\Adobe\\Adobe Desktop "
    "Common\\RemoteComponents\\UPI\\UnifiedPluginInstallerAgent\\UnifiedPluginInstallerAgent.exe";
// The package, relative to the resource folder.
inline constexpr std::string_view UPIA_PACKAGE = "plugins/TrelmoraUXP.ccx";
// The name under which the agent lists the installed plug-in.
inline constexpr std::string_view UPIA_EXTENSION_NAME = "Trelmora 2";
inline constexpr std::chrono::seconds UPIA_TIME_LIMIT{5};

struct UpiaSetup {
  std::filesystem::path agent_path{std::string(UPIA_AGENT_PATH)};
  // The resource folder; the executable's folder when empty.
  ResourceDir resource_dir;
  // Writes one line; when empty, the program's route for output lines (console/lines.hpp).
  std::function<void(std::string_view line)> print_line;
  std::chrono::steady_clock::duration time_limit = UPIA_TIME_LIMIT;
};

// Runs the agent once for `action` ("install", "remove" or "list") and answers its standard
// output, or an error text: the resolution error, "UPIA_NOT_FOUND", "Invalid plugin path",
// "Invalid action. Use 'install' or 'remove'.", the start error, "TIMED_OUT", the agent's standard
// error, or a UTF-8 decoding error. Must run on the asynchronous runtime.
boost::asio::awaitable<Result<std::string>> call_upia(std::string action, UpiaSetup setup);

// The resolved package path without a leading extended-length prefix "\\?\".
std::filesystem::path::string_type strip_extended_prefix(std::filesystem::path::string_type text);

// The argument list as the "Calling UPIA with args" line shows it: ["a", "b"], each backslash and
// double quotation mark inside an argument preceded by a backslash.
std::string describe_arguments(const std::vector<std::string>& arguments);

}  // namespace trelmora::commands
