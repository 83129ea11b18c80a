/*
 * Decides how the main window disappears and returns, depending on whether a tray host currently
 * shows the icon. A close request hides the window or, without a host, puts it away; a left click
 * on the icon toggles it, and a second launch focuses it. The callbacks set in create_tray route
 * menu and icon events to the handlers below, and they look the window up by name at each event
 * instead of keeping a pointer to it.
 */
#include "app/startup/desktop_handlers.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/context/icon_load_failed.hpp"
#include "app/context/icons.hpp"
#include "app/logging/logging.hpp"
#include "console/lines.hpp"
#include "relay/protocol.hpp"

namespace trelmora::app {

void quit(int code) {
  // The log goes first because its waiting counts may still be written to standard output, which
  // is flushed afterwards. _Exit runs no destructors or exit handlers, so whatever must be written
  // has to be flushed before it.
  logging::shutdown();
  console::flush_lines();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void fatal(std::string_view message) {
  console::err_line(message);
  quit(101);
}

namespace {

bool tray_reachable(seam::Desktop& desktop) {
  const seam::Tray* tray = desktop.tray(TRAY_ID);
  // A tray can exist without a host to show its icon, so its presence alone is not enough.
  return tray != nullptr && tray->has_host();
}

}  // namespace

void hide_on_close(seam::Desktop& desktop, seam::Window& window, seam::WindowEvent& event) {
  if (event.kind != seam::WindowEvent::Kind::CloseRequested) return;
  Result<void> put_away = {};
  if (tray_reachable(desktop)) {
    put_away = window.hide();
  } else {
    (void)window.set_system_minimize(true);
    put_away = window.put_away();
  }
  // `fatal` does not return, so the close is cancelled only after the window has been hidden or
  // put away.
  if (!put_away) fatal(put_away.error());
  event.cancel_close = true;
}

void on_second_instance(seam::Desktop& desktop, const BringBack& bring_back) {
  seam::Window* window = desktop.window(MAIN_WINDOW);
  if (window == nullptr) fatal("no main window");
  if (!tray_reachable(desktop)) {
    (void)window->unminimize();
    (void)window->show();
  }
  (void)window->set_focus();
  if (bring_back) bring_back();
}

void create_tray(seam::Desktop& desktop, std::function<void(int)> exit, BringBack bring_back) {
  seam::TraySpec spec;
  spec.id = TRAY_ID;
  spec.png = context::tray_picture_png(context::TrayPicture::DefaultDark);
  spec.menu = {{std::string(QUIT_ITEM), "Quit Trelmora", true}};
  spec.menu_on_left_click = false;
  // The callbacks outlive this call, so `exit` is captured by value. The two below hold `desktop`
  // by reference, so it must live as long as they can be called.
  spec.on_menu = [exit](const std::string& item_id) { on_tray_menu_event(item_id, exit); };
  spec.on_icon = [&desktop, bring_back = std::move(bring_back)](const seam::TrayIconEvent& event) {
    on_tray_icon_event(desktop, event, bring_back);
  };
  spec.on_host_change = [&desktop](bool has_host) {
    if (seam::Window* window = desktop.window(MAIN_WINDOW)) {
      (void)window->set_system_minimize(!has_host);
    }
  };
  if (auto created = desktop.create_tray(spec); !created) fatal(created.error());
}

void on_tray_menu_event(const std::string& item_id, const std::function<void(int)>& exit) {
  if (item_id == QUIT_ITEM) {
    exit(0);
    return;
  }
  console::out_line("Unhandled menu item: MenuId(" + relay::quoted_text(item_id) + ")");
}

void on_tray_icon_event(seam::Desktop& desktop, const seam::TrayIconEvent& event,
                        const BringBack& bring_back) {
  using Event = seam::TrayIconEvent;
  // Acting on the release alone keeps the press and release of one click from toggling the window
  // twice.
  if (event.kind != Event::Kind::Click || event.button != Event::Button::Left ||
      event.state != Event::State::Released) {
    return;
  }
  console::out_line("left click pressed and released");
  seam::Window* window = desktop.window(MAIN_WINDOW);
  if (window == nullptr) return;
  // A failed visibility query counts as not visible, so the window is then shown instead of
  // hidden.
  if (auto visible = window->is_visible(); visible && *visible) {
    (void)window->hide();
    return;
  }
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
  if (bring_back) bring_back();
}

void switch_tray_icon(seam::Desktop& desktop, std::string_view icon_name) {
  using context::TrayPicture;
  // Stays in place for a name not matched below, "default-light" included.
  TrayPicture picture = TrayPicture::DefaultLight;
  if (icon_name == "default-dark") {
    picture = TrayPicture::DefaultDark;
  } else if (icon_name == "notify-dark") {
    picture = TrayPicture::NotifyDark;
  } else if (icon_name == "notify-light") {
    picture = TrayPicture::NotifyLight;
  }
  seam::Tray* tray = desktop.tray(TRAY_ID);
  if (tray == nullptr) {
    console::err_line("Tray with ID 'tray' not found");
    return;
  }
  if (auto set = tray->set_picture(context::tray_picture_png(picture)); !set) {
    // icon_load_failed does not return: a picture that cannot be decoded ends the program, while
    // another failure is reported and the program goes on.
    if (set.error().decode_failed) context::icon_load_failed(set.error().text);
    console::err_line("Failed to set tray icon: " + set.error().text);
  }
}

}  // namespace trelmora::app
