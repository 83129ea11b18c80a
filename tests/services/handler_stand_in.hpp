// A stand-in for the system's default handler: an "xdg-open" script first on PATH that appends
// the one argument it was given (and the count, to catch splitting) to a record file.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/temp_home.hpp"

namespace trelmora::test_support {

class HandlerStandIn {
 public:
  explicit HandlerStandIn(const std::filesystem::path& root)
      : bin_(root / "handler-bin"), record_(root / "handler-record") {
    std::filesystem::create_directories(bin_);
    const auto script = bin_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << record_.string()
                          << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    saved_path_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", (bin_.string() + ":" + saved_path_).c_str(), 1);
  }
  ~HandlerStandIn() { ::setenv("PATH", saved_path_.c_str(), 1); }

  // The argument of the next handler run not yet taken ("" when none comes in time, "split: ..."
  // when the handler got other than one argument). The service does not wait for the handler, so
  // this waits for its record: up to five seconds when a run is expected, briefly otherwise.
  std::string received(bool expected = true) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + (expected ? 5000ms : 300ms);
    for (;;) {
      const std::string all = read_bytes(record_);
      std::size_t end = all.find('\n', taken_);
      if (end != std::string::npos) {
        std::string line = all.substr(taken_, end - taken_);
        taken_ = end + 1;
        if (!line.starts_with("1|")) return "split: " + line;
        return line.substr(2);
      }
      if (std::chrono::steady_clock::now() > deadline) return "";
      std::this_thread::sleep_for(5ms);
    }
  }

 private:
  std::filesystem::path bin_;
  std::filesystem::path record_;
  std::string saved_path_;
  std::size_t taken_ = 0;
};

}  // namespace trelmora::test_support
