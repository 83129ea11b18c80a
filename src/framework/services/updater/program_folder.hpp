// What an update may do to the program's folder.
//
// An installed program folder lists its files in "manifest.txt": one path a line, relative to the
// folder, with "/" between the parts; the manifest lists itself. An update replaces the folder as
// a whole, so it may only do so when the folder holds nothing the manifest does not list, and it
// removes only what the old manifest lists. Linux only (on Windows the installer does the work).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace trelmora::updater {

inline constexpr const char* kManifestName = "manifest.txt";

// Nothing when an update may replace `folder`: it holds its manifest and nothing but the files the
// manifest lists and the folders above them, and the folder and its parent may be written (the
// update is unpacked beside it). Otherwise the reason for the user, saying why and what to do:
//   "Trelmora's folder {folder} has no manifest.txt listing its files, so ..."
//   "Trelmora's folder {folder} also holds files that are not Trelmora's: {names} ..."
//   "the folder {folder} cannot be written ({os error}), ..."
std::optional<std::string> why_update_cannot_replace(const std::filesystem::path& folder);

// Nothing when `unpacked`, an update unpacked before it is swapped in, passes the same rule as a
// program folder: it holds its manifest and nothing but the files that manifest lists and the
// folders above them. Otherwise the reason, which says that the update is at fault and that
// nothing was changed:
//   "the update is faulty: it holds {names}, which its manifest.txt does not list, so ..."
// Such an update would leave a folder that refuses every later update.
std::optional<std::string> why_update_is_faulty(const std::filesystem::path& unpacked);

// Removes from `folder` the files its manifest lists (a link itself, never what it points at),
// then every folder below it that is left empty, and `folder` itself when it is empty. Anything
// else stays where it is. Answers whether `folder` is gone.
bool remove_listed_files(const std::filesystem::path& folder);

}  // namespace trelmora::updater
