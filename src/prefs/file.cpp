// prefs.json: path, load, write, delete.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/result.hpp"
#include "console/lines.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "prefs/prefs.hpp"

namespace trelmora::prefs {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSaved = "Preferences saved successfully.";
constexpr const char* kDeleted = "Preferences file deleted successfully.";
constexpr const char* kMissing = "Preferences file does not exist.";

std::shared_mutex& file_lock() {
  static std::shared_mutex lock;
  return lock;
}

// Called with the lock held (shared or exclusive).
Result<Prefs> read_file(const fs::path& path) {
  auto file = platform::open_for_reading(path);
  if (!file) return std::unexpected(std::move(file.error()));
  struct stat st;
  if (::fstat(::fileno(*file), &st) == 0 &&
      static_cast<std::uintmax_t>(st.st_size) > MAX_PREFS_FILE_SIZE) {
    std::fclose(*file);
    return std::unexpected("larger than any preferences record: " + std::to_string(st.st_size) +
                           " bytes (at most " + std::to_string(MAX_PREFS_FILE_SIZE) + ")");
  }
  auto prefs = prefs_from_reader(*file);
  if (!prefs) return std::unexpected(std::move(prefs.error()));
  return std::move(*prefs);
}

// Called with the exclusive lock held.
Result<std::string> write_locked(const fs::path& path, const Prefs& prefs) {
  // A folder, a named pipe, a device or a loop of links in the file's place is the user's: the
  // new file would be renamed over it.
  if (auto wrong = platform::not_a_regular_file(path)) return std::unexpected(std::move(*wrong));
  if (path.has_parent_path()) {
    if (auto made = platform::create_dir_all(path.parent_path()); !made) {
      return std::unexpected(std::move(made.error()));
    }
  }
  std::string bytes;
  bytes.reserve(1024);
  prefs_to_file_json(prefs, bytes);
  // The empty path (no config folder) names no file that could be created: "No such file or
  // directory", as from the operating system.
  if (auto replaced = platform::replace_file(path, bytes); !replaced) {
    return std::unexpected(std::move(replaced.error()));
  }
  return kSaved;
}

}  // namespace

fs::path prefs_file_location() {
  auto dir = platform::known_folder(platform::KnownFolder::RoamingAppData);
  if (!dir) return {};
  return *dir / "Quillmere" / "Trelmora" / "Config" / "prefs.json";
}

fs::path prefs_file_path() {
  fs::path path = prefs_file_location();
  if (path.empty()) console::err_line("Failed to get config dir");
  return path;
}

Result<Prefs> load_prefs() {
  {
    const fs::path path = prefs_file_path();
    std::shared_lock lock(file_lock());
    if (platform::path_exists(path)) return read_file(path);
  }
  // No file: write the defaults, as write_prefs_file does, unless a writer has created the file
  // meanwhile, which is then read instead of being overwritten.
  const fs::path path = prefs_file_path();
  std::unique_lock lock(file_lock());
  if (platform::path_exists(path)) return read_file(path);
  Prefs defaults = default_prefs();
  if (auto written = write_locked(path, defaults); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return defaults;
}

std::optional<std::string> oversized_record(const Prefs& prefs) {
  std::string compact;
  prefs_to_compact_json(prefs, compact);
  if (compact.size() <= MAX_RECORD_BYTES) return std::nullopt;
  return "the record is " + std::to_string(compact.size()) + " bytes, more than the " +
         std::to_string(MAX_RECORD_BYTES) + " bytes a preferences record may hold";
}

Result<std::string> write_prefs_file(const Prefs& prefs) {
  if (auto oversized = oversized_record(prefs)) return std::unexpected(std::move(*oversized));
  const fs::path path = prefs_file_path();
  std::unique_lock lock(file_lock());
  return write_locked(path, prefs);
}

Result<std::string> delete_prefs_file() {
  const fs::path path = prefs_file_path();
  std::unique_lock lock(file_lock());
  if (!platform::path_exists(path)) return std::unexpected(kMissing);
  if (auto removed = platform::remove_file(path); !removed) {
    return std::unexpected(std::move(removed.error()));
  }
  return kDeleted;
}

}  // namespace trelmora::prefs
