// What the framework services reach of the running program. The shell fills it once at start-up;
// every service folder registers its operations with it (`register_<service>` in its own header).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "framework/access/grant.hpp"
#include "framework/access/scopes.hpp"
#include "framework/seam/main_thread.hpp"
#include "framework/seam/window.hpp"

namespace trelmora::services {

// The levels of the program's log records.
enum class LogLevel { Error, Warn, Info, Debug, Trace };

struct Environment {
  // From the compiled configuration.
  std::string product_name;  // "Trelmora"
  std::string version;       // "2.7.3"
  std::string identifier;    // "com.quillmere.Trelmora"
  nlohmann::json
      plugin_config;  // the configuration's service settings by service ("updater", "fs")

  const access::AccessGrants* grants = nullptr;
  // Folder variables of the scopes and of the path service ("$CONFIG", "$APPLOG", ...).
  access::FolderResolver folders;

  // The asynchronous runtime, for operations that run as tasks.
  boost::asio::any_io_executor executor;
  // Hands work to the main thread.
  seam::MainThread* main_thread = nullptr;
  // The window with this label, or nullptr; main thread only.
  std::function<seam::Window*(std::string_view label)> window;
  // Sends an event with a JSON payload to every page; main thread only.
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
  // The folder of the program's resources (the executable's folder).
  std::function<std::filesystem::path()> resource_dir;
  // Ends the event loop and the process with this code; main thread only.
  std::function<void(int code)> exit;
  // The arguments the program was started with, the executable first.
  std::vector<std::string> argv;
  // Writes one record to the program's log (file and standard output); any thread.
  std::function<void(LogLevel level, std::string_view target, std::string_view message)> log;
};

}  // namespace trelmora::services
