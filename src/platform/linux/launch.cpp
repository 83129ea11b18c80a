#include "platform/launch.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <spawn.h>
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
  std::vector<char*> environment = user_environment();
  const int result =
      ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environment.data());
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

  std::vector<char*> environment = user_environment();
  std::fflush(nullptr);
  mark_descriptors_close_on_exec();
  sigset_t none, previous;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, &previous);
  ::execve(executable.c_str(), args.data(), environment.data());
  const int e = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return failure(e);
}

}  // namespace trelmora::platform
