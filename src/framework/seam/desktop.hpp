// The desktop toolkit as the application sees it: the event loop, the windows with their web
// views, the tray icon. A backend folder (src/toolkit/<toolkit>) implements it; `make_desktop`
// there creates it.
//
// Threads: everything here runs on the main thread, except MainThread::post.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "framework/seam/main_thread.hpp"
#include "framework/seam/tray.hpp"
#include "framework/seam/webview.hpp"
#include "framework/seam/window.hpp"

namespace trelmora::seam {

// Uncompressed RGBA pixels, rows from the top.
struct RgbaPicture {
  const std::uint8_t* rgba = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct WindowSpec {
  std::string label;
  std::string title;
  double width = 800;  // client area, logical pixels
  double height = 600;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  RgbaPicture icon;
};

// What happens to a window, as its handler sees it. A close request may be cancelled.
struct WindowEvent {
  enum class Kind { CloseRequested, ThemeChanged };
  Kind kind = Kind::CloseRequested;
  Theme theme = Theme::Light;  // ThemeChanged
  bool cancel_close = false;   // CloseRequested: set to keep the window
};

using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TraySpec {
  std::string id;
  std::span<const std::uint8_t> png;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = false;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
  // Whether a tray host shows the icon (Tray::has_host): once as the icon is made, then each time
  // that changes (a tray host that starts or ends).
  std::function<void(bool has_host)> on_host_change;
};

// A window together with its web view (not yet loaded).
struct WindowParts {
  Window* window = nullptr;
  WebView* webview = nullptr;
};

class Desktop : public MainThread {
 public:
  // Creates a window with a web view filling it. The web view loads nothing until told to.
  virtual Result<WindowParts> create_window(const WindowSpec& spec,
                                            WindowEventHandler on_event) = 0;
  // Creates the tray icon and shows it.
  virtual Result<Tray*> create_tray(const TraySpec& spec) = 0;
  virtual Window* window(std::string_view label) = 0;
  virtual Tray* tray(std::string_view id) = 0;
  // Runs the event loop; `on_ready` runs once on the main thread when the loop is running.
  // Returns when the loop ends.
  virtual void run(std::function<void()> on_ready) = 0;
};

// Made by the backend. `argv` as main received it.
std::unique_ptr<Desktop> make_desktop(int argc, char** argv);

}  // namespace trelmora::seam
