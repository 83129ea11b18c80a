// The event loop and the registry of windows and tray icons.

#include <map>
#include <string_view>

#include <cstdlib>

#include <webkit2/webkit2.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include "base/result.hpp"
#include "platform/known_folders.hpp"
#include "platform/launch.hpp"
#include "toolkit/wx/backend.hpp"
#include "toolkit/wx/web_process/messages.hpp"

namespace trelmora::toolkit::wx {
namespace {

// The memory the web process may take. From a third of it up WebKit releases what it can spare,
// from half of it more; a process past the whole is ended, and the program's page comes back in a
// new one. The program's page takes a small part of it: only content of frames (a huge picture, a
// script that keeps allocating) goes that far. Measured every half second, so a process allocating
// fast overshoots by what it takes in that time.
constexpr guint kWebProcessMemoryMiB = 1024;
constexpr gdouble kMemoryPollSeconds = 0.5;

// Each content process the web views start loads the program's code from the folder beside the
// executable (toolkit/wx/web_process).
void on_initialize_web_process(WebKitWebContext* context, gpointer) {
  auto folder = platform::executable_dir();
  if (!folder) return;
  webkit_web_context_set_web_extensions_directory(context, (*folder / kWebProcessFolder).c_str());
}

}  // namespace

WebKitWebContext* page_web_context() {
  static WebKitWebContext* context = [] {
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, kWebProcessMemoryMiB);
    webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
    webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
    auto* made = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    g_signal_connect(made, "initialize-web-extensions", G_CALLBACK(on_initialize_web_process),
                     nullptr);
    return made;
  }();
  return context;
}

namespace {

// The application object. It reads no command-line option: the program takes none of its own,
// and the start-at-log-in arguments are passed through unread.
class App final : public wxApp {
 public:
  bool OnInit() override { return true; }
};

class WxDesktop final : public seam::Desktop {
 public:
  WxDesktop(int argc, char** argv) {
    // In a Wayland session the window, and the web view's own processes, go through XWayland,
    // where a window can stay on top and an XEmbed tray exists. The programs started for the user
    // (the default handler, the browsers) do not inherit that choice; a GDK_BACKEND of the user's
    // decides instead.
    if (std::getenv("WAYLAND_DISPLAY") != nullptr && std::getenv("DISPLAY") != nullptr) {
      platform::set_own_environment("GDK_BACKEND", "x11");
    }
    // The page is a small, mostly still view that looks the same painted without accelerated
    // compositing; composited, its web process sets up a GL context of its own, which on a software
    // renderer costs over 100 MiB and part of the start-up. WebKit reads the setting when the
    // first web view is made.
    platform::set_own_environment("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
    // Without compositing nothing of the program draws with GDK's GL, yet GDK opening the display
    // would load the GL driver to rank the visuals for it: on a software renderer a large part of
    // the toolkit's start, ahead of the web view's processes. Off while compositing is.
    if (std::string_view(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE")) != "0") {
      platform::set_own_environment("GDK_GL", "disable");
    }
    wxApp::SetInstance(new App);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
      throw std::runtime_error("the desktop toolkit could not be initialised (no display?)");
    }
    wxImage::AddHandler(new wxPNGHandler);
    // Messages of the toolkit go to standard error, never into a message box.
    delete wxLog::SetActiveTarget(new wxLogStderr);
  }

  void post(std::function<void()> work) override {
    if (wxTheApp != nullptr) wxTheApp->CallAfter(std::move(work));
  }

  Result<seam::WindowParts> create_window(const seam::WindowSpec& spec,
                                          seam::WindowEventHandler on_event) override {
    auto frame = std::make_unique<Frame>(spec, std::move(on_event));
    if (auto created = frame->create(); !created) return std::unexpected(created.error());
    Frame* raw = frame.get();
    windows_[spec.label] = std::move(frame);
    return seam::WindowParts{raw, raw};
  }

  Result<seam::Tray*> create_tray(const seam::TraySpec& spec) override {
    auto tray = std::make_unique<TrayIcon>(spec);
    if (auto created = tray->create(); !created) return std::unexpected(created.error());
    seam::Tray* raw = tray.get();
    trays_[spec.id] = std::move(tray);
    return raw;
  }

  seam::Window* window(std::string_view label) override {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
  }

  seam::Tray* tray(std::string_view id) override {
    auto found = trays_.find(id);
    return found == trays_.end() ? nullptr : found->second.get();
  }

  void run(std::function<void()> on_ready) override {
    wxTheApp->CallAfter(std::move(on_ready));
    wxTheApp->OnRun();
  }

 private:
  std::map<std::string, std::unique_ptr<Frame>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<TrayIcon>, std::less<>> trays_;
};

}  // namespace
}  // namespace trelmora::toolkit::wx

namespace trelmora::seam {

std::unique_ptr<Desktop> make_desktop(int argc, char** argv) {
  return std::make_unique<toolkit::wx::WxDesktop>(argc, argv);
}

}  // namespace trelmora::seam
