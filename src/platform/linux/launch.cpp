#include "platform/launch.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "platform/descriptors.hpp"
#include "platform/os_error.hpp"

extern char** environ;

namespace trelmora::platform {

namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> failure(int code) {
  return std::unexpected(os_error_text(code));
}

// Marks every descriptor from 3 up close-on-exec, in a child between fork and exec: close_range
// where the kernel has it, else each descriptor below the hard limit (async-signal-safe).
void close_descriptors_from_3_at_exec() {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  rlimit limit{};
  const int last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max < 1U << 20
                       ? static_cast<int>(limit.rlim_max)
                       : 1 << 20;
  for (int fd = 3; fd < last; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// Marks every descriptor from 3 up close-on-exec: close_range where the kernel has it, else each
// open descriptor listed in /proc/self/fd.
void mark_descriptors_close_on_exec() {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  std::error_code ec;
  std::vector<int> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    if (fd > 2) fds.push_back(fd);
  }
  for (int fd : fds) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// The names set by set_own_environment.
std::vector<std::string>& own_names() {
  static std::vector<std::string> names;
  return names;
}

// The environment without the program's own variables: the one it was started with.
std::vector<char*> user_environment() {
  std::vector<char*> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const bool own = std::any_of(own_names().begin(), own_names().end(), [&](const auto& name) {
      return text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=';
    });
    if (!own) out.push_back(*entry);
  }
  out.push_back(nullptr);
  return out;
}

fs::path resolve_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

}  // namespace

void set_own_environment(const char* name, const char* value) {
  if (std::getenv(name) != nullptr) return;
  ::setenv(name, value, 1);
  own_names().emplace_back(name);
}

Result<void> open_with_default_handler(std::string_view target) {
  if (target.find('\0') != std::string_view::npos) return failure(EINVAL);
  const std::string program(kDefaultHandler);
  const std::string argument(target);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  std::vector<char*> environment = user_environment();

  // The child tells a failed exec through this pipe, which the exec itself closes.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return failure(errno);
  // No signal handler of this program may run in the child; it unblocks every signal before the
  // exec.
  sigset_t none, all, previous;
  sigemptyset(&none);
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child: only async-signal-safe calls from here to the exec.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, nullptr);
    ::sigaction(SIGCHLD, &default_action, nullptr);
    ::setsid();
    restore_descriptor_limit();
    close_descriptors_from_3_at_exec();
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvpe(program.c_str(), argv, environment.data());
    const int e = errno;
    [[maybe_unused]] auto written = ::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  const int fork_error = pid < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return failure(fork_error);
  }
  int exec_error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return failure(exec_error);
  }

  // The handler usually hands over to the application and ends; whenever it ends, reap it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

Result<fs::path> executable_path() {
  static const fs::path exe = resolve_executable();
  if (exe.empty()) return failure(ENOENT);
  return exe;
}

Result<void> restart_self(const fs::path& executable, const std::vector<std::string>& argv) {
  if (argv.empty()) return failure(EINVAL);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  std::vector<char*> environment = user_environment();
  std::fflush(nullptr);
  mark_descriptors_close_on_exec();
  sigset_t none, previous;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, &previous);
  restore_descriptor_limit();
  ::execve(executable.c_str(), args.data(), environment.data());
  const int e = errno;
  raise_descriptor_limit();
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return failure(e);
}

}  // namespace trelmora::platform
