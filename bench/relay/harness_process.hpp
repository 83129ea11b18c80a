// The relay harness as a child process for the relay's benchmarks: started on a free port with its
// own folders, with its CPU time, context switches and memory read from /proc, and how it ended if
// it ended before it was told to.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/temp_home.hpp"

extern char** environ;

namespace trelmora::bench {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline unsigned short free_port() {
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// The harness as a child process with its own folders and its output discarded, or its standard
// output counted (`count_output`).
struct Server {
  pid_t pid = -1;
  unsigned short port = free_port();
  trelmora::test_support::TempHome home;  // the harness's folders, removed at the end
  std::atomic<long> output_bytes{0};      // written to its standard output so far, if counted
  std::thread counter;

  // `limits`: settings "NAME=VALUE" of the relay's limits, each given to the harness as --limit.
  Server(const std::string& harness, std::string threads, bool count_output = false,
         std::vector<std::string> limits = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int out[2] = {-1, -1};
    if (count_output && pipe(out) == 0) {
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
      posix_spawn_file_actions_addclose(&actions, out[0]);
      posix_spawn_file_actions_addclose(&actions, out[1]);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string port_text = std::to_string(port);
    std::vector<char*> argv = {const_cast<char*>(harness.c_str()), const_cast<char*>("--port"),
                               port_text.data()};
    if (!threads.empty()) {
      argv.push_back(const_cast<char*>("--threads"));
      argv.push_back(threads.data());
    }
    for (std::string& limit : limits) {
      argv.push_back(const_cast<char*>("--limit"));
      argv.push_back(limit.data());
    }
    argv.push_back(nullptr);
    if (posix_spawn(&pid, harness.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      std::fprintf(stderr, "cannot start %s\n", harness.c_str());
      std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (out[0] >= 0) {
      close(out[1]);
      counter = std::thread([this, fd = out[0]] {
        std::vector<char> buffer(1 << 16);
        for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) != 0;) {
          if (n > 0) output_bytes += n;
        }
        close(fd);
      });
    }
  }
  ~Server() {
    if (!ended()) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (counter.joinable()) counter.join();
  }
  // Whether the harness has ended; its wait status is then in `end_status`. Only the thread that
  // owns the server asks.
  bool ended() {
    if (!reaped && waitpid(pid, &end_status, WNOHANG) == pid) reaped = true;
    return reaped;
  }
  // How it ended, as "exit status N" or "signal NAME".
  std::string end_text() const {
    if (WIFSIGNALED(end_status)) return std::string("signal ") + sigabbrev_np(WTERMSIG(end_status));
    return "exit status " + std::to_string(WEXITSTATUS(end_status));
  }
  bool reaped = false;
  int end_status = 0;
  // User plus system CPU time in seconds.
  double cpu_seconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    if (text.rfind(')') == std::string::npos) return 0;  // it has ended and been reaped
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) {
        stime = std::stol(field);
        break;
      }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
  }
  // Context switches of all the server's threads so far: each one a thread that went to sleep or
  // was woken, the cost of every hand-off between threads.
  long context_switches() const {
    long total = 0;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
      std::ifstream status(task.path() / "status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.find("ctxt_switches:") != std::string::npos) {
          total += std::stol(line.substr(line.find(':') + 1));
        }
      }
    }
    return total;
  }
  long rss_kib() const { return status_kib("VmRSS:"); }
  // The descriptors the server has open now.
  long open_descriptors() const {
    std::error_code ec;
    long count = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec))
      ++count;
    return count;
  }
  long peak_rss_kib() const { return status_kib("VmHWM:"); }
  long status_kib(std::string_view field) const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    }
    return 0;
  }
};

}  // namespace trelmora::bench
