// The shell service. Only `open` exists, under the default rule: an address that begins with
// "mailto:", "tel:", "http://" or "https://", followed by at least one ASCII letter, digit or
// underscore and at least one more character, is handed to the system's default handler as its
// one argument (no shell involved).
//
//   "plugin:shell|open" {path: address, with?} -> null; any other address is refused with
//     "Not allowed to open {address}: only mailto:, tel:, http:// and https:// addresses are
//     opened", a call naming an application with "Not allowed to open {address} with {with}".
//   "plugin:shell|execute" -> refused: "Running programs through the shell is not allowed".
#pragma once

#include <string_view>

#include "framework/operations/registry.hpp"
#include "framework/services/environment.hpp"

namespace trelmora::services {

bool shell_open_allowed(std::string_view address);

void register_shell(operations::Registry& registry, const Environment& environment);

}  // namespace trelmora::services
