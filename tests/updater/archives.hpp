// Writes small tar.gz archives with exactly the entries a test names (also hostile ones).
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace trelmora::test_support {

// `content` is used for files and symbolic links only; a folder or a fifo ignores it. `mode`
// applies to every kind.
struct ArchiveEntry {
  std::string name;
  std::string content;  // the file's bytes, or a symbolic link's target
  int mode = 0644;
  enum class Kind { File, Folder, Symlink, Fifo } kind = Kind::File;
};

// The format and the gzip filter are chosen before the file is opened, as libarchive requires.
// Entries are written in the order given, and their names are passed on without any check or
// clean-up here.
inline void write_archive(const std::filesystem::path& path,
                          const std::vector<ArchiveEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a));
  }
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    switch (e.kind) {
      case ArchiveEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size goes into the header, ahead of the data, so it must be set before the header is
        // written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Kind::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case ArchiveEntry::Kind::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_entry_set_perm(entry, e.mode);
    archive_write_header(a, entry);
    // Only regular files have a body; a link's target already went into its header.
    if (e.kind == ArchiveEntry::Kind::File)
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and the rest of the compressed data.
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace trelmora::test_support
