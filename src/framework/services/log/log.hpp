// The log service: the page's records in the program's log.
//
//   "plugin:log|log" {level: 1 trace, 2 debug, 3 info, 4 warn, 5 error; message: text} -> null
// One record per call under the target "webview", at the given level, through
// Environment::log (the logging facility keeps its own level limit). A level outside 1 to 5 is
// refused with "invalid args `level` for command `log`: unknown log level {}".
#pragma once

#include <string_view>

#include "framework/operations/registry.hpp"
#include "framework/services/environment.hpp"

namespace trelmora::services {

// The target of the page's records.
inline constexpr std::string_view kPageLogTarget = "webview";

void register_log(operations::Registry& registry, const Environment& environment);

}  // namespace trelmora::services
