/*
 * Keeps the log-in registration as one desktop entry file in the autostart folder, whose presence
 * alone is the state. Enabling builds the whole text in memory, makes the folder, then replaces
 * the file. The command line passes two levels of escaping in a fixed order: quoting of each
 * argument, then escaping of the joined line. A failed folder lookup ends each operation with that
 * error.
 */
#include "platform/autostart.hpp"

#include <cerrno>

#include "base/result.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"

namespace trelmora::platform {

namespace {

namespace fs = std::filesystem;

// Characters that make an argument need quotes (the desktop-entry specification's reserved set).
bool needs_quotes(std::string_view arg) {
  // Without quotes an empty argument would vanish between the separating spaces.
  if (arg.empty()) return true;
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  return arg.find_first_of(kReserved) != std::string_view::npos;
}

// One argument at the quoting level: inside double quotes, '"', '`', '$' and '\' take a
// backslash; a literal '%' is "%%" either way.
std::string quote_argument(std::string_view arg) {
  const bool quoted = needs_quotes(arg);
  std::string out;
  if (quoted) out.push_back('"');
  for (char c : arg) {
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
    // The doubling happens with or without quotes: 50% becomes 50%%, unquoted, since the percent
    // sign is not in the reserved set.
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  if (quoted) out.push_back('"');
  return out;
}

// The string-value level of a desktop entry, applied after the quoting.
std::string escape_string_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string desktop_exec_value(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& arg : command) {
    // An empty first argument still leaves two quote characters in the line, so the separator is
    // not lost.
    if (!line.empty()) line.push_back(' ');
    line += quote_argument(arg);
  }
  // A backslash is therefore escaped twice: a\b is quoted as "a\\b" and then written as "a\\\\b".
  return escape_string_value(line);
}

Result<fs::path> autostart_entry_path(std::string_view name) {
  auto config = known_folder(KnownFolder::RoamingAppData);
  if (!config) return std::unexpected(config.error());
  return *config / "autostart" / (std::string(name) + ".desktop");
}

Result<bool> autostart_enabled(std::string_view name) {
  auto entry = autostart_entry_path(name);
  if (!entry) return std::unexpected(entry.error());
  // An entry that cannot be examined counts as absent; only the folder lookup gives an error.
  return path_exists(*entry);
}

Result<void> enable_autostart(std::string_view name, std::string_view display_name,
                              const fs::path& executable, const std::vector<std::string>& args) {
  auto entry = autostart_entry_path(name);
  if (!entry) return std::unexpected(entry.error());
  std::vector<std::string> command{executable.string()};
  command.insert(command.end(), args.begin(), args.end());
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=";
  text += escape_string_value(display_name);
  text += "\nExec=";
  text += desktop_exec_value(command);
  text += "\nTerminal=false\nStartupNotify=false\nX-GNOME-Autostart-enabled=true\n";
  // The folder must exist first, because replacing the file does not create it.
  if (auto made = create_dir_all(entry->parent_path()); !made) return made;
  return replace_file(*entry, text);
}

Result<void> disable_autostart(std::string_view name) {
  auto entry = autostart_entry_path(name);
  if (!entry) return std::unexpected(entry.error());
  auto removed = remove_file(*entry);
  // Errors carry only text, so a missing file is recognised by comparing messages; disabling twice
  // thus succeeds.
  if (!removed && removed.error() == os_error_text(ENOENT)) return {};
  return removed;
}

}  // namespace trelmora::platform
