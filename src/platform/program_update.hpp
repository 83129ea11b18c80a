// The operating-system steps of installing an update of the program.
//
// Linux: the program folder is replaced as a whole by a folder unpacked beside it.
// Windows: the downloaded installer is started in its passive mode (windows/program_update.cpp;
// not built yet, like the rest of the Windows side).
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace trelmora::platform {

// Makes a new folder in `parent` whose name is `prefix` followed by random characters, readable
// and writable by the user only. Errors: the operating system's text.
Result<std::filesystem::path> make_unique_folder(const std::filesystem::path& parent,
                                                 const std::string& prefix);

// Writes every file and folder below `folder` (and `folder` itself) through to the disk, so that
// a folder swapped in afterwards is whole also after a power cut. Errors: the operating system's
// text.
Result<void> sync_folder_tree(const std::filesystem::path& folder);

// Puts the folder `replacement` in the place of the folder `current` in one step and the old
// folder in the place of `replacement`; both must be on the same file system. Afterwards a
// program started by its path inside `current` is the new one. Where the file system cannot
// exchange two names in one step, `current` is renamed to `replacement` + ".old" first and the
// replacement renamed into its place, and a failure of the second rename renames the old folder
// back. Errors: the operating system's text; `current` then still holds the old program.
// Returns the path of the old folder.
Result<std::filesystem::path> exchange_folders(const std::filesystem::path& current,
                                               const std::filesystem::path& replacement);

// Starts the installer `installer` in its passive mode (progress shown, no questions) as a
// process of its own that outlives this one. Windows only.
Result<void> start_passive_installer(const std::filesystem::path& installer);

}  // namespace trelmora::platform
