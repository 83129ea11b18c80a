// The application's own handlers of the window, the tray and second launches. They know the seam,
// not the toolkit, and run on the main thread.
//
// Lines: "left click pressed and released" and "Unhandled menu item: MenuId(\"{}\")" on standard
// output; "Tray with ID 'tray' not found" and "Failed to set tray icon: {}" on standard error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "framework/seam/desktop.hpp"

namespace trelmora::app {

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view TRAY_ID = "tray";
inline constexpr std::string_view QUIT_ITEM = "quit";

// Ends the program with `code`: flushes the log and the standard streams and ends the process at
// once, without tearing down the runtime's suspended tasks.
[[noreturn]] void quit(int code);

// Stops the program after a failure that cannot happen with a correct build: writes `message` to
// standard error and ends the process with exit code 101.
[[noreturn]] void fatal(std::string_view message);

// A close request is cancelled and hides the window, so that the tray icon brings it back; while
// no tray host shows the icon it puts the window away instead (minimised, which the desktop's task
// switcher still reaches, or hidden where the window manager does not minimise it). Every other
// event is left alone.
void hide_on_close(seam::Desktop& desktop, seam::Window& window, seam::WindowEvent& event);

// Called when the user brings the window back (a tray click that shows it, a second launch): the
// page's return after its restarts stopped (PageRestarts::bring_back). May be empty.
using BringBack = std::function<void()>;

// A second launch gives the window "main" the keyboard focus: a hidden window stays hidden and a
// minimised one minimised (it asks for attention). While no tray host shows the icon, nothing
// else brings the window back: it is restored, shown and focused. Either way `bring_back` runs.
void on_second_instance(seam::Desktop& desktop, const BringBack& bring_back = {});

// The tray "tray" with the picture "default-dark" and the one-item menu "Quit Trelmora".
// `exit` ends the program (quit in the program, a recorder in tests). While no tray host shows
// the icon the window manager may minimise the window "main" (its keys, its task switcher);
// while one does, the window is not minimizable, as made. A left click that shows the window runs
// `bring_back`.
void create_tray(seam::Desktop& desktop, std::function<void(int)> exit, BringBack bring_back = {});

void on_tray_menu_event(const std::string& item_id, const std::function<void(int)>& exit);
void on_tray_icon_event(seam::Desktop& desktop, const seam::TrayIconEvent& event,
                        const BringBack& bring_back = {});

// Shows the picture named `icon_name` ("default-dark", "notify-dark", "notify-light"; anything
// else the light default) on the tray icon.
void switch_tray_icon(seam::Desktop& desktop, std::string_view icon_name);

}  // namespace trelmora::app
