// The program's logging facility: records with a level, a target and a message, written once to
// standard output and once to the log file.
//
// Line format: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", date and time in UTC, LEVEL one
// of ERROR, WARN, INFO, DEBUG, TRACE. Records of the levels error, warn and info are kept; debug
// and trace records are dropped. Until `init` succeeds every record is dropped.
//
// The file cannot fill the disk: a message longer than MAX_RECORD_SIZE bytes is cut there (at a
// character boundary) and marked, and while the program runs a file that would grow past the
// running bound is begun anew, the file it was becoming Trelmora.1.log (replacing an older one):
// the folder holds at most twice the bound. A record that cannot be written (a full disk) is
// dropped; logging never throws.
//
// Repeated records are folded by the rule of console/fold.hpp, records of one level and target
// together: the first record of a template is written, then at most a record a second "... {N}
// more like it: {template}" of that level and target, and the bytes written are bounded however
// many different records come, so that a flood cannot push the start-up records out of the file.
// `shutdown` (and a later `init`) writes the counts still waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace trelmora::logging {

// The target of the program's own records.
inline constexpr std::string_view SHELL_TARGET = "trelmora_shell_lib";

enum class Level { Error, Warn, Info, Debug, Trace };

inline constexpr std::string_view LOG_FILE_NAME = "Trelmora.log";
// The older file that the running bound keeps.
inline constexpr std::string_view OLDER_LOG_FILE_NAME = "Trelmora.1.log";
// A log file larger than this at start is deleted and begun anew (a file of exactly this size is
// kept and appended to).
inline constexpr std::uintmax_t MAX_FILE_SIZE = 40'000;
// The bound of the file while the program runs.
inline constexpr std::size_t MAX_RUNNING_SIZE = 4 * 1024 * 1024;
// The longest message a record keeps; a longer one is cut to at most this many bytes and gets the
// mark " [... record cut, {N} bytes in all]".
inline constexpr std::size_t MAX_RECORD_SIZE = 16 * 1024;

struct Settings {
  // The folder of the log file; created when missing.
  std::filesystem::path folder;
  bool to_stdout = true;
  std::size_t running_size = MAX_RUNNING_SIZE;
};

// <local app data>/com.quillmere.Trelmora/logs, or the operating system's error text.
Result<std::filesystem::path> default_log_folder();

// The size rule, applied once at start: deletes `file` when it is larger than `max_size`.
// Fails with the operating system's text when the size cannot be read or the file not deleted.
Result<void> apply_size_rule(const std::filesystem::path& file,
                             std::uintmax_t max_size = MAX_FILE_SIZE);

// Applies the size rule to <folder>/Trelmora.log, opens it for appending (creating the folder and
// the file) and starts writing records to it and, if asked, to standard output. Replaces the
// outputs of an earlier `init`. Only the process that keeps running calls it: the size rule would
// delete the file that a running program writes.
Result<void> init(const Settings& settings);

// Flushes and closes the outputs; later records are dropped.
void shutdown();

// Writes one record. Safe to call from any thread.
void log(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) {
  log(Level::Error, target, message);
}
inline void warn(std::string_view target, std::string_view message) {
  log(Level::Warn, target, message);
}
inline void info(std::string_view target, std::string_view message) {
  log(Level::Info, target, message);
}
inline void debug(std::string_view target, std::string_view message) {
  log(Level::Debug, target, message);
}

}  // namespace trelmora::logging
