#include "app/commands/prefs_commands.hpp"

#include <filesystem>
#include <system_error>

#include "app/logging/logging.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"

namespace trelmora::commands {
namespace {

namespace fs = std::filesystem;

enum class KeptAside { Copied, Moved, No };

// Keeps an unreadable preferences file so that the reset loses nothing: a copy beside it as
// prefs.json.bak (replacing an older one), or, when it cannot be copied (it cannot be read, or
// there is no room), the file itself moved there. Does nothing when there is no file.
KeptAside keep_unloadable_file_aside() {
  // The preferences path itself reports a missing roaming folder on standard error; ask quietly
  // first so that this step adds no line of its own.
  if (!platform::known_folder(platform::KnownFolder::RoamingAppData)) return KeptAside::No;
  const fs::path file = prefs::prefs_file_path();
  if (file.empty()) return KeptAside::No;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return KeptAside::No;
  fs::path backup = file;
  backup += ".bak";
  if (fs::copy_file(file, backup, fs::copy_options::overwrite_existing, ec)) {
    return KeptAside::Copied;
  }
  ec.clear();
  fs::rename(file, backup, ec);
  return ec ? KeptAside::No : KeptAside::Moved;
}

// The file as a log record names it.
std::string shown_path(const fs::path& file) {
  return file.empty() ? "prefs.json (no configuration folder)" : file.string();
}

}  // namespace

BodyResult get_prefs() {
  auto loaded = prefs::load_prefs();
  if (!loaded) {
    const fs::path file = prefs::prefs_file_location();
    const std::string cannot_read =
        "Cannot read the preferences file " + shown_path(file) + ": " + loaded.error();
    // Something other than a regular file in its place is the user's: said, never reset.
    if (platform::not_a_regular_file(file)) {
      logging::error(logging::SHELL_TARGET, cannot_read);
      return std::unexpected(std::move(loaded.error()));
    }
    const KeptAside kept = keep_unloadable_file_aside();
    if (kept != KeptAside::Moved) {
      if (auto deleted = prefs::delete_prefs_file(); !deleted) {
        logging::error(logging::SHELL_TARGET,
                       cannot_read + "; it cannot be reset to the defaults: " + deleted.error());
        return std::unexpected("Failed to delete preferences file: " + deleted.error());
      }
    }
    loaded = prefs::load_prefs();
    if (!loaded) {
      logging::error(logging::SHELL_TARGET,
                     cannot_read + "; the defaults cannot be written: " + loaded.error());
      return std::unexpected(loaded.error());
    }
    fs::path backup = file;
    backup += ".bak";
    logging::warn(logging::SHELL_TARGET,
                  cannot_read + "; it was reset to the defaults" +
                      (kept == KeptAside::No ? "" : ", the old file kept as " + backup.string()));
  }
  return prefs::prefs_response_body(*std::move(loaded));
}

BodyResult save_prefs(const prefs::Prefs& record) {
  if (auto written = prefs::write_prefs_file(record); !written) {
    return std::unexpected("Failed to save preferences: " + written.error());
  }
  return json::to_compact(nlohmann::json("Preferences saved successfully."));
}

}  // namespace trelmora::commands
