// File and folder operations of the page's file-system service.
//
// Errors are the operating system's message "{message} (os error {code})" (see os_error_text).
// Every call works on the path as given; the caller decides whether it may.
// Linux: POSIX calls. Windows: the same contracts on top of the Win32 file API.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace trelmora::platform {

// The whole content of the file `path`. A folder gives "Is a directory"; a pipe without a writer
// reads as empty instead of waiting for one.
std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(
    const std::filesystem::path& path);

struct DirEntry {
  std::string name;  // the name's bytes as the file system holds them (not necessarily UTF-8)
  bool is_directory = false;  // symbolic links followed
  bool is_file = false;       // symbolic links followed
  bool is_symlink = false;
};

// The entries of the folder `path` without "." and "..", in byte order of their names. A link
// whose target is missing is neither a folder nor a file.
std::expected<std::vector<DirEntry>, std::string> list_directory(const std::filesystem::path& path);

// Creates the one folder `path`; its parent must exist, and an existing entry is an error
// ("File exists").
std::expected<void, std::string> create_dir(const std::filesystem::path& path);

// Removes `path`: a file or symbolic link (the link itself), or a folder. Without `recursive` a
// folder must be empty ("Directory not empty"). With it, everything inside goes first; links
// inside are removed themselves and never followed, also when the tree changes meanwhile. On a
// failure part of the tree may be gone.
std::expected<void, std::string> remove_path(const std::filesystem::path& path, bool recursive);

// Gives the entry `from` (a symbolic link itself, not what it points at) the name `to` in one
// step: an existing file or link at `to` is replaced, and so is an empty folder when `from` is a
// folder. Both must be on the same file system.
std::expected<void, std::string> rename_path(const std::filesystem::path& from,
                                             const std::filesystem::path& to);

// The process's working folder.
std::expected<std::filesystem::path, std::string> current_dir();

}  // namespace trelmora::platform
