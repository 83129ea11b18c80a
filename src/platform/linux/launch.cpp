#include "platform/launch.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/known_folders.hpp"

extern char** environ;

namespace trelmora::platform {

namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> failure(int code) {
  return std::unexpected(os_error_text(code));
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

fs::path resolve_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

}  // namespace

std::expected<void, std::string> open_with_default_handler(std::string_view target) {
  if (target.find('\0') != std::string_view::npos) return failure(EINVAL);
  const std::string program(kDefaultHandler);
  const std::string argument(target);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int result = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (result != 0) return failure(result);

  // The handler usually hands over to the application and ends; whenever it ends, reap it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::expected<fs::path, std::string> executable_path() {
  static const fs::path exe = resolve_executable();
  if (exe.empty()) return failure(ENOENT);
  return exe;
}

std::expected<void, std::string> restart_self(const fs::path& executable,
                                              const std::vector<std::string>& argv) {
  if (argv.empty()) return failure(EINVAL);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  std::fflush(nullptr);
  mark_descriptors_close_on_exec();
  sigset_t none, previous;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, &previous);
  ::execv(executable.c_str(), args.data());
  const int e = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return failure(e);
}

}  // namespace trelmora::platform
