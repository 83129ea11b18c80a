/*
 * Carries an update from the check to the finished install and offers both steps as operations to
 * the page. A check stores the update it found; an install works on a copy of it, so a successful
 * check must come first. The install reads key and signature, downloads into a staging folder
 * while digesting, verifies, and then swaps the program folder or, on Windows, starts the
 * installer. Both operations run on a small thread pool that their handlers share. A mutex guards
 * the stored update, atomic flags carry "installing" and "cancelled", and progress events reach
 * the page through the main thread.
 */
#include "framework/services/updater/updater.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include <stdio.h>
#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/result.hpp"
#include "framework/services/updater/archive_unpack.hpp"
#include "framework/services/updater/https_get.hpp"
#include "framework/services/updater/minisign.hpp"
#include "framework/services/updater/program_folder.hpp"
#include "platform/os_error.hpp"
#include "platform/program_update.hpp"

namespace trelmora::updater {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::unexpected<std::string> failed(std::string_view prefix, std::string_view reason) {
  std::string text(prefix);
  text.append(reason);
  return std::unexpected(std::move(text));
}

// failed() joins prefix and reason without a separator, so each prefix ends in ": ".
constexpr std::string_view kCheckFailed = "Failed to check for updates: ";
constexpr std::string_view kDownloadFailed = "Failed to download the update: ";
constexpr std::string_view kVerifyFailed = "Failed to verify the update: ";
constexpr std::string_view kInstallFailed = "Failed to install the update: ";

// A folder for one install (on Linux beside the program folder, so that the swap stays on one
// file system), removed with everything in it at the end unless kept.
class Staging {
 public:
  static Result<Staging> beside(const fs::path& program_dir) {
#if defined(_WIN32)
    auto made = platform::make_unique_folder(fs::temp_directory_path(), "trelmora-update-");
#else
    // For "/opt/trelmora" the name starts with "/opt/.trelmora.update-", which hides it in plain
    // listings.
    auto made = platform::make_unique_folder(program_dir.parent_path(),
                                             "." + program_dir.filename().string() + ".update-");
#endif
    if (!made) return std::unexpected(made.error());
    return Staging(*made);
  }
  // The source is left with an empty path, so its destructor deletes nothing. Without this, the
  // temporary returned by beside() would remove the folder as it goes away.
  Staging(Staging&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ~Staging() {
    // The overload with an error code is used because an exception must not leave a destructor.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const {
    return path_;
  }
  // Leaves the folder in place (an installer started from it still reads it).
  void keep() {
    path_.clear();
  }

 private:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// The download written to a file, digested on the way.
class DownloadFile {
 public:
  // On glibc, "e" closes the file on exec, so a program started meanwhile does not inherit it.
  explicit DownloadFile(const fs::path& path) : file_(std::fopen(path.c_str(), "wbe")) {}
  ~DownloadFile() { close(); }
  bool is_open() const { return file_ != nullptr; }
  // Chunks must arrive in file order, as they go to the file and the digest alike. The digest is
  // thus ready when the download ends, without reading the file again.
  Result<void> write(std::span<const std::uint8_t> bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      return std::unexpected(platform::os_error_text(errno));
    }
    verifier_.update(bytes);
    return {};
  }
  // May be called again: once the file is closed it reports success and does nothing. Callers who
  // need to know that the data was written must call it themselves, since the destructor drops the
  // result.
  Result<void> close() {
    if (!file_) return {};
    const bool flushed = std::fflush(file_) == 0;
    // Saved at once, because fclose may overwrite errno before the message is built.
    const int error = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed || !closed)
      return std::unexpected(platform::os_error_text(flushed ? errno : error));
    return {};
  }
  Verifier& verifier() { return verifier_; }

 private:
  std::FILE* file_;
  Verifier verifier_;
};

// Gathers "Progress" pieces so that the page gets an event about every 100 ms.
class ProgressGatherer {
 public:
  explicit ProgressGatherer(const std::function<void(const nlohmann::json&)>& send) : send_(send) {}
  void started(std::optional<std::uint64_t> length) {
    // `contentLength` is null when the length is not known.
    send_({{"event", "Started"},
           {"data", {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json()}}}});
    last_ = Clock::now();
  }
  // Sums the chunks between events. If ten chunks of 16384 bytes arrive 10 ms apart, the tenth
  // finds 100 ms gone and one event with 163840 is sent.
  void add(std::size_t bytes) {
    pending_ += bytes;
    if (Clock::now() - last_ >= std::chrono::milliseconds(100)) flush();
  }
  // The remainder goes out first, so the `chunkLength` values add up to the bytes received before
  // "Finished" is sent.
  void finished() {
    flush();
    send_({{"event", "Finished"}, {"data", nullptr}});
  }

