#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "base/result.hpp"
#include "platform/os_error.hpp"

namespace trelmora::platform {

namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> failure(int code) {
  return std::unexpected(os_error_text(code));
}

// The text for a file of this kind, or nothing for a regular file.
std::optional<std::string> kind_error(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return os_error_text(EISDIR);
  if (S_ISFIFO(mode)) return "Is a named pipe, not a regular file";
  if (S_ISCHR(mode)) return "Is a character device, not a regular file";
  if (S_ISBLK(mode)) return "Is a block device, not a regular file";
  if (S_ISSOCK(mode)) return "Is a socket, not a regular file";
  return "Not a regular file";
}

bool is_dir(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives 0 or the errno of the failure.
int make_dirs(const fs::path& path) {
  if (path.empty()) return 0;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int err = errno;
  if (err == ENOENT) {
    const fs::path parent = path.parent_path();
    if (parent == path) return err;
    if (int e = make_dirs(parent); e != 0) return e;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    err = errno;
  }
  return is_dir(path) ? 0 : err;
}

int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// A name for the temporary file beside `target` that no other replacement in this process uses at
// the same time; other processes have other ids.
fs::path temp_path_for(const fs::path& target) {
  static std::atomic<unsigned long> next{0};
  return target.parent_path() /
         ("." + target.filename().string() + "." + std::to_string(::getpid()) + "-" +
          std::to_string(next++) + ".tmp");
}

// The writer process named in a temporary file's name ".{target}.{pid}-{n}.tmp", or 0 when the
// name is not one of ours for `target`.
pid_t temp_owner(std::string_view name, std::string_view target) {
  if (!name.starts_with(".") || !name.ends_with(".tmp")) return 0;
  name.remove_prefix(1);
  name.remove_suffix(4);
  if (!name.starts_with(target) || name.size() <= target.size() || name[target.size()] != '.') {
    return 0;
  }
  name.remove_prefix(target.size() + 1);
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return 0;
  auto digits = [](std::string_view text) {
    return text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1)) || dash > 9) return 0;
  return static_cast<pid_t>(std::stol(std::string(name.substr(0, dash))));
}

// The folder stream over the descriptor `dir`, which it takes: on failure `dir` is closed and errno
// tells why.
DIR* folder_stream(int dir) {
  DIR* stream = ::fdopendir(dir);
  if (stream == nullptr) {
    const int e = errno;
    ::close(dir);
    errno = e;
  }
  return stream;
}

// Calls `visit` with each name of the folder stream but "." and ".."; stops at the first non-zero
// answer of `visit` and gives it, or the errno of a failed read, or 0.
template <class Visit>
int each_name(DIR* stream, Visit visit) {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) return errno;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (int e = visit(entry->d_name); e != 0) return e;
  }
}

// Removes the temporary files that replacements of `target` left behind when their process ended
// before it could remove them (killed during a write). Files of a process that still runs, this one
// included, may be under way and stay.
void remove_stale_temps(const fs::path& target) {
  const fs::path folder = target.parent_path();
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  DIR* stream = folder_stream(dir);
  if (stream == nullptr) return;
  const std::string target_name = target.filename().string();
  const pid_t self = ::getpid();
  each_name(stream, [&](const char* name) {
    const pid_t owner = temp_owner(name, target_name);
    if (owner <= 0 || owner == self) return 0;
    if (::kill(owner, 0) == 0 || errno == EPERM) return 0;  // that process exists
    ::unlinkat(dir, name, 0);
    return 0;
  });
  ::closedir(stream);
}

// Closes a descriptor at the end of a scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Empties the folder open as `dir` (the descriptor is consumed) without following links.
// Gives 0 or the errno of the first failure.
int empty_folder(int dir) {
  DIR* stream = folder_stream(dir);
  if (stream == nullptr) return errno;
  const int result = each_name(stream, [dir](const char* name) {
    if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) return 0;
    if (errno != EISDIR && errno != EPERM) return errno;
    // A folder (or what became one): open it without following a link and empty it first.
    const int child = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) return errno;
    if (int e = empty_folder(child); e != 0) return e;
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 ? 0 : errno;
  });
  ::closedir(stream);
  return result;
}

}  // namespace

