// A top-level window as the rest of the program sees it; implemented by the toolkit backend.
//
// Threads: main thread only. Operations that can fail answer an error text; hiding or showing an
// existing window is not expected to fail.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace trelmora::seam {

using Status = std::expected<void, std::string>;

enum class Theme { Light, Dark };

class Window {
 public:
  virtual ~Window() = default;

  virtual std::string_view label() const = 0;

  virtual std::expected<bool, std::string> is_visible() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  // Minimises the window to the desktop's task switcher; it stays shown.
  virtual Status minimize() = 0;
  // Gives the window the keyboard focus and raises it. Shows nothing that is hidden and restores
  // nothing that is minimised: a minimised window asks for the user's attention instead.
  virtual Status set_focus() = 0;
  virtual Status set_resizable(bool resizable) = 0;
  // Starts moving the window with the pointer (the page's drag handle, button held).
  virtual Status start_dragging() = 0;
  // Whether the window was made maximizable.
  virtual bool is_maximizable() const = 0;
  // Fills the display's work area, or restores the geometry it had before.
  virtual Status toggle_maximize() = 0;
  // The system's theme for this window; nothing when the system gives none.
  virtual std::optional<Theme> theme() const = 0;
};

}  // namespace trelmora::seam
