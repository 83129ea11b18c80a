// The program's one rule for folding repeated lines, used by the output lines (console/lines.hpp)
// and by the log (app/logging), so that a flood of lines of one kind costs a line a second.
//
// The template of a line is its text with the values left out (`template_of`). The first line of a
// template is written whole; later lines of it are counted, and once a second each template with
// a count gets one line "... {N} more like it: {template}". A template with no line for a whole
// second is forgotten: its next line is written whole again.
//
// Whatever the texts, the fold is bounded: it remembers at most `FoldLimits::templates` templates
// of at most `MAX_TEMPLATE_SIZE` bytes each (a line of a template it cannot remember is written as
// if first), and everything it writes, first lines and counts, is paid from an allowance of bytes
// that refills at `bytes_per_second` up to `burst_bytes`. A line the allowance cannot pay is left
// out and counted; once a second each kind with such a count gets one line
// "... {N} more lines left out: too many different lines at once" (not paid from the allowance).
// A flood of lines that are all different therefore writes at most the burst and then about
// `bytes_per_second`, while the first lines of a quiet start are all written.
//
// Lines have a kind (a stream, a level and target): templates, counts and left-out lines are kept
// per kind, and every line the fold writes goes to the kind of the lines it stands for.
//
// Thread-safe: any thread may pass lines. `Write` is called with the fold's lock held, so the lines
// of one fold are written one at a time and in the order decided; it must not pass lines to the
// same fold. With the timer on, a thread of the fold's own writes the counts when their second
// ends, even when no further line comes; `flush` writes them at once (at exit, at shutdown) and
// forgets the templates.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace trelmora::console {

// The longest template the fold keeps; longer ones are cut there (lines alike in their first
// `MAX_TEMPLATE_SIZE` bytes of template are of one template).
inline constexpr std::size_t MAX_TEMPLATE_SIZE = 256;

// A line's template: its text with each value replaced by "{}". Values are a text between double
// quotes (backslash escapes inside), a group in parentheses, brackets or braces (nested, to its
// closing mark or the end), and a word (a run without blanks, quotes or brackets, its trailing
// ".,:;!?" kept) that is a number (digits, with '.', ',', ':', '+', '-': counts, sizes, times,
// versions, an IPv4 address and port), that holds a '/', a '\' or a '@' (paths, addresses) or that
// begins with an address scheme ("javascript:...", "http://..."). Everything else, names such as
// "W1" included, is kept as it is. Cut to `MAX_TEMPLATE_SIZE` bytes at a character boundary.
std::string template_of(std::string_view text);

struct FoldLimits {
  std::size_t templates = 1024;
  std::size_t burst_bytes = 256 * 1024;
  std::size_t bytes_per_second = 12 * 1024;
};

class Fold {
 public:
  using Clock = std::chrono::steady_clock;
  using Write = std::function<void(std::string_view kind, std::string_view line)>;

  // `timer`: whether a thread of the fold's own writes the counts when their second ends (tests
  // drive `tick` themselves instead).
  explicit Fold(Write write, FoldLimits limits = {}, bool timer = true);
  // Stops the timer and flushes.
  ~Fold();
  Fold(const Fold&) = delete;
  Fold& operator=(const Fold&) = delete;

  // One line of `kind` at `now`: written, counted or left out as described above.
  void pass(std::string_view kind, std::string_view text, Clock::time_point now = Clock::now());
  // Writes the counts of the second that ended by `now`, if one did, and forgets quiet templates.
  void tick(Clock::time_point now = Clock::now());
  // Writes every count now and starts afresh: the next line of any template is written whole.
  void flush();

 private:
  struct Entry {
    std::string kind;
    std::string pattern;
    std::uint64_t folded = 0;
    Clock::time_point last;
  };

  void tick_locked(Clock::time_point now);
  void write_counts(Clock::time_point now);
  bool pay(std::size_t bytes, Clock::time_point now);
  void run_timer();

  Write write_;
  FoldLimits limits_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::map<std::string, std::uint64_t> left_out_;  // by kind
  Clock::time_point window_end_{};
  bool window_open_ = false;
  bool counts_waiting_ = false;
  double allowance_ = 0;
  Clock::time_point paid_at_ = Clock::time_point::min();  // min: nothing paid yet
  bool stopping_ = false;
  std::condition_variable wake_;
  std::thread timer_;
};

}  // namespace trelmora::console
