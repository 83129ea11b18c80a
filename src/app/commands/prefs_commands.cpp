#include "app/commands/prefs_commands.hpp"

#include <filesystem>
#include <system_error>

#include "app/logging/logging.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"
#include "prefs/saver.hpp"

namespace trelmora::commands {
namespace {

namespace fs = std::filesystem;

// What became of an unreadable preferences file before a reset.
struct KeptAside {
  enum class How { Copied, Moved, NoFile, Failed } how;
  std::string error;  // with Failed: why the file could not be moved aside
};

// Keeps an unreadable preferences file so that the reset loses nothing: a copy beside it as
// prefs.json.bak (replacing an older one), or, when it cannot be copied (it cannot be read, or
// there is no room), the file itself moved there. NoFile when there is no file to keep; Failed
// when it can be neither copied nor moved (the folder is read-only, a folder stands at
// prefs.json.bak): the file must then stay where it is.
KeptAside keep_unloadable_file_aside(const fs::path& file, const fs::path& backup) {
  using How = KeptAside::How;
  std::error_code ec;
  if (file.empty() || !fs::is_regular_file(file, ec)) return {How::NoFile, {}};
  if (fs::copy_file(file, backup, fs::copy_options::overwrite_existing, ec)) {
    return {How::Copied, {}};
  }
  if (auto moved = platform::rename_path(file, backup); !moved) {
    return {How::Failed, std::move(moved.error())};
  }
  return {How::Moved, {}};
}

// The file as a log record names it.
std::string shown_path(const fs::path& file) {
  return file.empty() ? "prefs.json (no configuration folder)" : file.string();
}

}  // namespace

Result<std::string> get_prefs() {
  auto loaded = prefs::load_prefs();
  if (!loaded) {
    const fs::path file = prefs::prefs_file_location();
    const std::string cannot_read =
        "Cannot read the preferences file " + shown_path(file) + ": " + loaded.error();
    // Something other than a regular file in its place is the user's: said, never reset. The
    // answer is the one of a removal that fails, which is what removing a folder gives.
    if (platform::not_a_regular_file(file)) {
      logging::error(logging::SHELL_TARGET, cannot_read);
      return std::unexpected("Failed to delete preferences file: " + loaded.error());
    }
    fs::path backup = file;
    backup += ".bak";
    const KeptAside kept = keep_unloadable_file_aside(file, backup);
    if (kept.how == KeptAside::How::Failed) {
      // Never removed unless kept: the user's settings would be lost.
      const std::string why = "it cannot be kept as " + backup.string() + ": " + kept.error;
      logging::error(logging::SHELL_TARGET,
                     cannot_read + "; it cannot be reset to the defaults: " + why);
      return std::unexpected("Failed to delete preferences file: " + why);
    }
    if (kept.how != KeptAside::How::Moved) {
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
    const bool kept_aside = kept.how != KeptAside::How::NoFile;
    logging::warn(logging::SHELL_TARGET,
                  cannot_read + "; it was reset to the defaults" +
                      (kept_aside ? ", the old file kept as " + backup.string() : ""));
  }
  return prefs::prefs_response_body(*std::move(loaded));
}

Result<std::string> save_prefs(const prefs::Prefs& record) {
  if (auto written = prefs::save_prefs_now(record); !written) {
    return std::unexpected("Failed to save preferences: " + written.error());
  }
  return json::to_compact(nlohmann::json("Preferences saved successfully."));
}

}  // namespace trelmora::commands
