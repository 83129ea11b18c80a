// Unpacking an update: a gzip-compressed tar archive of the program folder's contents.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace trelmora::updater {

// Unpacks `archive` into the existing empty folder `into`. Entries are the folder's contents by
// relative path ("trelmora", "plugins/x.zip"); a leading "./" is allowed. Only files, folders and
// symbolic links are accepted; an absolute path, a ".." component, another kind of entry, or an
// entry that would be written through a symbolic link fails the whole unpacking. File modes are
// kept (without set-user/group-id), owners are not. On failure `into` may hold a part of the
// contents: the caller removes it. Errors: "the update archive {reason}" or the archive library's
// text.
Result<void> unpack_archive(const std::filesystem::path& archive,
                            const std::filesystem::path& into);

}  // namespace trelmora::updater
