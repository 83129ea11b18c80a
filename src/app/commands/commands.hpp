// The program's own command surface: the handler that the desktop shell connects to the web
// view's command bridge.
//
// It knows six commands. `greet`, `start_server` and `switch_tray_icon` run at once on the calling
// thread and have answered before the handler returns; `get_prefs`, `save_prefs` and `call_upia`
// run as one task each on the asynchronous runtime and answer when the task ends. Nothing here
// knows the desktop toolkit.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

namespace trelmora::commands {

// What the page passed: a JSON value (always an object from the page) or a raw bytes payload.
using Bytes = std::vector<std::uint8_t>;
using Arguments = std::variant<nlohmann::json, Bytes>;

// The answer of one call: on success the result as JSON text ("null", a JSON string, the
// preferences object), on failure the error value (a JSON string for every error of this program).
using Response = std::expected<std::string, nlohmann::json>;
// Answers the page's call; called exactly once for every invocation that the handler takes.
using Responder = std::function<void(Response)>;

// The folder that holds the program's resources, or the error text of its resolution.
using ResourceDir = std::function<std::expected<std::filesystem::path, std::string>()>;

// The application handle of the calling window, supplied by the shell (never by the page).
struct AppHandle {
  // The tray-picture switch; called synchronously with the picture name. It reports its own
  // problems; an empty function does nothing.
  std::function<void(std::string_view icon_name)> switch_tray_icon;
  // The resource folder: the folder of the executable unless the shell says otherwise.
  ResourceDir resource_dir;
};

struct Invocation {
  std::string command;
  Arguments arguments = nlohmann::json::object();
  AppHandle app;
  Responder respond;
};

// Where the commands run and what they reach. The program leaves everything but `executor` at its
// default; tests point the relay and the installer agent elsewhere.
struct Context {
  // The asynchronous runtime's executor (multi-threaded).
  boost::asio::any_io_executor executor;
  // The relay's port; the fixed relay port when empty.
  std::optional<unsigned short> relay_port;
  // The installer agent; the fixed agent path when empty.
  std::optional<std::filesystem::path> upia_agent_path;
  // Where the relay server runs (a thread of its own); `executor` when empty.
  boost::asio::any_io_executor relay_executor = {};
};

// Takes the invocation and answers it (now or from its task) and returns true, or declines a name
// that is none of its commands and returns false without answering; the bridge then answers with
// `command_not_found_text`.
bool app_invoke_handler(const Context& context, Invocation invocation);

// "Command {} not found" with the name as sent.
std::string command_not_found_text(std::string_view command);

}  // namespace trelmora::commands