 private:
  void flush() {
    if (pending_ == 0) return;
    send_({{"event", "Progress"}, {"data", {{"chunkLength", pending_}}}});
    pending_ = 0;
    last_ = Clock::now();
  }
  // Held by reference: the function given to the constructor must outlive this object.
  const std::function<void(const nlohmann::json&)>& send_;
  std::uint64_t pending_ = 0;
  Clock::time_point last_{};
};

#if !defined(_WIN32)
// Unpacks the verified archive beside the program folder and swaps it in.
Result<void> install(const UpdaterSettings& settings, const fs::path& archive, Staging& staging) {
  std::error_code error;
  const fs::path unpacked = staging.path() / "program";
  if (!fs::create_directory(unpacked, error)) return std::unexpected(error.message());
  const fs::path into = fs::canonical(unpacked, error);
  if (error) return std::unexpected(error.message());
  if (auto done = unpack_archive(archive, into); !done) return std::unexpected(done.error());
  const fs::path executable = unpacked / settings.executable_name;
  // An empty name would make `executable` the folder itself, so it is excluded first. A link is
  // refused, and the owner's execute bit must be set.
  if (settings.executable_name.empty() || !fs::is_regular_file(fs::symlink_status(executable)) ||
      (fs::status(executable).permissions() & fs::perms::owner_exec) == fs::perms::none) {
    return std::unexpected("the update archive holds no program \"" + settings.executable_name +
                           "\"");
  }
  if (!fs::is_regular_file(fs::symlink_status(unpacked / kManifestName, error))) {
    return std::unexpected(std::string("the update archive holds no ") + kManifestName);
  }
  // Refused while the program's folder is untouched: an update whose folder the next update
  // would refuse is lost function.
  if (auto faulty = why_update_is_faulty(unpacked)) return std::unexpected(*faulty);
  // The new folder takes over the mode of the one it replaces. This is best effort: if the mode
  // cannot be read or set, the install goes on.
  const fs::perms mode = fs::status(settings.program_dir, error).permissions();
  if (!error) fs::permissions(unpacked, mode, error);
  // Comes before the exchange, so a failure here still leaves the program's folder as it was.
  if (auto synced = platform::sync_folder_tree(unpacked); !synced) return synced;
  // Hands back where the old folder ended up. From here on the new program is in place, and
  // trouble with the old folder no longer fails the install.
  auto old = platform::exchange_folders(settings.program_dir, unpacked);
  if (!old) return std::unexpected(old.error());
  // The old folder is inside the staging folder, which is removed next. Whatever came into the
  // program's folder while the update ran is not the program's: it is kept beside the folder.
  if (!remove_listed_files(*old)) {
    const std::string name = settings.program_dir.filename().string();
    // What is left of "/opt/trelmora" moves to a "trelmora" inside a new folder named
    // "/opt/trelmora.kept-...". If that fails, the staging folder is kept, because its removal
    // would delete these files.
    auto kept = platform::make_unique_folder(settings.program_dir.parent_path(), name + ".kept-");
    if (!kept || ::rename(old->c_str(), (*kept / name).c_str()) != 0) staging.keep();
  }
  return {};
}
#else
Result<void> install(const UpdaterSettings& settings, const fs::path& installer, Staging& staging) {
  // The staging folder is kept only once the installer has started; after a failed start it is
  // removed as usual.
  if (auto started = platform::start_passive_installer(installer); !started) return started;
  staging.keep();
  if (settings.exit_program) settings.exit_program(0);
  return {};
}
#endif

}  // namespace

// Shared by the threads that check, install and cancel. The mutex guards `last_update` alone; the
// flags are atomic, so they can be read and set without it.
struct Updater::State {
  std::mutex mutex;
  std::optional<Update> last_update;
  std::atomic<bool> installing{false};
  // Set by cancel() and not cleared again: an updater cancelled before its install step starts
  // refuses to install from then on.
  std::atomic<bool> cancelled{false};
};

Updater::Updater(UpdaterSettings settings)
    : settings_(std::move(settings)), state_(std::make_unique<State>()) {}

// Defined here because the unique_ptr needs the complete State to delete it.
Updater::~Updater() = default;

void Updater::cancel() {
  state_->cancelled = true;
}

