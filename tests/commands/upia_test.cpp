// call_upia against small fake installer agents.

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/commands/upia.hpp"
#include "app/logging/logging.hpp"
#include "harness.hpp"

namespace trelmora::commands::testing {
namespace {

using nlohmann::json;
using UpiaResult = std::expected<std::string, std::string>;

// Value and error are both strings, so a bare string would turn into a success; this helper puts
// the text on the error side.
UpiaResult failed(std::string text) {
  return std::unexpected(std::move(text));
}

fs::path fake(const std::string& name) {
  return fs::path(FAKE_AGENTS_DIR) / name;
}

// Runs call_upia on a real runtime and keeps the lines it prints.
class UpiaCall {
 public:
  // The agent path goes into the setup as given, with no check here, so a test can pass a path
  // that does not exist.
  UpiaCall(fs::path agent, fs::path resource_dir) {
    setup_.agent_path = std::move(agent);
    // The lambda owns its copy of the folder path, so it stays usable after the constructor's
    // argument is gone.
    setup_.resource_dir =
        [dir = std::move(resource_dir)]() -> std::expected<fs::path, std::string> { return dir; };
    // Captures this, so the object must keep its address; the mutex member rules out copying and
    // moving it. The string_view is copied into an owned string.
    setup_.print_line = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
  }
  UpiaSetup& setup() { return setup_; }

  // Starts the coroutine on the runtime's executor and blocks the test's thread on a future. An
  // exception that escapes the coroutine is rethrown by get().
  UpiaResult run(const std::string& action) {
    auto future = boost::asio::co_spawn(runtime_.executor(), call_upia(action, setup_),
                                        boost::asio::use_future);
    // A stuck call becomes a test failure instead of hanging the whole run. ADD_FAILURE does not
    // leave the function, so an error result still has to be returned.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "call_upia did not answer";
      return failed("no answer");
    }
    return future.get();
  }

