// Known folders on Linux, after the XDG base directory and user directory conventions. Every call
// reads the environment (and user-dirs.dirs) anew. Relative values are ignored, as XDG says.
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "base/result.hpp"
#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"

namespace trelmora::platform {

namespace {

namespace fs = std::filesystem;

// Unset, empty and relative values all give nullopt, so callers need just one fallback:
// XDG_CONFIG_HOME=conf acts like an unset variable.
std::optional<fs::path> absolute_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// HOME is the sole source; the password database is not asked, so without an absolute HOME the
// caller gets the ENOENT text.
Result<fs::path> home() {
  if (auto path = absolute_from_env("HOME")) return *path;
  return std::unexpected(os_error_text(ENOENT));
}

// $XDG_<name>, else <home>/<fallback>.
Result<fs::path> base_dir(const char* variable, const char* fallback) {
  if (auto path = absolute_from_env(variable)) return *path;
  // HOME is read only once the variable has given nothing, so an absolute XDG_CONFIG_HOME works
  // even without HOME.
  auto h = home();
  if (!h) return h;
  return *h / fallback;
}

// XDG_DOCUMENTS_DIR from <config>/user-dirs.dirs: a line XDG_DOCUMENTS_DIR="$HOME/Documents" or
// with an absolute path; backslash escapes the next character.
std::optional<fs::path> documents_from_user_dirs(const fs::path& home_dir) {
  auto config = base_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  // A file that cannot be opened ends the loop at once and leaves found empty.
  std::ifstream in(*config / "user-dirs.dirs");
  std::string line;
  std::optional<fs::path> found;
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    std::string_view rest = std::string_view(line).substr(start);
    if (!rest.starts_with(kKey)) continue;
    rest.remove_prefix(kKey.size());
    if (rest.size() < 2 || rest.front() != '"') continue;
    rest.remove_prefix(1);
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      // The escape is handled before the quote test, so an escaped quote joins the value instead
      // of ending it.
      if (rest[i] == '\\' && i + 1 < rest.size()) {
        value.push_back(rest[++i]);
      } else if (rest[i] == '"') {
        closed = true;
        break;
      } else {
        value.push_back(rest[i]);
      }
    }
    // A line without its closing quote is skipped, and an earlier match stays.
    if (!closed) continue;
    if (value == "$HOME") {
      found = home_dir;
    } else if (value.starts_with("$HOME/")) {
      // Dropping the 6 characters of "$HOME/" leaves "Documents", a relative path that joins onto
      // home_dir; with its slash it would replace home_dir.
      found = home_dir / value.substr(6);
    } else if (value.starts_with("/")) {
      found = fs::path(value);
    }
  }
  // The loop reads to the end of the file, so the last usable line wins.
  return found;
}

}  // namespace

Result<fs::path> known_folder(KnownFolder which) {
  switch (which) {
    case KnownFolder::RoamingAppData:
      return base_dir("XDG_CONFIG_HOME", ".config");
    case KnownFolder::LocalAppData:
      return base_dir("XDG_DATA_HOME", ".local/share");
    case KnownFolder::Documents: {
      // Home is needed even when user-dirs.dirs names an absolute folder, so a missing HOME fails
      // here.
      auto h = home();
      if (!h) return h;
      if (auto documents = documents_from_user_dirs(*h)) return *documents;
      return *h / "Documents";
    }
    case KnownFolder::Home:
      return home();
  }
  // Reached when the value matches none of the cases above.
  return std::unexpected(os_error_text(EINVAL));
}

Result<fs::path> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return exe.parent_path();
}

}  // namespace trelmora::platform
