// A top-level window as the rest of the program sees it; implemented by the toolkit backend.
//
// Its state (shown or hidden, minimised or not) is the one the program last asked for, or the one
// the window manager completed after that request: a report of the manager that is older than
// the program's last request counts for nothing, so that requests in quick succession end where
// the last one goes.
//
// Threads: main thread only. Operations that can fail answer an error text; hiding or showing an
// existing window is not expected to fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace trelmora::seam {

enum class Theme { Light, Dark };

class Window {
 public:
  virtual ~Window() = default;

  virtual std::string_view label() const = 0;

  // Shown, minimised or not; false once hidden.
  virtual Result<bool> is_visible() const = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  // Takes the window off the screen without a tray icon to bring it back: minimises it, so that
  // the desktop's task switcher still reaches it, or hides it when the window manager has not
  // minimised it within a second (a manager without minimising, or one that refuses). A hidden
  // window stays hidden.
  virtual Result<void> put_away() = 0;
  // Whether the window manager may minimise the window (its keys, its task switcher, put_away)
  // although the window shows no minimise button. A window made minimizable always may.
  virtual Result<void> set_system_minimize(bool allowed) = 0;
  // Gives the window the keyboard focus and raises it. Shows nothing that is hidden and restores
  // nothing that is minimised: a minimised window asks for the user's attention instead.
  virtual Result<void> set_focus() = 0;
  virtual Result<void> set_resizable(bool resizable) = 0;
  // Starts moving the window with the pointer (the page's drag handle, button held).
  virtual Result<void> start_dragging() = 0;
  // Whether the window was made maximizable.
  virtual bool is_maximizable() const = 0;
  // Fills the display's work area, or restores the geometry it had before.
  virtual Result<void> toggle_maximize() = 0;
  // The system's theme for this window; nothing when the system gives none.
  virtual std::optional<Theme> theme() const = 0;
};

}  // namespace trelmora::seam
