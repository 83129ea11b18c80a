// The window service: the page's own window shown, hidden, moved and asked for its theme.
//
// Operations (all on the main thread, on the calling window):
//   "plugin:window|set_resizable" {value: boolean} -> null
//   "plugin:window|show", "plugin:window|hide" -> null
//   "plugin:window|theme" -> "dark" | "light" | null
//   "plugin:window|start_dragging" -> null (moves the window with the pointer while the button is
//     held)
//   "plugin:window|internal_toggle_maximize" -> null (fills the work area; the next call restores
//     the geometry it had; a window that is not maximizable is left as it is)
// Failures answer the window's error text; a call from a window that no longer exists answers
// "window not found: {label}".
#pragma once

#include <string_view>

#include "framework/operations/registry.hpp"
#include "framework/seam/window.hpp"
#include "framework/services/environment.hpp"

namespace trelmora::services {

// The event that tells the page of a new system theme; its payload is "dark" or "light".
inline constexpr std::string_view kThemeChangedEvent = "trelmora://theme-changed";

void register_window(operations::Registry& registry, const Environment& environment);

// "dark" or "light".
std::string_view theme_name(seam::Theme theme);

// Sends the theme-change event to the page; the toolkit backend calls it on the main thread when
// the system theme changes.
void emit_theme_changed(const Environment& environment, seam::Theme theme);

}  // namespace trelmora::services