bool path_exists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> not_a_regular_file(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return kind_error(st.st_mode);
  if (errno == ELOOP) return os_error_text(ELOOP);
  return std::nullopt;
}

Result<std::vector<DirEntry>> list_directory(const fs::path& path) {
  const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return failure(errno);
  DIR* stream = folder_stream(dir);
  if (stream == nullptr) return failure(errno);
  std::vector<DirEntry> entries;
  const int error = each_name(stream, [&](const char* name) {
    DirEntry out;
    out.name = name;
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      out.is_symlink = S_ISLNK(st.st_mode);
      if (out.is_symlink && ::fstatat(dir, name, &st, 0) != 0) st.st_mode = 0;
      out.is_directory = S_ISDIR(st.st_mode);
      out.is_file = S_ISREG(st.st_mode);
    }
    entries.push_back(std::move(out));
    return 0;
  });
  ::closedir(stream);
  if (error != 0) return failure(error);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Result<fs::path> current_dir() {
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  if (ec) return failure(ec.value());
  return dir;
}

Result<std::FILE*> open_for_reading(const fs::path& path) {
  // The kind is checked before the open (a device is not even opened) and again on what was
  // opened, in case the path changed in between; the open itself does not wait for a writer.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return failure(errno);
  if (auto wrong = kind_error(st.st_mode)) return std::unexpected(std::move(*wrong));
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return failure(e);
  }
  if (auto wrong = kind_error(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::move(*wrong));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int e = errno;
    ::close(fd);
    return failure(e);
  }
  return file;
}

Result<std::vector<std::uint8_t>> read_whole_file(const fs::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return failure(errno);
  struct stat st;
  if (::fstat(file.fd, &st) != 0) return failure(errno);
  if (S_ISDIR(st.st_mode)) return failure(EISDIR);
  // Reads of regular files ignore O_NONBLOCK; a pipe without a writer ends at once.
  std::vector<std::uint8_t> bytes;
  std::size_t filled = 0;
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    // The size the file has now; what it gains or loses meanwhile is read below or cut off.
    bytes.resize(static_cast<std::size_t>(st.st_size));
    while (filled < bytes.size()) {
      const ssize_t n = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failure(errno);
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
  }
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;  // an empty pipe
    if (n < 0) return failure(errno);
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

Result<void> create_dir(const fs::path& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return failure(errno);
  return {};
}

Result<void> create_dir_all(const fs::path& path) {
  if (int e = make_dirs(path); e != 0) return failure(e);
  return {};
}

Result<void> replace_file(const fs::path& path, std::string_view bytes) {
  if (path.empty() || !path.has_filename()) return failure(ENOENT);

  // A symbolic link keeps pointing at its file: the file it points at is the one replaced.
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::canonical(path, ec);
    if (!ec) target = resolved;
  }
  const fs::path temp = temp_path_for(target);

  remove_stale_temps(target);
  ::unlink(temp.c_str());  // left over by a crash of an earlier process with this id
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return failure(errno);
  auto fail = [&](int code) {
    ::close(fd);
    ::unlink(temp.c_str());
    return failure(code);
  };
  // A replaced file keeps its permissions.
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
  if (int e = write_all(fd, bytes); e != 0) return fail(e);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return failure(e);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return failure(e);
  }
  // Make the rename itself durable; the file is complete either way.
  if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<void> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return failure(errno);
  return {};
}

Result<void> remove_path(const fs::path& path, bool recursive) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return failure(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return failure(errno);
    return {};
  }
  if (recursive) {
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return failure(errno);
    if (int e = empty_folder(dir); e != 0) return failure(e);
  }
  if (::rmdir(path.c_str()) != 0) return failure(errno);
  return {};
}

Result<void> rename_path(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return failure(errno);
  return {};
}

}  // namespace trelmora::platform
