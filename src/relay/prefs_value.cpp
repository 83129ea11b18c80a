#include "relay/prefs_value.hpp"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <string>

#include "prefs/prefs.hpp"
#include "relay/output.hpp"

namespace trelmora::relay {
namespace {

// File times come from a clock that advances in ticks of a few milliseconds: a file whose last
// change is closer to its reading than this may change again without its times moving.
constexpr std::chrono::milliseconds TIMESTAMP_MARGIN{50};

struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

std::optional<FileStamp> stamp_of(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

std::chrono::nanoseconds since_epoch(const timespec& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Whether a file with `stamp`, read completely at `read_at`, can be known by its stamp alone.
bool settled(const FileStamp& stamp, const timespec& read_at) {
  const auto last_change = std::max(since_epoch(stamp.modified), since_epoch(stamp.changed));
  return since_epoch(read_at) - last_change > TIMESTAMP_MARGIN;
}

struct Cache {
  std::mutex mutex;
  std::string path;
  FileStamp stamp;
  std::shared_ptr<const nlohmann::json> value;  // null: nothing that can be reused
};

Cache& cache() {
  static Cache instance;
  return instance;
}

}  // namespace

std::shared_ptr<const nlohmann::json> load_prefs_value(std::string_view purpose) {
  const std::string path = prefs::prefs_file_location().string();
  const auto before = stamp_of(path);
  Cache& c = cache();
  if (before) {
    std::lock_guard lock(c.mutex);
    if (c.value && c.path == path && c.stamp == *before) return c.value;
  }

  auto loaded = prefs::load_prefs();
  if (!loaded) {
    err_line("Failed to load prefs for " + std::string(purpose) + ": " + loaded.error());
    return nullptr;
  }
  auto value = std::make_shared<const nlohmann::json>(prefs::prefs_to_value(*loaded));
  timespec read_at{};
  ::clock_gettime(CLOCK_REALTIME, &read_at);
  // Reusable only when the file did not change while it was read and cannot change unseen.
  const auto after = stamp_of(path);
  std::lock_guard lock(c.mutex);
  if (before && after && *before == *after && settled(*after, read_at)) {
    c.path = path;
    c.stamp = *after;
    c.value = value;
  } else {
    c.value = nullptr;
  }
  return value;
}

}  // namespace trelmora::relay
