// The installer agent's output lines and the relay's lines share standard output: each line must
// reach it whole, in one write, whatever the other threads write meanwhile, and each is either
// written or counted in the line of its template's folded count.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/commands/upia.hpp"
#include "console/lines.hpp"

namespace trelmora::commands::testing {
namespace {

// Points standard output at a packet socket for the life of the object: every write(2) to it
// arrives as one packet, so the packets show exactly how the lines were written.
class CapturedWrites {
 public:
  CapturedWrites() {
    std::fflush(stdout);
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_), 0);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fds_[0], STDOUT_FILENO);
    reader_ = std::thread([this] {
      std::vector<char> packet(1 << 16);
      for (;;) {
        const ssize_t n = ::recv(fds_[1], packet.data(), packet.size(), 0);
        if (n <= 0) return;
        packets_.emplace_back(packet.data(), static_cast<std::size_t>(n));
      }
    });
  }
  // Restores standard output and gives every packet written meanwhile.
  std::vector<std::string> finish() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    ::shutdown(fds_[0], SHUT_WR);
    ::close(fds_[0]);
    reader_.join();
    ::close(fds_[1]);
    return std::move(packets_);
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::thread reader_;
  std::vector<std::string> packets_;
};

TEST(OutputRouteTest, AgentLinesAndRelayLinesAreEachOneWholeWrite) {
  constexpr int kRounds = 20000;
  const std::string agent_line = "Installing or removing UXP...\n";
  const std::string relay_line = "Forwarding message from A to B, found 1 target hosts.\n";
  console::flush_lines();  // what earlier tests wrote is counted before the capture
  CapturedWrites captured;
  std::atomic<bool> agent_done{false};
  int relay_written = 0;
  std::thread relay([&] {
    while (!agent_done || relay_written < kRounds) {
      console::out_line("Forwarding message from A to B, found 1 target hosts.");
      ++relay_written;
    }
  });
  boost::asio::io_context io;
  for (int i = 0; i < kRounds; ++i) {
    // The agent is never found here, so each call prints its first line and answers.
    boost::asio::co_spawn(io, call_upia("list", UpiaSetup{}), boost::asio::detached);
  }
  io.run();
  agent_done = true;
  relay.join();
  console::flush_lines();
  const auto packets = captured.finish();

  // Each line written, and each folded line by the count of its template.
  std::map<std::string, long> seen;
  const std::map<std::string, std::string> templates = {
      {"Installing or removing UXP...", agent_line},
      {"Forwarding message from A to B, found {} target hosts.", relay_line},
  };
  const std::string count_head = "... ";
  const std::string count_middle = " more like it: ";
  for (const auto& packet : packets) {
    if (packet == agent_line || packet == relay_line) {
      ++seen[packet];
      continue;
    }
    const auto middle = packet.find(count_middle);
    const auto pattern =
        middle == std::string::npos
            ? templates.end()
            : templates.find(packet.substr(middle + count_middle.size(),
                                           packet.size() - 1 - middle - count_middle.size()));
    if (!packet.starts_with(count_head) || pattern == templates.end() || !packet.ends_with("\n")) {
      ADD_FAILURE() << "a write that is not one whole line: " << packet;
      break;
    }
    seen[pattern->second] += std::stol(packet.substr(count_head.size()));
  }
  EXPECT_EQ(seen[agent_line], kRounds);
  EXPECT_EQ(seen[relay_line], relay_written);
}

}  // namespace
}  // namespace trelmora::commands::testing
