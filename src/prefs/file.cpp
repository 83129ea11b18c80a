// prefs.json: path, load, write, delete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>

#include "platform/known_folders.hpp"
#include "prefs/prefs.hpp"

namespace trelmora::prefs {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSaved = "Preferences saved successfully.";
constexpr const char* kDeleted = "Preferences file deleted successfully.";
constexpr const char* kMissing = "Preferences file does not exist.";

std::shared_mutex& file_lock() {
  static std::shared_mutex lock;
  return lock;
}

std::string os_error(int code) {
  return platform::os_error_text(code);
}

// The file exists when its metadata can be read, links followed.
bool file_exists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `path` and every missing folder above it; existing folders are no error. Gives 0 or
// the errno of the failure.
int create_dir_all(const fs::path& path) {
  if (path.empty()) return 0;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int err = errno;
  if (err == ENOENT) {
    const fs::path parent = path.parent_path();
    if (parent == path) return err;
    if (int e = create_dir_all(parent); e != 0) return e;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    err = errno;
  }
  return is_dir(path) ? 0 : err;
}

// Called with the lock held (shared or exclusive).
std::expected<Prefs, std::string> read_file(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return std::unexpected(os_error(errno));
  auto prefs = prefs_from_reader(file);
  if (!prefs) return std::unexpected(std::move(prefs.error().text));
  return std::move(*prefs);
}

int write_all(int fd, const std::string& bytes) {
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

// Called with the exclusive lock held. The bytes go to a temporary file beside the destination,
// which is flushed to the disk and then renamed over it.
TextResult write_locked(const fs::path& path, const Prefs& prefs) {
  if (path.has_parent_path()) {
    if (int e = create_dir_all(path.parent_path()); e != 0) return std::unexpected(os_error(e));
  }
  // The empty path (no config folder) names no file that could be created.
  if (path.empty() || !path.has_filename()) return std::unexpected(os_error(ENOENT));

  // A symbolic link keeps pointing at its file: the file it points at is the one replaced.
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::canonical(path, ec);
    if (!ec) target = resolved;
  }
  const fs::path temp = target.parent_path() / ("." + target.filename().string() + "." +
                                                std::to_string(::getpid()) + ".tmp");

  std::string bytes;
  bytes.reserve(1024);
  prefs_to_file_json(prefs, bytes);

  ::unlink(temp.c_str());  // left over by a crash of an earlier process with this id
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error(errno));
  auto fail = [&](int code) -> TextResult {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(os_error(code));
  };
  // A replaced file keeps its permissions.
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
  if (int e = write_all(fd, bytes); e != 0) return fail(e);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error(e));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error(e));
  }
  // Make the rename itself durable; the file is complete either way.
  if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return kSaved;
}

}  // namespace

fs::path prefs_file_path() {
  auto dir = platform::known_folder(platform::KnownFolder::RoamingAppData);
  if (!dir) {
    std::fputs("Failed to get config dir\n", stderr);
    return {};
  }
  return *dir / "Quillmere" / "Trelmora" / "Config" / "prefs.json";
}

std::expected<Prefs, std::string> load_prefs() {
  {
    const fs::path path = prefs_file_path();
    std::shared_lock lock(file_lock());
    if (file_exists(path)) return read_file(path);
  }
  // No file: write the defaults, as write_prefs_file does, unless a writer has created the file
  // meanwhile, which is then read instead of being overwritten.
  const fs::path path = prefs_file_path();
  std::unique_lock lock(file_lock());
  if (file_exists(path)) return read_file(path);
  Prefs defaults = default_prefs();
  if (auto written = write_locked(path, defaults); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return defaults;
}

TextResult write_prefs_file(const Prefs& prefs) {
  const fs::path path = prefs_file_path();
  std::unique_lock lock(file_lock());
  return write_locked(path, prefs);
}

TextResult delete_prefs_file() {
  const fs::path path = prefs_file_path();
  std::unique_lock lock(file_lock());
  if (!file_exists(path)) return std::unexpected(kMissing);
  if (::unlink(path.c_str()) != 0) return std::unexpected(os_error(errno));
  return kDeleted;
}

}  // namespace trelmora::prefs