Result<std::optional<Update>> Updater::check() {
  const std::string address =
      endpoint_address(settings_.endpoint, settings_.target, settings_.current_version);
  auto answer = get_text(address, settings_.max_answer_bytes, settings_.check_timeout_seconds);
  if (!answer) return failed(kCheckFailed, answer.error());
  auto update = read_release_answer(answer->status, answer->body, settings_.current_version);
  if (!update) return failed(kCheckFailed, update.error());
  // Locked only after the network request, so a slow server does not block an install that wants
  // to read the stored update. A "no update" answer clears an earlier find, while a failed check
  // returns above and leaves it.
  std::lock_guard lock(state_->mutex);
  state_->last_update = *update;
  return update;
}

Result<void> Updater::download_and_install(
    const std::function<void(const nlohmann::json& event)>& progress) {
  // exchange() sets the flag and returns its former value in one step, so of two simultaneous
  // calls exactly one sees false and goes on.
  if (state_->installing.exchange(true)) {
    return std::unexpected("An update is being installed already");
  }
  // Clears the flag on every way out of the function. It is created after the test above, so a
  // refused call cannot clear the flag of the running one.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = false; }
  } release{state_->installing};

  std::optional<Update> update;
  {
    // Copied under the lock: a check that finishes during the download may replace the stored
    // update without touching this one.
    std::lock_guard lock(state_->mutex);
    update = state_->last_update;
  }
  if (!update) return std::unexpected("There is no update to install");

  // A key or signature that cannot be read, or a signature of another key, needs no download.
  auto pubkey_file = base64_decode(settings_.pubkey_base64);
  if (!pubkey_file) return failed(kVerifyFailed, "invalid public key: " + pubkey_file.error());
  auto key = parse_public_key(*pubkey_file);
  if (!key) return failed(kVerifyFailed, key.error());
  auto signature = parse_signature(update->signature);
  if (!signature) return failed(kVerifyFailed, signature.error());
  if (signature->key_id != key->key_id) {
    return failed(kVerifyFailed, "the signature was made with another key");
  }

  // Staging needs both a name and a parent. "/opt/trelmora/" has no file name and its parent_path
  // is "/opt/trelmora", which would put the staging folder inside the program's own.
  if (!settings_.program_dir.is_absolute() || !settings_.program_dir.has_filename()) {
    return failed(kInstallFailed, "the program's folder is not known");
  }
#if !defined(_WIN32)
  // Refused before anything is downloaded or written beside the folder.
  if (auto refused = why_update_cannot_replace(settings_.program_dir)) {
    return failed(kInstallFailed, *refused);
  }
#endif
  // Declared before `file` on purpose: locals are destroyed in reverse, so the download is closed
  // before its folder is removed.
  auto staging = Staging::beside(settings_.program_dir);
  if (!staging) return failed(kInstallFailed, staging.error());
#if defined(_WIN32)
  const fs::path download_path = staging->path() / "update.msi";
#else
  const fs::path download_path = staging->path() / "update.tar.gz";
#endif
  DownloadFile file(download_path);
  if (!file.is_open()) return failed(kDownloadFailed, platform::os_error_text(errno));

  ProgressGatherer gatherer(progress);
  // The handlers refer to locals of this function, so they are valid only while it runs.
  DownloadHandlers handlers{
      .started = [&](std::optional<std::uint64_t> length) { gatherer.started(length); },
      .chunk = [&](std::span<const std::uint8_t> bytes) -> Result<void> {
        if (auto written = file.write(bytes); !written) return written;
        gatherer.add(bytes.size());
        return {};
      }};
  if (auto done = download(update->url, settings_.max_download_bytes, handlers, state_->cancelled);
      !done) {
    return failed(kDownloadFailed, done.error());
  }
  // Buffered bytes reach the file here, so a full disk can still show up now, and install() opens
  // a complete archive.
  if (auto closed = file.close(); !closed) return failed(kDownloadFailed, closed.error());
  gatherer.finished();

  // Nothing from the download is unpacked or started until this succeeds.
  if (auto verified = file.verifier().verify(*key, *signature); !verified) {
    return failed(kVerifyFailed, verified.error());
  }
  // Last point at which a cancel takes effect; install() does not look at the flag, so a swap once
  // begun is carried through.
  if (state_->cancelled) return failed(kInstallFailed, "the install was cancelled");
  if (auto installed = install(settings_, download_path, *staging); !installed) {
    return failed(kInstallFailed, installed.error());
  }
  // Cleared only on success: after a failure the install can be tried again without another check.
  std::lock_guard lock(state_->mutex);
  state_->last_update.reset();
  return {};
}

