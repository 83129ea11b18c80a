/*
 * Answers the end of the page's web process with either a fresh load or a stop, judged by a queue
 * of recent load times. Once stopped, further ends do nothing until bring_back clears the flag and
 * the queue.
 */
#include "app/startup/page_restarts.hpp"

#include <utility>

namespace trelmora::app {

std::string_view process_end_text(seam::ProcessEnd why) {
  switch (why) {
    case seam::ProcessEnd::MemoryLimit:
      return "it went past its memory limit";
    case seam::ProcessEnd::Ended:
      return "the program ended it";
    case seam::ProcessEnd::Crashed:
      break;
  }
  return "it crashed or was killed";
}

PageRestarts::PageRestarts(seam::WebView& view, std::string page_url, LogLine warn, LogLine error,
                           Clock clock)
    : view_(view),
      page_url_(std::move(page_url)),
      warn_(std::move(warn)),
      error_(std::move(error)),
      clock_(std::move(clock)) {}

void PageRestarts::on_process_ended(seam::ProcessEnd why) {
  if (stopped_) return;
  const auto now = clock_();
  while (!restarts_.empty() && now - restarts_.front() >= kRestartSpan) restarts_.pop_front();
  const std::string because(process_end_text(why));
  if (restarts_.size() >= static_cast<std::size_t>(kMaxRestarts)) {
    stopped_ = true;
    if (error_) {
      error_("The page's web process ended (" + because + ") " + std::to_string(kMaxRestarts + 1) +
             " times within a minute; the page is not loaded again");
    }
    return;
  }
  restarts_.push_back(now);
  if (warn_) warn_("The page's web process ended (" + because + "); loading the page again");
  view_.load(page_url_ + std::string(kRestoredMark));
}

void PageRestarts::bring_back() {
  if (!stopped_) return;
  stopped_ = false;
  // Without this, the old times could make the very next end stop the restarts again.
  restarts_.clear();
  if (warn_) warn_("The window was brought back; loading the page again");
  view_.load(page_url_ + std::string(kRestoredMark));
}

}  // namespace trelmora::app
