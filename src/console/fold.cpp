/*
 * Reduces each line to a template and decides under one lock whether it is written, counted or
 * left out. pass first closes a second that has ended, then looks the template up and charges a
 * new line to the byte allowance. Counts wait in the entries and in left_out_ until write_counts
 * sends them out, at the end of a second or on a flush.
 */
#include "console/fold.hpp"

#include <algorithm>
#include <utility>

#include "text/utf8.hpp"

namespace trelmora::console {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool opens_group(char c) {
  return c == '(' || c == '[' || c == '{';
}
bool closes_group(char c) {
  return c == ')' || c == ']' || c == '}';
}
bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The end of the quoted text that begins at `at` (a '"'): just past its closing quotation mark, or
// the end of `text`.
std::size_t quoted_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    // The character after a backslash is skipped, so an escaped quotation mark does not end the
    // text. A backslash in last place steps past the size, which just ends the loop.
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// The end of the group that begins at `at` (an opening mark): just past the mark that closes it,
// or the end of `text`. Quoted texts inside are skipped whole.
std::size_t group_end(std::string_view text, std::size_t at) {
  // One depth serves all three kinds of mark, so "(a]" counts as closed. Since at is an opening
  // mark, depth is 1 before any closing mark is met and cannot wrap below zero.
  std::size_t depth = 0;
  for (std::size_t i = at; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      i = quoted_end(text, i);
      continue;
    }
    if (opens_group(c)) ++depth;
    if (closes_group(c) && --depth == 0) return i + 1;
    ++i;
  }
  return text.size();
}

// "javascript:...", "http://...": a scheme (a letter, then letters, digits, '+', '-', '.') and a
// colon with something after it.
bool begins_with_scheme(std::string_view word) {
  const std::size_t colon = word.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == word.size()) return false;
  if (!is_letter(word[0])) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<long>(colon), [](char c) {
    return is_letter(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  });
}

// A number, a time, a version or an IPv4 address with its port: digits with '.', ',', ':', '+'
// or '-' between or before them.
bool is_number(std::string_view word) {
  bool digit = false;
  for (const char c : word) {
    if (is_digit(c)) {
      digit = true;
    } else if (c != '.' && c != ',' && c != ':' && c != '+' && c != '-') {
      return false;
    }
  }
  // At least one digit is needed, so "--" stays text; a letter rules the word out, so "12ms" is
  // kept too.
  return digit;
}

bool is_value_word(std::string_view word) {
  const bool address = std::any_of(word.begin(), word.end(),
                                   [](char c) { return c == '/' || c == '\\' || c == '@'; });
  return address || is_number(word) || begins_with_scheme(word);
}

constexpr std::string_view kValue = "{}";
constexpr std::string_view kTrailing = ".,:;!?";

}  // namespace

// Goes through the text piece by piece: Saved 12 files, "a b" (3 ms). becomes Saved {} files, {}
// {}.
std::string template_of(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), MAX_TEMPLATE_SIZE) + 8);
  std::size_t i = 0;
  while (i < text.size() && out.size() < MAX_TEMPLATE_SIZE) {
    const char c = text[i];
    // A stray closing mark is copied here. The word branch below thus starts on a character it
    // accepts, so each round moves i forward.
    if (is_blank(c) || closes_group(c)) {
      out.push_back(c);
      ++i;
    } else if (c == '"') {
      out.append(kValue);
      i = quoted_end(text, i);
    } else if (opens_group(c)) {
      out.append(kValue);
      i = group_end(text, i);
    } else {
      std::size_t end = i;
      while (end < text.size() && !is_blank(text[end]) && text[end] != '"' &&
             !opens_group(text[end]) && !closes_group(text[end])) {
        ++end;
      }
      std::string_view word = text.substr(i, end - i);
      std::string_view trailing;
      const std::size_t kept = word.find_last_not_of(kTrailing);
      // A word made only of trailing marks, such as "...", is not split; "12," is, and gives
      // "{},".
      if (kept != std::string_view::npos) {
        trailing = word.substr(kept + 1);
        word = word.substr(0, kept + 1);
      }
      if (is_value_word(word)) {
        out.append(kValue);
        out.append(trailing);
      } else {
        out.append(text.substr(i, end - i));
      }
      i = end;
    }
  }
  // The loop checks the size only between pieces, so the last piece can overshoot.
  if (out.size() > MAX_TEMPLATE_SIZE) out.resize(text::utf8_prefix(out, MAX_TEMPLATE_SIZE).size());
  return out;
}

