// Operating-system information: the values the bridge places into the page before its scripts
// run, and the same values as operations.
//
//   os_values() -> {"platform": "linux", "type": "linux", "version": "6.1.0-18-amd64",
//                   "arch": "x86_64", "family": "unix", "exe_extension": "", "eol": "\n",
//                   "locale": "en-US" | null}
//   "plugin:os|platform", "|os_type", "|version", "|arch", "|family", "|exe_extension",
//   "|locale" -> the value of that name.
#pragma once

#include <nlohmann/json.hpp>

#include "framework/operations/registry.hpp"
#include "framework/services/environment.hpp"

namespace trelmora::services {

nlohmann::json os_values();

void register_os(operations::Registry& registry, const Environment& environment);

}  // namespace trelmora::services
