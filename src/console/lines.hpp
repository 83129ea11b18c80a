// The one route for the program's plain output lines on standard output and standard error (the
// relay's diagnostic lines, the installer agent's output, the tray's lines, the last line of a
// stop at start-up, a missing configuration folder).
//
// Each call appends a line feed and hands the whole line to the operating system in a single
// write (repeated only for the part a signal or a full pipe left unwritten), while holding the
// stream's stdio lock after flushing whatever stdio holds for it. Lines written through here
// therefore never interleave with one another, nor land inside text written through the stream's
// stdio functions. May be called from any thread.
#pragma once

#include <string_view>

namespace trelmora::console {

void out_line(std::string_view text);
void err_line(std::string_view text);

}  // namespace trelmora::console
