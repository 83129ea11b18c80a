// The process service's restart, run in a child process: the restarted image is this test program
// again, which (seeing the probe variables) reports what it inherited and ends.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "framework/services/process/process.hpp"
#include "services/harness.hpp"

namespace {

using trelmora::test_support::read_bytes;
using trelmora::test_support::ServiceHarness;
using trelmora::test_support::shown;

// Runs before main in the restarted image: writes its pid, its arguments, whether the probe
// descriptor was inherited and whether the lock is free, then ends.
const bool kProbeRan = [] {
  const char* report = std::getenv("TRELMORA_RESTART_PROBE");
  if (report == nullptr) return false;
  std::string args;
  {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    for (std::string arg; std::getline(in, arg, '\0');) args += "[" + arg + "]";
  }
  const int fd = std::atoi(std::getenv("TRELMORA_PROBE_FD"));
  const bool inherited = ::fcntl(fd, F_GETFD) != -1;
  const int lock = ::open(std::getenv("TRELMORA_PROBE_LOCK"), O_RDWR | O_CLOEXEC);
  const bool lock_free = lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0;
  std::ofstream(report) << ::getpid() << " " << args << " inherited=" << inherited
                        << " lock_free=" << lock_free;
  std::_Exit(0);
}();

TEST(ProcessService, RestartStartsTheSameProgramAgainWithoutItsDescriptors) {
  ServiceHarness h;
  const std::string report = (h.home.root() / "report").string();
  const std::string lock_file = (h.home.root() / "instance.lock").string();
  h.env.argv = {"test_services", "--first arg", ""};
  trelmora::services::register_process(h.registry, h.env);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // What the running program holds: a listening socket and the single-instance lock, both
    // inheritable.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    const int lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT, 0600);
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) std::_Exit(3);
    ::setenv("TRELMORA_RESTART_PROBE", report.c_str(), 1);
    ::setenv("TRELMORA_PROBE_FD", std::to_string(listener).c_str(), 1);
    ::setenv("TRELMORA_PROBE_LOCK", lock_file.c_str(), 1);
    const std::string answer = shown(h.call("plugin:process|restart"));
    std::ofstream(report) << "returned: " << answer;
    std::_Exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << read_bytes(report);
  EXPECT_EQ(read_bytes(report),
            std::to_string(child) + " [test_services][--first arg][] inherited=0 lock_free=1");
}

TEST(ProcessService, AProgramThatCannotStartAgainAnswersTheError) {
  ServiceHarness h;
  trelmora::services::register_process(h.registry, h.env);  // no arguments known
  EXPECT_EQ(shown(h.call("plugin:process|restart")), "error: the program's arguments are unknown");
  EXPECT_EQ(shown(h.call("plugin:process|exit")), "error: Command plugin:process|exit not found");
}

}  // namespace
