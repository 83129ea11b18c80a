/*
 * Supports replacing a program's folder on disk: it makes a uniquely named folder, flushes a whole
 * tree to disk, and swaps two folders by renaming. Flushing the new tree before the swap keeps the
 * program's path from pointing at contents not yet written. The swap returns where the old folder
 * ended up, so the caller can deal with it.
 */
#include "platform/program_update.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "base/result.hpp"
#include "platform/os_error.hpp"

namespace trelmora::platform {
namespace {

// Best effort: it runs after the renames are done, so a failure here does not undo or fail the
// exchange.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// O_NOFOLLOW makes the open fail on a symlink, so a link is never followed out of the tree.
Result<void> sync_path(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | flags);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  const int synced = ::fsync(fd);
  // Saved now, since close may change errno.
  const int error = errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(os_error_text(error));
  return {};
}

}  // namespace

Result<std::filesystem::path> make_unique_folder(const std::filesystem::path& parent,
                                                 const std::string& prefix) {
  // mkdtemp writes the chosen name over the six X characters, so it needs this writable copy.
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(os_error_text(errno));
  return std::filesystem::path(pattern);
}

Result<void> sync_folder_tree(const std::filesystem::path& folder) {
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    // The link itself is examined, not its target; symlinks and special files match neither branch
    // and are passed over.
    const auto type = it->symlink_status(error).type();
    if (error) break;
    if (type == std::filesystem::file_type::regular) {
      if (auto synced = sync_path(it->path(), 0); !synced) return synced;
    } else if (type == std::filesystem::file_type::directory) {
      if (auto synced = sync_path(it->path(), O_DIRECTORY); !synced) return synced;
    }
  }
  if (error) return std::unexpected(os_error_text(error.value()));
  // The iterator does not yield the top folder itself, so its entries are flushed here, last.
  return sync_path(folder, O_DIRECTORY);
}

Result<std::filesystem::path> exchange_folders(const std::filesystem::path& current,
                                               const std::filesystem::path& replacement) {
  if (::renameat2(AT_FDCWD, current.c_str(), AT_FDCWD, replacement.c_str(), RENAME_EXCHANGE) == 0) {
    sync_folder(current.parent_path());
    return replacement;
  }
  // Only these two codes mean that the exchange is unsupported; others, such as EACCES, are final.
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(os_error_text(errno));
  // No exchange on this file system: two renames, undone when the second fails.
  std::filesystem::path old = replacement;
  old += ".old";
  if (::rename(current.c_str(), old.c_str()) != 0) return std::unexpected(os_error_text(errno));
  if (::rename(replacement.c_str(), current.c_str()) != 0) {
    // Keeps the second rename's error, which the rollback could overwrite.
    const int error = errno;
    ::rename(old.c_str(), current.c_str());
    return std::unexpected(os_error_text(error));
  }
  sync_folder(current.parent_path());
  return old;
}

Result<void> start_passive_installer(const std::filesystem::path&) {
  return std::unexpected(os_error_text(ENOSYS));
}

}  // namespace trelmora::platform