  // Returns a copy made under the lock, so a test can compare it without racing print_line.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  runtime::Runtime runtime_{2};
  UpiaSetup setup_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// use letters, digits and underscores only.
struct AgentCase {
  std::string name;
  std::string agent;
  std::string action;
  UpiaResult expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of dumping
// the struct's bytes.
void PrintTo(const AgentCase& c, std::ostream* os) {
  *os << c.name;
}

class FakeAgents : public ::testing::TestWithParam<AgentCase> {};

TEST_P(FakeAgents, AnswerFromTheAgentsStreams) {
  const AgentCase& c = GetParam();
  TempHome home;
  const fs::path resources = home.root() / "resources";
  UpiaCall call(fake(c.agent), resources);
  EXPECT_EQ(shown(call.run(c.action)), shown(c.expected));
}

// Joins plain text, so the expected path does not depend on the path handling under test: "/r"
// gives "/r/plugins/TrelmoraUXP.ccx".
std::string package_in(const std::string& resources) {
  return resources + "/plugins/TrelmoraUXP.ccx";
}

// Lines in the expected answers keep their own ending and gain a newline: "A\r\n" becomes
// "A\r\n\n", while a last line without an ending gets just one. Silence is an empty success in one
// row and an empty error in the exit 3 row. Text that is not valid UTF-8 turns the answer into an
// error naming the byte's index.
INSTANTIATE_TEST_SUITE_P(
    Table, FakeAgents,
    ::testing::Values(
        AgentCase{"crlf_lines", "crlf_lines.sh", "list", UpiaResult("A\r\n\nB\r\n\n")},
        AgentCase{"remove_arguments", "echo_args.sh", "remove",
                  UpiaResult("/remove\n\nTrelmora 2\n\n")},
        AgentCase{"list_arguments", "echo_args.sh", "list", UpiaResult("/list\n\nall\n\n")},
        AgentCase{"nothing_written", "silent_ok.sh", "list", UpiaResult("")},
        AgentCase{"exit_3_nothing_on_stderr", "exit3_silent.sh", "install", failed("")},
        AgentCase{"failure_answers_stderr", "fails_with_stderr.sh", "remove",
                  failed("agent failed\r\n\nsecond line\n")},
        AgentCase{"byte_ff_at_index_10", "bad_utf8.sh", "list",
                  failed("invalid utf-8 sequence of 1 bytes from index 10")}),
    [](const auto& info) { return info.param.name; });

// The folder name contains a space. Were the path split there, the agent would echo two lines
// instead of one and the comparison would fail.
TEST(CallUpia, InstallPassesThePackagePathAsOneArgument) {
  TempHome home;
  const fs::path resources = home.root() / "resource folder";
  UpiaCall call(fake("echo_args.sh"), resources);
  EXPECT_EQ(shown(call.run("install")),
            shown(UpiaResult("/install\n\n" + package_in(resources.string()) + "\n\n")));
  const std::vector<std::string> expected_lines = {
      "Installing or removing UXP...",
      "Using UPIA at: " + fake("echo_args.sh").string(),
      "Using plugin path: " + package_in(resources.string()),
      "Calling UPIA with args: [\"/install\", \"" + package_in(resources.string()) + "\"]",
  };
  EXPECT_EQ(call.lines(), expected_lines);
}

TEST(CallUpia, ArgumentLineDoublesBackslashesAndEscapesQuotes) {
  TempHome home;
  // The literal stands for the five characters a\b"c, giving one backslash and one quote to
  // escape.
  const fs::path resources = home.root() / "a\\b\"c";
  UpiaCall call(fake("echo_args.sh"), resources);
  ASSERT_TRUE(call.run("install").has_value());
  // Once C++ has read the literal, the folder part is a\\b\"c: the backslash doubled and the quote
  // preceded by one. From here on this string hides the shown() helper.
  const std::string shown = home.root().string() + "/a\\\\b\\\"c/plugins/TrelmoraUXP.ccx";
  // An assertion rather than an expectation, because the next line indexes the fourth entry.
  ASSERT_EQ(call.lines().size(), 4u);
  EXPECT_EQ(call.lines()[3], "Calling UPIA with args: [\"/install\", \"" + shown + "\"]");
}

// Actions must match exactly: a capital letter, a space on either side or an empty string is
// refused. Three printed lines without the arguments line place this check after the path lines
// and before the launch.
TEST(CallUpia, UnacceptedActionsFailAfterThePathLinesAndStartNothing) {
  TempHome home;
  const fs::path resources = home.root() / "resources";
  for (const std::string action : {"Install", " list", "", "list ", "uninstall"}) {
    SCOPED_TRACE(action);
    // Started, this agent would leave a file behind.
    UpiaCall call(fake("sleeper.sh"), resources);
    const fs::path pid_file = home.root() / "pid";
    // Set before the call so that a started agent would inherit it; the final 1 overwrites a value
    // left by an earlier test.
    setenv("FAKE_AGENT_PID_FILE", pid_file.c_str(), 1);
    EXPECT_EQ(shown(call.run(action)), shown(failed("Invalid action. Use 'install' or 'remove'.")));
    const std::vector<std::string> expected_lines = {
        "Installing or removing UXP...",
        "Using UPIA at: " + fake("sleeper.sh").string(),
        "Using plugin path: " + package_in(resources.string()),
    };
    EXPECT_EQ(call.lines(), expected_lines);
    EXPECT_FALSE(fs::exists(pid_file));
  }
}

// A valid and a bogus action get the same error, and just the opening line is printed, so the
// agent is looked up before the action is judged or the paths are shown.
TEST(CallUpia, MissingAgentComesBeforeEveryOtherCheck) {
  TempHome home;
  const std::vector<fs::path> missing = {
      home.root() / "no-such-agent.exe",
      // A relative path is never taken for the agent, even when such a file is at hand.
      fs::relative(fake("echo_args.sh")),
      fs::path(std::string(UPIA_AGENT_PATH)),
  };
  for (const auto& agent : missing) {
    for (const std::string action : {"list", "bogus"}) {
      SCOPED_TRACE(agent.string() + " " + action);
      UpiaCall call(agent, home.root() / "resources");
      EXPECT_EQ(shown(call.run(action)), shown(failed("UPIA_NOT_FOUND")));
      EXPECT_EQ(call.lines(), std::vector<std::string>{"Installing or removing UXP..."});
    }
  }
}

TEST(CallUpia, ResourceAndPackageErrors) {
  TempHome home;
  {
    UpiaCall call(fake("echo_args.sh"), home.root());
    // Replaces the callback before run(), to show that its error text comes back unchanged.
    call.setup().resource_dir = []() -> std::expected<fs::path, std::string> {
      return std::unexpected(std::string("cannot resolve the resource folder"));
    };
    EXPECT_EQ(shown(call.run("list")), shown(failed("cannot resolve the resource folder")));
  }
  {
    // The byte 0xff can never occur in UTF-8. The hyphen also ends the hex escape, which would
    // otherwise swallow any hex digits after it.
    UpiaCall call(fake("echo_args.sh"), home.root() / "bad\xff-name");
    EXPECT_EQ(shown(call.run("list")), shown(failed("Invalid plugin path")));
    EXPECT_EQ(call.lines(), std::vector<std::string>{"Installing or removing UXP..."});
  }
}

TEST(CallUpia, AgentThatCannotBeStartedAnswersTheSystemsError) {
  TempHome home;
  const fs::path agent = home.root() / "not-executable.sh";
  write_file(agent, "#!/bin/sh\necho hi\n");
  // Replaces the file's whole mode with owner read and write. The agent is then found but cannot
  // be launched, so the error comes from the start itself.
  fs::permissions(agent, fs::perms::owner_read | fs::perms::owner_write);
  UpiaCall call(agent, home.root());
  // No execute bit at all: not even the superuser may run it.
  EXPECT_EQ(shown(call.run("list")), shown(failed("Permission denied (os error 13)")));
}

TEST(CallUpia, WritesItsInfoRecordToTheLog) {
  TempHome home;
  const fs::path logs = home.root() / "logs";
  ASSERT_TRUE(logging::init({logs, false}).has_value());
  // With no agent to find, the call ends after its first message, which leaves that record last in
  // the log.
  UpiaCall call(home.root() / "missing.exe", home.root());
  call.run("list");
  // Shut down before reading, so the file is compared after logging has finished with it.
  logging::shutdown();
  const auto text = read_file(logs / "Trelmora.log");
  ASSERT_TRUE(text.has_value());
  const std::string tail = "[trelmora_shell_lib][INFO] Installing or removing UXP...\n";
  // Sizes are unsigned: with a shorter text the subtraction below would wrap around and substr
  // would throw.
  ASSERT_GE(text->size(), tail.size());
  EXPECT_EQ(text->substr(text->size() - tail.size()), tail);
  EXPECT_EQ(text->find("Creating sidecar"), std::string::npos);
}

// Two threads share one dispatcher and send different actions, so an answer delivered to the wrong
// caller shows up as a mismatch.
TEST(CallUpia, OverlappingCallsEachAnswerTheirOwn) {
  TempHome home;
  Context context;
  context.upia_agent_path = fake("echo_args.sh");
  context.app.resource_dir = [dir = home.root()]() -> Result<fs::path> { return dir; };
  Dispatcher dispatcher(context);
  std::thread other([&] {
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(shown(dispatcher.call("call_upia", json{{"action", "remove"}}).response),
                shown(ok(R"("/remove\n\nTrelmora 2\n\n")")));
    }
  });
  // Expectations, not assertions: an early return would destroy a thread that is still joinable
  // and terminate the program.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(shown(dispatcher.call("call_upia", json{{"action", "list"}}).response),
              shown(ok(R"("/list\n\nall\n\n")")));
  }
  other.join();
}

