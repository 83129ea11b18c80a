// The opener: files, folders and addresses handed to the user's default application.
//
// Operations (run on the asynchronous runtime):
//   "plugin:opener|open_path" {path, with?} -> null, for an absolute path within the opener's
//     path scopes (the path is normalised first and handed over in that form)
//   "plugin:opener|open_url" {url, with?} -> null, for an address within its url scopes
// Each is handed to the system's default handler as its one argument, no shell involved; the call
// answers once the handler has started. Refusals are the scope check's texts ("Not allowed to
// open path {}", "Not allowed to open url {}", and "... with {}" for a call that names an
// application); a handler that cannot be started answers the operating system's error text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/operations/registry.hpp"
#include "framework/services/environment.hpp"

namespace trelmora::services {

// Starts the default application for a path or address (platform::open_with_default_handler).
using DefaultHandler = std::function<Result<void>(std::string_view target)>;
DefaultHandler system_default_handler();

void register_opener(operations::Registry& registry, const Environment& environment);

}  // namespace trelmora::services
