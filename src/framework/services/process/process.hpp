// Process control.
//
//   "plugin:process|restart" -> no answer on success: the program is replaced by a new start of
//     the same executable (its path taken when the service was registered, at start-up) with the
//     same arguments (Environment::argv). Descriptors are not inherited by the new start, so the
//     relay's listening socket and the single-instance lock are free for it to take again. When
//     the new start cannot be made the call answers the operating system's error text and the
//     program goes on.
// Main thread.
#pragma once

#include "framework/operations/registry.hpp"
#include "framework/services/environment.hpp"

namespace trelmora::services {

void register_process(operations::Registry& registry, const Environment& environment);

}  // namespace trelmora::services