// The agent outlives the 5-second deadline: the call answers TIMED_OUT and the agent runs on.
TEST(CallUpia, SlowAgentTimesOutAndIsNotStopped) {
  TempHome home;
  const fs::path pid_file = home.root() / "agent.pid";
  setenv("FAKE_AGENT_PID_FILE", pid_file.c_str(), 1);
  Context context;
  context.upia_agent_path = fake("sleeper.sh");
  context.app.resource_dir = [dir = home.root()]() -> Result<fs::path> { return dir; };
  Dispatcher dispatcher(context);

  const auto started = std::chrono::steady_clock::now();
  const Call call = dispatcher.call("call_upia", json{{"action", "list"}});
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(shown(call.response), shown(error("TIMED_OUT")));
  // The lower bound sits 100 ms under the 5-second deadline to allow for timer slack; steady_clock
  // ignores changes to the wall clock.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));

  const auto pid_text = read_file(pid_file);
  ASSERT_TRUE(pid_text.has_value());
  const pid_t pid = std::stoi(*pid_text);
  // Signal 0 delivers nothing and merely reports whether the process exists.
  EXPECT_EQ(kill(pid, 0), 0) << "the agent was stopped";
  // The call leaves the agent running, so the test has to end it itself.
  kill(pid, SIGKILL);
}

}  // namespace
}  // namespace trelmora::commands::testing
