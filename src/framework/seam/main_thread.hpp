// Hands work to the main thread, where the window, the tray and the web view live.
#pragma once

#include <functional>

namespace trelmora::seam {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Runs `work` on the main thread after the current event; callable from any thread. Work posted
  // after the event loop has ended is dropped.
  virtual void post(std::function<void()> work) = 0;
};

}  // namespace trelmora::seam