// Entries that are absent or of the wrong type leave the defaults of UpdaterSettings in place; no
// error is raised here.
UpdaterSettings settings_from(const services::Environment& env) {
  UpdaterSettings settings;
  const nlohmann::json& config = env.plugin_config.contains("updater")
                                     ? env.plugin_config["updater"]
                                     : nlohmann::json::object();
  // Only the first endpoint is used, even if the list holds more.
  if (auto endpoints = config.find("endpoints"); endpoints != config.end() &&
                                                 endpoints->is_array() && !endpoints->empty() &&
                                                 endpoints->front().is_string()) {
    settings.endpoint = endpoints->front().get<std::string>();
  }
  if (auto key = config.find("pubkey"); key != config.end() && key->is_string()) {
    settings.pubkey_base64 = key->get<std::string>();
  }
  settings.current_version = env.version;
  if (env.resource_dir) settings.program_dir = env.resource_dir();
  // Only the file name is kept, as the program is looked up by that name at the top of the
  // unpacked folder.
  if (!env.argv.empty()) settings.executable_name = fs::path(env.argv.front()).filename().string();
  // Environment::exit is main-thread only.
  if (env.exit && env.main_thread) {
    settings.exit_program = [exit = env.exit, main_thread = env.main_thread](int code) {
      main_thread->post([exit, code] { exit(code); });
    };
  }
  return settings;
}

}  // namespace trelmora::updater

namespace trelmora::services {
namespace {

using operations::Call;
using operations::Operation;
using operations::Payload;
using operations::Responder;

// The service's work threads, joined when the last operation handler goes away.
struct Service {
  explicit Service(updater::UpdaterSettings settings) : updater(std::move(settings)) {}
  // Cancelling first lets a running download see the flag, so the join need not wait for all of
  // it. The join must end before `updater` is destroyed, because the tasks use it through a raw
  // pointer.
  ~Service() {
    updater.cancel();
    pool.join();
  }
  updater::Updater updater;
  // With two threads, a check or the refusal of a second install can be answered while an install
  // is running.
  boost::asio::thread_pool pool{2};
};

// The address and the signature are not passed on to the page; the install takes them from the
// stored update.
nlohmann::json update_record(const updater::Update& update, const std::string& current) {
  return {{"version", update.version},
          {"currentVersion", current},
          {"body", update.notes},
          {"date", update.date}};
}

}  // namespace

void register_updater(operations::Registry& registry, const Environment& env) {
  register_updater_with(registry, env, updater::settings_from(env));
}

void register_updater_with(operations::Registry& registry, const Environment& env,
                           updater::UpdaterSettings settings) {
  // Owned jointly by the two handlers below, so it lives until the registry and all others have
  // dropped both.
  auto service = std::make_shared<Service>(std::move(settings));
  // Environment::emit is main-thread only: progress travels there first.
  auto send = [main_thread = env.main_thread, emit = env.emit](const nlohmann::json& event) {
    if (!main_thread || !emit) return;
    main_thread->post([emit, event] { emit(updater::kProgressEvent, event); });
  };

  registry.add(Operation{
      .key = operations::operation_key("updater", "check"),
      .runs = Operation::Runs::Runtime,
      .handler = [service, log = env.log](Call, Responder respond) {
        // The task gets a raw pointer because an owning one could be the last, and the destructor
        // would then join the pool from one of its own threads. The pointer stays valid, as that
        // destructor waits for the tasks.
        boost::asio::post(service->pool, [raw = service.get(), log, respond = std::move(respond)] {
          auto update = raw->updater.check();
          if (!update) {
            // The page only says that the check failed: the log says why.
            if (log) {
              const auto& settings = raw->updater.settings();
              log(LogLevel::Warn, "updater",
                  update.error() + " (asked " +
                      updater::endpoint_address(settings.endpoint, settings.target,
                                                settings.current_version) +
                      ")");
            }
            return respond(std::unexpected(update.error()));
          }
          // "No update" is a successful answer with the JSON value null, distinct from the error
          // above.
          if (!*update) return respond(Payload::of_json("null"));
          respond(Payload::of_json(
              update_record(**update, raw->updater.settings().current_version).dump()));
        });
      }});
  registry.add(Operation{.key = operations::operation_key("updater", "download_and_install"),
                         .runs = Operation::Runs::Runtime,
                         .handler = [service, send, log = env.log](Call, Responder respond) {
                           // `send` is copied into the task, which may start after the handler has
                           // returned.
                           boost::asio::post(service->pool, [raw = service.get(), send, log,
                                                             respond = std::move(respond)] {
                             auto done = raw->updater.download_and_install(send);
                             if (log) {
                               log(done ? LogLevel::Info : LogLevel::Warn, "updater",
                                   done ? "update installed" : done.error());
                             }
                             if (!done) return respond(std::unexpected(done.error()));
                             respond(Payload::of_json("null"));
                           });
                         }});
}

}  // namespace trelmora::services
