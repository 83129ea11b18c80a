// Plain diagnostic lines of the relay on standard output and standard error.
//
// Each call writes one whole line (a line feed is appended) with a single write under a
// process-wide lock and flushes it, so lines from different threads never interleave.
#pragma once

#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace trelmora::server {

// The text of an error: "{message} (os error {code})" for an operating-system error, the bare
// message for errors of the runtime and the WebSocket layer.
std::string error_text(const boost::system::error_code& ec);

void out_line(std::string_view text);
void err_line(std::string_view text);

}  // namespace trelmora::server
