// The key-value store. The program keeps nothing in it: the service declares no operation, so a
// call of any "plugin:store|..." key that the grant lets through answers "Command {} not found".
#pragma once

#include "framework/operations/registry.hpp"
#include "framework/services/environment.hpp"

namespace trelmora::services {

inline void register_store(operations::Registry&, const Environment&) {}

}  // namespace trelmora::services
