#include "platform/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/known_folders.hpp"

namespace trelmora::platform {

namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> failure(int code) {
  return std::unexpected(os_error_text(code));
}

// Closes a descriptor at the end of a scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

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

// Empties the folder open as `dir` (the descriptor is consumed) without following links.
// Gives 0 or the errno of the first failure.
int empty_folder(int dir) {
  DIR* stream = ::fdopendir(dir);
  if (stream == nullptr) {
    const int e = errno;
    ::close(dir);
    return e;
  }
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

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const fs::path& path) {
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

std::expected<std::vector<DirEntry>, std::string> list_directory(const fs::path& path) {
  const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return failure(errno);
  DIR* stream = ::fdopendir(dir);
  if (stream == nullptr) {
    const int e = errno;
    ::close(dir);
    return failure(e);
  }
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

std::expected<void, std::string> create_dir(const fs::path& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return failure(errno);
  return {};
}

std::expected<void, std::string> remove_path(const fs::path& path, bool recursive) {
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

std::expected<void, std::string> rename_path(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return failure(errno);
  return {};
}

std::expected<fs::path, std::string> current_dir() {
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  if (ec) return failure(ec.value());
  return dir;
}

}  // namespace trelmora::platform
