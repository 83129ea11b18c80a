// The stop taken when a compiled-in tray picture does not decode (a defective build).
#pragma once

#include <string_view>

namespace trelmora::context {

// Writes "Failed to load icon from bytes: {error}" to standard error and ends the program.
[[noreturn]] void icon_load_failed(std::string_view error);

}  // namespace trelmora::context
