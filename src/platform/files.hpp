// Whole-file operations on the local file system.
//
// Errors are the operating system's message "{message} (os error {code})" (see os_error_text).
// Linux: POSIX calls with errno codes. Windows: the same contracts on top of the Win32 file API.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace trelmora::platform {

// Whether the metadata of `path` can be read, symbolic links followed. Any failure (no such file,
// a dangling link, no permission to search a folder above it) counts as absence.
bool path_exists(const std::filesystem::path& path);

// Creates the folder `path` and every missing folder above it. Folders that exist already are no
// error; the empty path is nothing to create.
std::expected<void, std::string> create_dir_all(const std::filesystem::path& path);

// Replaces the file `path` with `bytes` so that readers see either the old or the new content,
// never a part: the bytes go to a temporary file in the same folder, which is flushed to the disk
// and renamed over the destination; the folder is flushed after the rename. A replaced file keeps
// its permissions. When `path` is a symbolic link the file it points at is replaced and the link
// stays. On failure the temporary file is removed and the destination is left as it was. The
// folder must exist; the empty path and a path without a file name give "No such file or
// directory" without touching any folder. Before writing, the temporary files that replacements of
// the same file left behind when their process was killed are removed; those of processes that
// still run (this one included) are left alone.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view bytes);

// Opens `path` for reading bytes, not inherited by child processes, other openers being free to
// read, write or delete it meanwhile. The caller closes the stream.
std::expected<std::FILE*, std::string> open_for_reading(const std::filesystem::path& path);

// Removes the file `path`; a symbolic link is removed itself, not the file it points at. A folder
// is not removed (an error).
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

}  // namespace trelmora::platform
