// Files and folders of the local file system: what stands at a path, reading, writing, removing
// and renaming.
//
// Every call works on the path as given; the caller decides whether it may. Errors are the
// operating system's message "{message} (os error {code})" (see os_error_text in
// os_error.hpp). Safe to call from any thread.
//
// Linux: POSIX calls with errno codes. Windows: the same contracts on top of the Win32 file API.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace trelmora::platform {

// ---- What stands at a path

// Whether the metadata of `path` can be read, symbolic links followed. Any failure (no such file,
// a dangling link, no permission to search a folder above it) counts as absence.
bool path_exists(const std::filesystem::path& path);

// The error text when something other than a regular file stands at `path`, symbolic links
// followed: a folder ("Is a directory (os error 21)"), a named pipe, a device or a socket ("Is a
// named pipe, not a regular file", "Is a character device, ...", "Is a block device, ...", "Is a
// socket, ..."), or a loop of symbolic links ("Too many levels of symbolic links (os error 40)").
// Nothing for a regular file, for a path where nothing stands and for a link that leads nowhere.
// Looks at metadata only: nothing is opened.
std::optional<std::string> not_a_regular_file(const std::filesystem::path& path);

struct DirEntry {
  std::string name;  // the name's bytes as the file system holds them (not necessarily UTF-8)
  bool is_directory = false;  // symbolic links followed
  bool is_file = false;       // symbolic links followed
  bool is_symlink = false;
};

// The entries of the folder `path` without "." and "..", in byte order of their names. A link
// whose target is missing is neither a folder nor a file.
Result<std::vector<DirEntry>> list_directory(const std::filesystem::path& path);

// The process's working folder.
Result<std::filesystem::path> current_dir();

// ---- Reading

// Opens the regular file `path` (symbolic links followed) for reading bytes, not inherited by
// child processes, other openers being free to read, write or delete it meanwhile. Anything else
// at `path` is the error of `not_a_regular_file`, given at once: a named pipe is never waited on
// and a device never opened. The caller closes the stream.
Result<std::FILE*> open_for_reading(const std::filesystem::path& path);

// The whole content of the file `path`. A folder gives "Is a directory"; a pipe without a writer
// reads as empty instead of waiting for one.
Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path);

// ---- Writing

// Creates the one folder `path`; its parent must exist, and an existing entry is an error
// ("File exists").
Result<void> create_dir(const std::filesystem::path& path);

// Creates the folder `path` and every missing folder above it. Folders that exist already are no
// error; the empty path is nothing to create.
Result<void> create_dir_all(const std::filesystem::path& path);

// Replaces the file `path` with `bytes` so that readers see either the old or the new content,
// never a part: the bytes go to a temporary file in the same folder, which is flushed to the disk
// and renamed over the destination; the folder is flushed after the rename. A replaced file keeps
// its permissions. When `path` is a symbolic link the file it points at is replaced and the link
// stays. On failure the temporary file is removed and the destination is left as it was. The
// folder must exist; the empty path and a path without a file name give "No such file or
// directory" without touching any folder. Before writing, the temporary files that replacements of
// the same file left behind when their process was killed are removed; those of processes that
// still run (this one included) are left alone.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

// ---- Removing and renaming

// Removes the file `path`; a symbolic link is removed itself, not the file it points at. A folder
// is not removed (an error).
Result<void> remove_file(const std::filesystem::path& path);

// Removes `path`: a file or symbolic link (the link itself), or a folder. Without `recursive` a
// folder must be empty ("Directory not empty"). With it, everything inside goes first; links
// inside are removed themselves and never followed, also when the tree changes meanwhile. On a
// failure part of the tree may be gone.
Result<void> remove_path(const std::filesystem::path& path, bool recursive);

// Gives the entry `from` (a symbolic link itself, not what it points at) the name `to` in one
// step: an existing file or link at `to` is replaced, and so is an empty folder when `from` is a
// folder. Both must be on the same file system.
Result<void> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace trelmora::platform