Fold::Fold(Write write, FoldLimits limits, bool timer)
    : write_(std::move(write)),
      limits_(limits),
      allowance_(static_cast<double>(limits.burst_bytes)) {
  if (timer) timer_ = std::thread([this] { run_timer(); });
}

Fold::~Fold() {
  {
    // Set under the lock so the timer cannot miss it between its check and its wait. The join
    // comes before the last flush, which still calls write_.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (timer_.joinable()) timer_.join();
  flush();
}

void Fold::pass(std::string_view kind, std::string_view text, Clock::time_point now) {
  std::string pattern = template_of(text);
  std::string key;
  key.reserve(kind.size() + 1 + pattern.size());
  // The zero byte keeps kind "ab" with template "c" apart from kind "a" with "bc".
  key.append(kind).push_back('\0');
  key.append(pattern);

  std::lock_guard lock(mutex_);
  tick_locked(now);
  if (!window_open_) {
    window_open_ = true;
    window_end_ = now + std::chrono::seconds(1);
  }
  if (auto found = entries_.find(key); found != entries_.end()) {
    ++found->second.folded;
    found->second.last = now;
    // Only the first waiting count wakes the timer, which until then sleeps without a deadline.
    if (!std::exchange(counts_waiting_, true)) wake_.notify_all();
    return;
  }
  // Remembered even if the line is then left out, so its repeats are folded instead of charged one
  // by one.
  if (entries_.size() < limits_.templates) {
    entries_.emplace(std::move(key), Entry{std::string(kind), std::move(pattern), 0, now});
  }
  if (pay(text.size() + 1, now)) {
    write_(kind, text);
  } else {
    ++left_out_[std::string(kind)];
    if (!std::exchange(counts_waiting_, true)) wake_.notify_all();
  }
}

void Fold::tick(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  tick_locked(now);
}

void Fold::flush() {
  std::lock_guard lock(mutex_);
  write_counts(Clock::now());
  entries_.clear();
  window_open_ = false;
}

void Fold::tick_locked(Clock::time_point now) {
  if (!window_open_ || now < window_end_) return;
  write_counts(now);
  // Templates with no line for a second are forgotten (however long ago the last tick was).
  const Clock::time_point quiet_since = now - std::chrono::seconds(1);
  // A template last seen at 0.2 s survives a tick at 1.1 s, where the bound is 0.1 s, and is
  // dropped by one at 2.1 s.
  std::erase_if(entries_, [&](const auto& item) { return item.second.last < quiet_since; });
  window_open_ = !entries_.empty();
  window_end_ = now + std::chrono::seconds(1);
}

void Fold::write_counts(Clock::time_point now) {
  for (auto& [key, entry] : entries_) {
    if (entry.folded == 0) continue;
    const std::string line =
        "... " + std::to_string(entry.folded) + " more like it: " + entry.pattern;
    if (pay(line.size() + 1, now)) {
      write_(entry.kind, line);
    } else {
      // An unpaid count moves to its kind, so the loop below still reports these lines.
      left_out_[entry.kind] += entry.folded;
    }
    entry.folded = 0;
  }
  for (const auto& [kind, count] : left_out_) {
    write_(kind, "... " + std::to_string(count) +
                     " more lines left out: too many different lines at once");
  }
  left_out_.clear();
  counts_waiting_ = false;
}

bool Fold::pay(std::size_t bytes, Clock::time_point now) {
  // The first call has no earlier time to subtract. An older now, possible when threads queue for
  // the lock, neither refills nor moves paid_at_ back, so no span is credited twice. With the
  // default limits, half a second adds 6144 bytes.
  if (paid_at_ != Clock::time_point::min() && now > paid_at_) {
    const double seconds = std::chrono::duration<double>(now - paid_at_).count();
    allowance_ = std::min(static_cast<double>(limits_.burst_bytes),
                          allowance_ + seconds * static_cast<double>(limits_.bytes_per_second));
  }
  if (paid_at_ == Clock::time_point::min() || now > paid_at_) paid_at_ = now;
  if (allowance_ < static_cast<double>(bytes)) return false;
  allowance_ -= static_cast<double>(bytes);
  return true;
}

void Fold::run_timer() {
  std::unique_lock lock(mutex_);
  // Waiting releases the lock, and the state is checked again after each wake-up, early ones
  // included. A waiting count implies an open window, so tick_locked clears it and the loop cannot
  // spin.
  while (!stopping_) {
    if (!counts_waiting_) {
      wake_.wait(lock);
    } else if (const auto now = Clock::now(); now >= window_end_) {
      tick_locked(now);
    } else {
      wake_.wait_until(lock, window_end_);
    }
  }
}

}  // namespace trelmora::console
