#include "console/lines.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/fold.hpp"
#include "text/utf8.hpp"

namespace trelmora::console {
namespace {

constexpr std::string_view kOut = "out";
constexpr std::string_view kErr = "err";

void write_line(std::FILE* stream, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  ::flockfile(stream);
  std::fflush(stream);  // what others left in the stream's buffer goes first
  const int fd = ::fileno(stream);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // nowhere to report it: the line is lost, as with a closed stream
    }
    done += static_cast<std::size_t>(n);
  }
  ::funlockfile(stream);
}

// The fold of both streams; never destroyed, so that lines written while the process ends still
// find it. Its counts are flushed at exit.
Fold& output_fold() {
  static Fold* const fold = [] {
    auto* made = new Fold([](std::string_view kind, std::string_view line) {
      write_line(kind == kErr ? stderr : stdout, line);
    });
    std::atexit(flush_lines);
    return made;
  }();
  return *fold;
}

void pass_line(std::string_view kind, std::string_view text) {
  if (text.size() > MAX_LINE_SIZE) {
    output_fold().pass(kind, cut_text(text, MAX_LINE_SIZE));
  } else {
    output_fold().pass(kind, text);
  }
}

}  // namespace

std::string cut_text(std::string_view text, std::size_t most) {
  return cut_text(text, text.size(), most);
}

std::string cut_text(std::string_view start, std::size_t size, std::size_t most) {
  if (size <= most) return std::string(start);
  const std::string_view kept = text::utf8_prefix(start, most);
  std::string cut;
  cut.reserve(kept.size() + 48);
  cut.append(kept);
  cut += " [... record cut, " + std::to_string(size) + " bytes in all]";
  return cut;
}

void out_line(std::string_view text) {
  pass_line(kOut, text);
}

void err_line(std::string_view text) {
  pass_line(kErr, text);
}

void flush_lines() {
  output_fold().flush();
}

}  // namespace trelmora::console
