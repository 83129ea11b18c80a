// Start at log-in for the current user, as the platform's autostart entry named by the
// application identifier (Linux: <config>/autostart/com.quillmere.Trelmora.desktop, <config>
// being $XDG_CONFIG_HOME or ~/.config) starting the executable with "--autostarted" "--silent".
//
// Operations (run on the asynchronous runtime):
//   "plugin:autostart|is_enabled" -> true | false
//   "plugin:autostart|enable" -> null (writes or replaces the entry)
//   "plugin:autostart|disable" -> null (removes the entry; none is no error)
// Failures answer the operating system's error text. Nothing is enabled unless the page asks.
#pragma once

#include <array>
#include <string_view>

#include "framework/operations/registry.hpp"
#include "framework/services/environment.hpp"

namespace trelmora::services {

// The arguments the program is started with at log-in.
inline constexpr std::array<std::string_view, 2> kAutostartArguments{"--autostarted", "--silent"};

void register_autostart(operations::Registry& registry, const Environment& environment);

}  // namespace trelmora::services
