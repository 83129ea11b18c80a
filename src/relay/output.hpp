// Plain diagnostic lines of the relay on standard output and standard error, written through the
// program's one route for output lines (console/lines.hpp): one whole line per call, one write.
#pragma once

#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "console/lines.hpp"

namespace trelmora::relay {

using console::err_line;
using console::out_line;

// The text of an error: "{message} (os error {code})" for an operating-system error, the bare
// message for errors of the runtime and the WebSocket layer.
std::string error_text(const boost::system::error_code& ec);

}  // namespace trelmora::relay
