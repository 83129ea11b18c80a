// The updater service: "plugin:updater|check" and "plugin:updater|download_and_install".
//
// check (no arguments) asks the compiled endpoint (with {{target}} and {{current_version}} filled
// in; the answer's form is in release_answer.hpp) and answers null when no newer version is
// offered, or {"version", "currentVersion", "body", "date"} (body: the notes, "" when none; date:
// "" when none). The update found is kept for download_and_install. A failed check writes one
// warning to the log (target "updater"): its error and the address asked, "<error> (asked
// <address>)".
//
// download_and_install (no arguments) downloads the update of the last check, verifies it
// against the compiled public key and installs it, and answers null. While it downloads it sends
// the event "trelmora://updater-progress" to the page: {"event":"Started","data":{"contentLength":
// n or null}}, then {"event":"Progress","data":{"chunkLength":n}} (pieces gathered to about every
// 100 ms; their sum is the size received), then {"event":"Finished","data":null} when the
// download is complete, before verification. Nothing unverified is installed. On Linux the
// update is a tar.gz of the program folder's contents that must hold the running executable's
// file name and manifest.txt (program_folder.hpp). Before anything is downloaded, an update is
// refused when the program folder holds anything its manifest does not list, has no manifest, or
// cannot be written with its parent; the error then says why and what to do. The update is
// unpacked beside the program folder and refused there, before the folder is touched, when it
// holds anything its own manifest does not list (program_folder.hpp: "the update is faulty: ...");
// otherwise it is written through to the disk and swapped in for the folder in one step, after
// which the old folder's listed files are removed (anything else that came into it meanwhile is
// kept in a folder "<name>.kept-XXXXXX" beside it); on any failure the old program
// stays as it was. The page's restart request then starts the new program. On Windows the update is
// an installer started in its passive mode, and the program ends with exit code 0.
//
// Errors (JSON strings): "Failed to check for updates: {}", "Failed to download the update: {}",
// "Failed to verify the update: {}", "Failed to install the update: {}", "There is no update to
// install" (no update from the last check) and "An update is being installed already".
//
// Threads: both operations run on the runtime and hand their blocking work to two threads of the
// service; progress events are sent from the main thread. Destroying the registry cancels a
// running download and waits for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "framework/operations/registry.hpp"
#include "framework/services/environment.hpp"
#include "framework/services/updater/release_answer.hpp"

namespace trelmora::updater {

inline constexpr const char* kProgressEvent = "trelmora://updater-progress";

struct UpdaterSettings {
  std::string endpoint;       // "https://<host>/update/{{target}}/{{current_version}}"
  std::string pubkey_base64;  // base64 of the minisign public-key file
  std::string current_version;
  std::string target = update_target();
  std::filesystem::path program_dir;  // the folder that an update replaces
  std::string executable_name;        // the file an update must hold ("trelmora")
  std::size_t max_answer_bytes = 1 << 20;
  std::uint64_t max_download_bytes = std::uint64_t{1} << 30;
  long check_timeout_seconds = 30;
  // Windows only: ends the program after the installer has started.
  std::function<void(int code)> exit_program;
};

// The settings from the compiled configuration ("updater" service settings) and the running
// program (its version, its executable's folder and file name).
UpdaterSettings settings_from(const services::Environment& env);

class Updater {
 public:
  explicit Updater(UpdaterSettings settings);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Blocking; see the file comment for what is answered.
  Result<std::optional<Update>> check();
  Result<void> download_and_install(
      const std::function<void(const nlohmann::json& event)>& progress);
  // Stops a running download; later calls fail at once.
  void cancel();
  const UpdaterSettings& settings() const { return settings_; }

 private:
  struct State;
  UpdaterSettings settings_;
  std::unique_ptr<State> state_;
};

}  // namespace trelmora::updater

namespace trelmora::services {

// Registers both operations (Runs::Runtime) with the settings of `env`.
void register_updater(operations::Registry& registry, const Environment& env);
// The same with explicit settings (tests, benchmarks).
void register_updater_with(operations::Registry& registry, const Environment& env,
                           updater::UpdaterSettings settings);

}  // namespace trelmora::services
