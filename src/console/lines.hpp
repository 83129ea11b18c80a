// The one route for the program's plain output lines on standard output and standard error (the
// relay's diagnostic lines, the installer agent's output, the tray's lines, the last line of a
// stop at start-up, a missing configuration folder).
//
// Each call appends a line feed and hands the whole line to the operating system in a single
// write (repeated only for the part a signal or a full pipe left unwritten), while holding the
// stream's stdio lock after flushing whatever stdio holds for it. Lines written through here
// therefore never interleave with one another, nor land inside text written through the stream's
// stdio functions. A line longer than `MAX_LINE_SIZE` is cut by `cut_text`, so that no client of
// the relay can fill the disk or the terminal through it. Repeated lines are folded by the rule of
// console/fold.hpp (each stream a kind of its own): the first line of a template is written, then
// at most a line a second with the count of the others, and the volume of what is written is
// bounded however many different lines come. May be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trelmora::console {

// The longest text a line keeps.
inline constexpr std::size_t MAX_LINE_SIZE = 16 * 1024;

// The program's one rule for cutting a long text (lines here, log records in app/logging): a text
// of more than `most` bytes is cut to at most `most` bytes, at a UTF-8 character boundary, and
// gets the mark " [... record cut, {N} bytes in all]"; a shorter text is kept as it is.
std::string cut_text(std::string_view text, std::size_t most);
// The same for a text of `size` bytes that is not held whole: `start` holds its first bytes, at
// least `most` + 1 of them, or all when the text is not longer.
std::string cut_text(std::string_view start, std::size_t size, std::size_t most);

void out_line(std::string_view text);
void err_line(std::string_view text);

// Writes the counts of folded lines that wait for the end of their second, and starts afresh: the
// next line of any template is written whole. Runs at exit by itself; a process that ends
// otherwise (`_Exit`) calls it first.
void flush_lines();

}  // namespace trelmora::console
