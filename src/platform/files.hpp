// Whole-file operations on the local file system.
//
// Errors are the operating system's message "{message} (os error {code})" (see os_error_text).
// Linux: POSIX calls with errno codes. Windows: the same contracts on top of the Win32 file API.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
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

// The error text when something other than a regular file stands at `path`, symbolic links
// followed: a folder ("Is a directory (os error 21)"), a named pipe, a device or a socket ("Is a
// named pipe, not a regular file", "Is a character device, ...", "Is a block device, ...", "Is a
// socket, ..."), or a loop of symbolic links ("Too many levels of symbolic links (os error 40)").
// Nothing for a regular file, for a path where nothing stands and for a link that leads nowhere.
// Looks at metadata only: nothing is opened.
std::optional<std::string> not_a_regular_file(const std::filesystem::path& path);

// Opens the regular file `path` (symbolic links followed) for reading bytes, not inherited by
// child processes, other openers being free to read, write or delete it meanwhile. Anything else
// at `path` is the error of `not_a_regular_file`, given at once: a named pipe is never waited on
// and a device never opened. The caller closes the stream.
std::expected<std::FILE*, std::string> open_for_reading(const std::filesystem::path& path);

// Removes the file `path`; a symbolic link is removed itself, not the file it points at. A folder
// is not removed (an error).
std::expected<void, std::string> remove_file(const std::filesystem::path& path);

}  // namespace trelmora::platform
