#include "console/lines.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "text/utf8.hpp"

namespace trelmora::console {
namespace {

void write_line(std::FILE* stream, std::string_view text) {
  std::string line = text.size() > MAX_LINE_SIZE ? cut_text(text, MAX_LINE_SIZE) : std::string();
  if (line.empty()) {
    line.reserve(text.size() + 1);
    line.append(text);
  }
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
  write_line(stdout, text);
}

void err_line(std::string_view text) {
  write_line(stderr, text);
}

}  // namespace trelmora::console
