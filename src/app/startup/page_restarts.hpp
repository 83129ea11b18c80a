// The page comes back after its web process ends (a crash, a kill, its memory limit): the web view
// loads the page again, as at a first start, with the mark kRestoredMark in its address. The page
// reads the mark and leaves the window's visibility as the user has it instead of hiding it for a
// start in the background.
//
// At most kMaxRestarts loads within kRestartSpan: the end that would make one more stops the
// restarts, and the window stays empty until the user brings it back (bring_back: a tray click
// that shows the window, a second launch), which loads the page again and counts anew.
//
// Lines in the log (target trelmora_shell_lib): each load again is a warning "The page's web
// process ended ({why}); loading the page again"; the stop is an error "The page's web process
// ended ({why}) {N} times within a minute; the page is not loaded again" (N = kMaxRestarts + 1).
// {why} is "it crashed or was killed", "it went past its memory limit" or "the program ended it".
// A load after the stop is a warning "The window was brought back; loading the page again".
//
// Threads: the main thread only.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "framework/seam/webview.hpp"

namespace trelmora::app {

inline constexpr int kMaxRestarts = 3;
inline constexpr std::chrono::seconds kRestartSpan{60};
// Appended to the page's address (which has no query of its own) on a load after an end.
inline constexpr std::string_view kRestoredMark = "?restored";

class PageRestarts {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using LogLine = std::function<void(std::string_view)>;

  // `page_url` is the page's own address (app://localhost/index.html); `warn` and `error` write a
  // line to the log at those levels.
  PageRestarts(seam::WebView& view, std::string page_url, LogLine warn, LogLine error,
               Clock clock = std::chrono::steady_clock::now);

  // The web view's process ended: loads the page again or stops, as above.
  void on_process_ended(seam::ProcessEnd why);
  // The user brought the window back: after a stop, loads the page again; otherwise nothing.
  void bring_back();

 private:
  seam::WebView& view_;
  std::string page_url_;
  LogLine warn_;
  LogLine error_;
  Clock clock_;
  std::deque<std::chrono::steady_clock::time_point> restarts_;  // within the last span
  bool stopped_ = false;
};

// The words of a log line for why the process ended.
std::string_view process_end_text(seam::ProcessEnd why);

}  // namespace trelmora::app
