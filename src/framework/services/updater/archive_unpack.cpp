/*
 * Streams a compressed tar archive onto the disk with libarchive, one entry at a time, without
 * holding whole files in memory. One handle reads and another writes; each entry's header is
 * checked and rewritten to lie below the target folder before the writer sees it, then its data
 * blocks are copied across. The first failure ends the work, and both handles are released by
 * their owners on every way out.
 */
#include "framework/services/updater/archive_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "base/result.hpp"

namespace trelmora::updater {
namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Copies the message, because the text belongs to a handle that is freed when the caller returns.
std::unexpected<std::string> library_failure(archive* a) {
  const char* text = archive_error_string(a);
  return std::unexpected(std::string("the update archive cannot be unpacked: ") +
                         (text ? text : "unknown error"));
}

// The entry's path below the target folder, or an error when it could leave it.
Result<std::filesystem::path> inner_path(const char* name) {
  if (!name || !*name) return std::unexpected("the update archive holds an entry without a name");
  const std::filesystem::path path(name);
  if (path.is_absolute()) {
    return std::unexpected(std::string("the update archive holds an absolute path: ") + name);
  }
  std::filesystem::path clean;
  for (const auto& part : path) {
    if (part == "..") {
      return std::unexpected(
          std::string("the update archive holds a path that leaves its folder: ") + name);
    }
    // "./a//b/" comes out as "a/b"; "./" leaves nothing, which stands for the target folder
    // itself.
    if (part == "." || part.empty()) continue;
    clean /= part;
  }
  return clean;
}

}  // namespace

Result<void> unpack_archive(const std::filesystem::path& archive_path,
                            const std::filesystem::path& into) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return std::unexpected("the archive library cannot start");
  archive_read_support_format_tar(in.get());
  archive_read_support_filter_gzip(in.get());
  archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                     ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
    return library_failure(in.get());
  }
  bool any = false;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(in.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // Warnings count as failures too, since they are not ARCHIVE_OK.
    if (status != ARCHIVE_OK) return library_failure(in.get());
    auto inner = inner_path(archive_entry_pathname(entry));
    if (!inner) return std::unexpected(inner.error());
    if (inner->empty()) continue;  // "./" itself
    const auto type = archive_entry_filetype(entry);
    // A hard link is recorded beside the entry type, not in it, so it needs its own test.
    if ((type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) ||
        archive_entry_hardlink(entry) != nullptr) {
      return std::unexpected(
          "the update archive holds an entry that is not a file, a folder or "
          "a symbolic link: " +
          inner->string());
    }
    // Octal 06000 is set-user-id (04000) plus set-group-id (02000): 04755 becomes 0755.
    archive_entry_set_mode(entry, archive_entry_mode(entry) & ~mode_t{06000});
    archive_entry_set_pathname(entry, (into / *inner).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return library_failure(out.get());
    if (type == AE_IFREG && archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int read = archive_read_data_block(in.get(), &block, &size, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read != ARCHIVE_OK) return library_failure(in.get());
        // Each block carries its offset, so gaps in a sparse file stay in place.
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
          return library_failure(out.get());
        }
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return library_failure(out.get());
    any = true;
  }
  // Folder modes and times are applied on closing, so the result matters; the deleter would drop
  // it.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return library_failure(out.get());
  // An archive with only "./" ends here as well, as that entry is skipped before the flag is set.
  if (!any) return std::unexpected("the update archive is empty");
  return {};
}

}  // namespace trelmora::updater
