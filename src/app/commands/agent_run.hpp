// Running an outside program as a child process with its standard streams on pipes, collecting
// its output line by line, and waiting for it with a deadline.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace trelmora::commands {

// Collects one output stream line by line. A line ends at a line feed, or at a carriage return
// when no line feed is among the bytes pending so far; it keeps its own end and is followed by
// one added line feed. At the end of the stream a last line without an end gets a line feed.
// So CR LF line ends are collected as CR LF LF.
class LineCollector {
 public:
  void feed(std::string_view chunk);
  void finish();
  const std::string& text() const { return collected_; }
  std::string take() { return std::move(collected_); }

 private:
  std::string pending_;
  std::string collected_;
};

// A complete run: the child has exited and both of its output streams have ended.
struct AgentRun {
  // Empty when no exit code could be had.
  std::optional<int> exit_code;
  std::string out;
  std::string err;
};

struct AgentFailure {
  enum class Kind { StartFailed, TimedOut };
  Kind kind;
  // For StartFailed: the operating system's text.
  std::string text;
};

// Starts `program` with `arguments` (each passed as one argument) without a console window, its
// standard input, output and error on pipes, writes nothing to its input, and waits until the run
// is complete or `deadline` (counted from just before the start) has passed. When the deadline
// passes first the child is not stopped: its input is closed and what it still writes is read and
// dropped until its streams end. The pipes are served by a thread of their own, so the waiting
// task holds no thread.
boost::asio::awaitable<std::expected<AgentRun, AgentFailure>> run_agent(
    std::filesystem::path program, std::vector<std::string> arguments,
    std::chrono::steady_clock::duration deadline);

}  // namespace trelmora::commands
