/*
 * Builds each diagnostic line in full and writes it to its stream under one mutex shared by both
 * streams.
 */
#include "server/output.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace trelmora::server {
namespace {

// Created on first use, so it is ready even for a line written during static initialisation.
std::mutex& line_mutex() {
  static std::mutex m;
  return m;
}

void write_line(std::FILE* stream, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  // Taken after the line is built, so threads wait only for the write and flush.
  std::lock_guard lock(line_mutex());
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::string error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  }
  return ec.message();
}

void out_line(std::string_view text) {
  write_line(stdout, text);
}
void err_line(std::string_view text) {
  write_line(stderr, text);
}

}  // namespace trelmora::server
