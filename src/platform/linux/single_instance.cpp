/*
 * Lets one instance per user and identifier run, and passes a later launch's arguments and folder
 * to it. An exclusive file lock decides who is first; the winner then owns a Unix socket beside
 * the lock file. A later launch finds the lock taken, sends its data through the socket, waits
 * briefly for a one-byte answer and gets null back. The winner must call listen to start the
 * thread that answers and runs the callback.
 */
#include "platform/single_instance.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/result.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace trelmora::platform {

namespace {

namespace fs = std::filesystem;

// The most a second launch may send: its arguments and folder, NUL-separated.
constexpr std::size_t kMaxNotice = 64 * 1024;

fs::path runtime_folder() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && dir[0] == '/') {
    return dir;
  }
  if (const char* dir = std::getenv("XDG_CACHE_HOME"); dir != nullptr && dir[0] == '/') {
    return dir;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return fs::path(home) / ".cache";
  }
  return "/tmp";
}

// The user id keeps users apart where the folder is shared, as /tmp is: "app" for user 1000 gives
// "app-1000".
std::string base_name(std::string_view identifier) {
  return std::string(identifier) + "-" + std::to_string(::getuid());
}

bool fill_address(sockaddr_un& address, const fs::path& path) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // Equal length is refused too, so one zero byte from the memset stays behind the path as its
  // terminator.
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size());
  return true;
}

// The folder goes first, even if empty, and each part ends in NUL: folder "/a" with argument "x"
// gives "/a", NUL, "x", NUL.
std::string encode(const SecondLaunch& launch) {
  std::string out = launch.cwd;
  out.push_back('\0');
  for (const auto& arg : launch.args) {
    out.append(arg);
    out.push_back('\0');
  }
  return out;
}

SecondLaunch decode(std::string_view data) {
  SecondLaunch launch;
  bool first = true;
  while (!data.empty()) {
    auto end = data.find('\0');
    std::string part(data.substr(0, end));
    if (first) {
      launch.cwd = std::move(part);
      first = false;
    } else {
      launch.args.push_back(std::move(part));
    }
    // A last part without its NUL, as in a message cut to kMaxNotice, is still kept.
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  return launch;
}

// Tells the running instance; it may still be setting up its socket, so try for a while.
void notify_running(const fs::path& socket_path, const SecondLaunch& launch) {
  sockaddr_un address;
  if (!fill_address(address, socket_path)) return;
  std::string message = encode(launch);
  if (message.size() > kMaxNotice) message.resize(kMaxNotice);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      std::size_t sent = 0;
      while (sent < message.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end this
        // process.
        ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
      // The shutdown above marks the end of the message, so serve stops reading at once instead of
      // waiting out its timeout. The answer is awaited for at most 2 seconds and its value is
      // ignored.
      char ack;
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, 2000) > 0) (void)::recv(fd, &ack, 1, 0);
      ::close(fd);
      return;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

// Owns the descriptors, the socket file and the listener thread; -1 and an empty path mean not
// acquired, so a half-built object can be destroyed.
struct InstanceLock::Impl {
  int lock_fd = -1;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  fs::path socket_path;
  std::thread listener;

  // The thread is stopped first, since it uses the descriptors closed below. It also runs the
  // callback, so the lock must not be destroyed from within that callback, and a slow callback
  // delays this join.
  ~Impl() {
    if (listener.joinable()) {
      char stop = 1;
      (void)::write(wake[1], &stop, 1);
      listener.join();
    }
    for (int fd : {listen_fd, wake[0], wake[1]}) {
      if (fd >= 0) ::close(fd);
    }
    // The socket file goes while the lock is still held; after the release, a new instance might
    // already have put its own socket there.
    if (!socket_path.empty()) ::unlink(socket_path.c_str());
    if (lock_fd >= 0) ::close(lock_fd);
  }

  void serve(const std::function<void(SecondLaunch)>& on_launch) {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the socket, so a stop request wins over waiting clients.
      if (fds[1].revents != 0) return;
      int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Only this user's processes reach the socket (its folder is theirs, the socket 0600);
      // still, a client that sends nothing is not waited for long.
      std::string data;
      char buffer[4096];
      for (;;) {
        pollfd one{client, POLLIN, 0};
        if (::poll(&one, 1, 1000) <= 0) break;
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        // Tested after the append, so data can reach 64 KiB plus 4096 bytes; a full notice of
        // exactly 64 KiB passes.
        if (data.size() > kMaxNotice) break;
      }
      // Answered before the callback runs, so the second process does not wait for the callback's
      // work.
      char ack = 1;
      (void)::send(client, &ack, 1, MSG_NOSIGNAL);
      ::close(client);
      on_launch(decode(data));
    }
  }
};

InstanceLock::InstanceLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceLock::~InstanceLock() = default;

void InstanceLock::listen(std::function<void(SecondLaunch)> on_launch) {
  Impl& impl = *impl_;
  // A repeated call is ignored and the first callback stays in use.
  if (impl.listener.joinable()) return;
  if (::pipe2(impl.wake, O_CLOEXEC) != 0) return;
  // The reference to impl stays valid because Impl lives on the heap and its destructor joins this
  // thread.
  impl.listener = std::thread([&impl, on_launch = std::move(on_launch)] { impl.serve(on_launch); });
}

Result<std::unique_ptr<InstanceLock>> acquire_instance(std::string_view identifier,
                                                       const SecondLaunch& launch) {
  const fs::path folder = runtime_folder();
  if (auto made = create_dir_all(folder); !made) return std::unexpected(made.error());
  const std::string name = base_name(identifier);
  const fs::path lock_path = folder / (name + ".lock");
  const fs::path socket_path = folder / (name + ".sock");

  auto impl = std::make_unique<InstanceLock::Impl>();
  impl->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (impl->lock_fd < 0) return std::unexpected(os_error_text(errno));
  // The kernel drops the lock when the process ends, even in a crash, so a leftover lock file
  // blocks nobody. O_CLOEXEC above keeps programs started from here from holding it on.
  if (::flock(impl->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(os_error_text(errno));
    notify_running(socket_path, launch);
    // Null without an error means that another instance holds the lock, whether or not the notice
    // reached it.
    return nullptr;
  }

  // The running instance: a fresh socket (a stale one from a crash is replaced).
  ::unlink(socket_path.c_str());
  sockaddr_un address;
  if (!fill_address(address, socket_path)) return std::unexpected("socket path too long");
  impl->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0) return std::unexpected(os_error_text(errno));
  // The mask leaves just read and write for the owner: 0777 without 0177 is 0600. It applies to
  // the whole process, so it is set for the bind alone.
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(old_mask);
  // From here on the kernel queues connections, so a second launch can connect before
  // InstanceLock::listen starts the thread.
  if (bound != 0 || ::listen(impl->listen_fd, 8) != 0) return std::unexpected(os_error_text(errno));
  impl->socket_path = socket_path;
  return std::make_unique<InstanceLock>(std::move(impl));
}

}  // namespace trelmora::platform
