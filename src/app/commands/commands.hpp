// The program's own commands, declared in the operation registry beside the services' operations.
//
// Six commands under plain names, without the "plugin:" prefix, so that the access grant does not
// gate them (access/admission.hpp). `greet`, `start_server` and `switch_tray_icon` run on the main
// thread and have answered before the bridge returns; `get_prefs`, `save_prefs` and `call_upia`
// run as one task each on the asynchronous runtime and answer when the task ends. Their arguments
// are read by the registry's one reader: raw bytes come in place of the argument object, and a
// text argument of another kind is rejected as not "a borrowed string". Every answer is JSON text
// ("null", a JSON string, the preferences object) or an error text. Nothing here knows the desktop
// toolkit.
//
// `start_server` starts one more relay task and answers null at once. When that relay cannot bind
// its port and no relay of this program listens there (another program holds it), the log gets the
// error record "Failed to bind the relay to 127.0.0.1:{port}: {error}. Host plug-ins cannot reach
// Trelmora until that port is free and Trelmora is started again."; a start that finds this
// program's relay listening (a reload of the page) logs nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "base/result.hpp"
#include "framework/operations/registry.hpp"

namespace trelmora::commands {

// The folder that holds the program's resources, or the error text of its resolution.
using ResourceDir = std::function<Result<std::filesystem::path>()>;

// The application handle: what the commands reach of the program around them (never sent by the
// page).
struct AppHandle {
  // The tray-picture switch; called on the main thread with the picture name. It reports its own
  // problems; an empty function does nothing.
  std::function<void(std::string_view icon_name)> switch_tray_icon;
  // The resource folder: the folder of the executable when empty.
  ResourceDir resource_dir;
};

// Where the commands run and what they reach. The program leaves the relay port and the agent
// path at their defaults; tests point them elsewhere.
struct Context {
  // The asynchronous runtime's executor (multi-threaded): where `call_upia` runs its agent and
  // where the relay hands its large messages.
  boost::asio::any_io_executor executor;
  // The relay's port; the fixed relay port when empty.
  std::optional<unsigned short> relay_port;
  // The installer agent; the fixed agent path when empty.
  std::optional<std::filesystem::path> upia_agent_path;
  // Where the relay server runs (a thread of its own); `executor` when empty.
  boost::asio::any_io_executor relay_executor = {};
  AppHandle app;
};

// Declares the six commands. A key already declared is a fault of the program (std::logic_error,
// as Registry::add says).
void register_commands(operations::Registry& registry, Context context);

}  // namespace trelmora::commands
