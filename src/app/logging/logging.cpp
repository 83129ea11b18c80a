/*
 * Passes log records through a fold that collapses repeats, then writes them to a rotating file
 * and, if asked, to standard output. `log` takes a shared pointer to the current outputs, cuts a
 * long message and gives it to the fold, which calls back into write_record with the lines to
 * write. `init` completes a new set of outputs before swapping it in under the mutex, and
 * `shutdown` swaps in none; both finish the old set after releasing the lock.
 */
#include "app/logging/logging.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "base/result.hpp"
#include "console/fold.hpp"
#include "console/lines.hpp"
#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"

namespace trelmora::logging {
namespace {

// The level as the log line names it; spdlog's own short names differ.
class LevelName final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string_view name = text_of(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog clones a formatter together with its custom flags, so the flag must be able to
  // reproduce itself; it has no state to copy.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelName>();
  }

 private:
  static std::string_view text_of(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::trace:
        return "TRACE";
      case spdlog::level::debug:
        return "DEBUG";
      case spdlog::level::info:
        return "INFO";
      case spdlog::level::warn:
        return "WARN";
      default:
        return "ERROR";
    }
  }
};

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Trace:
      return spdlog::level::trace;
  }
  return spdlog::level::err;
}

std::unique_ptr<spdlog::formatter> make_formatter() {
  spdlog::pattern_formatter::custom_flags flags;
  // Binds `%*` in the pattern below to LevelName, which prints WARN where spdlog's own `%l` prints
  // "warning".
  flags['*'] = std::make_unique<LevelName>();
  return std::make_unique<spdlog::pattern_formatter>(
      "[%Y-%m-%d][%H:%M:%S][%n][%*] %v", spdlog::pattern_time_type::utc,
      spdlog::details::os::default_eol, std::move(flags));
}

using Sinks = std::vector<spdlog::sink_ptr>;

void write_record(const Sinks& sinks, Level level, std::string_view target,
                  std::string_view message) {
  // The record only views the target and the message, so both must stay alive until the loop ends.
  const spdlog::details::log_msg record(spdlog::string_view_t(target.data(), target.size()),
                                        to_spdlog(level),
                                        spdlog::string_view_t(message.data(), message.size()));
  for (const auto& sink : sinks) {
    if (!sink->should_log(record.level)) continue;
    try {
      sink->log(record);
      // Flushing after each record keeps it from being lost in a stream buffer if the process ends
      // suddenly.
      sink->flush();
    } catch (const std::exception&) {
      // A full disk or a failed start of the next file: the record is lost, the caller goes on.
    }
  }
}

// A record's kind for the fold: its level, then its target.
std::string fold_kind(Level level, std::string_view target) {
  // One digit for the level, then the target: Level::Warn with the target "net" gives "1net".
  // fold_into decodes exactly one character, so this holds only while Level has at most ten
  // values.
  std::string kind(1, static_cast<char>('0' + static_cast<int>(level)));
  kind.append(target);
  return kind;
}

// The outputs of one `init`, with the fold of their records (which goes before them).
struct Outputs {
  Sinks sinks;
  std::unique_ptr<console::Fold> fold;
};

std::unique_ptr<console::Fold> fold_into(const Sinks& sinks) {
  // The callback keeps a reference to the vector, so the sinks must neither move nor die before
  // the fold. `init` passes the member of a heap-allocated Outputs, whose address stays fixed when
  // the shared pointer is moved.
  return std::make_unique<console::Fold>([&sinks](std::string_view kind, std::string_view line) {
    write_record(sinks, static_cast<Level>(kind[0] - '0'), kind.substr(1), line);
  });
}

// Guards only the pointer below, not the writing. A thread that has copied the pointer keeps its
// outputs alive even if `init` or `shutdown` replaces them meanwhile.
std::mutex outputs_mutex;
std::shared_ptr<Outputs> outputs;

std::shared_ptr<Outputs> current_outputs() {
  std::lock_guard lock(outputs_mutex);
  return outputs;
}

// Writes the folded counts still waiting, then what the sinks hold.
void finish(const std::shared_ptr<Outputs>& done) {
  if (!done) return;
  // The fold goes first because its waiting counts are written through the sinks.
  done->fold->flush();
  for (auto& sink : done->sinks) sink->flush();
}

std::string os_text(const std::error_code& ec) {
  return platform::os_error_text(ec.value());
}

}  // namespace

Result<std::filesystem::path> default_log_folder() {
  auto base = platform::known_folder(platform::KnownFolder::LocalAppData);
  if (!base) return std::unexpected(base.error());
  return *base / "com.quillmere.Trelmora" / "logs";
}

Result<void> apply_size_rule(const std::filesystem::path& file, std::uintmax_t max_size) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    if (ec) return std::unexpected(os_text(ec));
    return {};
  }
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return std::unexpected(os_text(ec));
  // `remove` also returns false, without an error, when the file has vanished since the check
  // above; that counts as success, hence the extra test of `ec`.
  if (size > max_size && !std::filesystem::remove(file, ec) && ec) {
    return std::unexpected(os_text(ec));
  }
  return {};
}

Result<void> init(const Settings& settings) {
  const std::filesystem::path file = settings.folder / LOG_FILE_NAME;
  // Must come before the file sink is made: the sink appends to an existing file and would carry
  // an oversized one on.
  if (auto rule = apply_size_rule(file); !rule) return rule;
  std::error_code ec;
  std::filesystem::create_directories(settings.folder, ec);
  if (ec) return std::unexpected(os_text(ec));

  auto made = std::make_shared<Outputs>();
  Sinks& sinks = made->sinks;
  try {
    if (settings.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    // A running size of 0 is raised to 1, since spdlog's rotating sink refuses 0. The last
    // argument is the number of older files kept.
    sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        file.string(), std::max<std::size_t>(settings.running_size, 1), 1));
  } catch (const spdlog::spdlog_ex& e) {
    return std::unexpected(std::string(e.what()));
  }
  for (auto& sink : sinks) {
    // Each sink takes ownership of its formatter, so each needs a new one.
    sink->set_formatter(make_formatter());
    sink->set_level(spdlog::level::info);
  }
  made->fold = fold_into(made->sinks);

  std::shared_ptr<Outputs> previous;
  {
    std::lock_guard lock(outputs_mutex);
    // The set is complete here, fold included, so a concurrent `log` sees either the old outputs
    // or the finished new ones.
    previous = std::exchange(outputs, std::move(made));
  }
  finish(previous);
  return {};
}

void shutdown() {
  std::shared_ptr<Outputs> previous;
  {
    std::lock_guard lock(outputs_mutex);
    previous = std::exchange(outputs, nullptr);
  }
  finish(previous);
}

void log(Level level, std::string_view target, std::string_view message) {
  const auto current = current_outputs();
  if (!current || level == Level::Debug || level == Level::Trace) return;
  std::string cut;
  if (message.size() > MAX_RECORD_SIZE) {
    cut = console::cut_text(message, MAX_RECORD_SIZE);
    // `message` now views `cut`, which is declared outside this block so that it lives until the
    // fold has been called.
    message = cut;
  }
  current->fold->pass(fold_kind(level, target), message);
}

}  // namespace trelmora::logging
