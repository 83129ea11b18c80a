// The app service: the program's name and version from its compiled configuration.
//
//   "plugin:app|version" -> "2.7.3"
//   "plugin:app|name" -> "Trelmora"
#pragma once

#include "framework/operations/registry.hpp"
#include "framework/services/environment.hpp"

namespace trelmora::services {

void register_app(operations::Registry& registry, const Environment& environment);

}  // namespace trelmora::services
