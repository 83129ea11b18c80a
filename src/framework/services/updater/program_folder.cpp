/*
 * Compares what lies in a program folder with the paths in its manifest, and words the reason when
 * the two disagree. Both checks load the manifest into a sorted set, walk the folder without
 * following links, and collect the entries the set does not cover; an empty optional means no
 * objection. The removal reads the same manifest, deletes the listed files and then the folders
 * that this leaves empty. Nothing is remembered between calls, so each answer describes the folder
 * as it was during that walk.
 */
#include "framework/services/updater/program_folder.hpp"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <vector>

#include "base/result.hpp"
#include "platform/os_error.hpp"

namespace trelmora::updater {
namespace {

namespace fs = std::filesystem;

// The manifest's paths, or nothing when the folder has none that can be read.
std::optional<std::set<std::string>> read_manifest(const fs::path& folder) {
  std::error_code error;
  // The status is that of the entry itself, so a manifest that is a link counts as no manifest.
  if (!fs::is_regular_file(fs::symlink_status(folder / kManifestName, error))) return std::nullopt;
  std::ifstream in(folder / kManifestName);
  if (!in) return std::nullopt;
  std::set<std::string> listed;
  for (std::string line; std::getline(in, line);) {
    // Accepts manifests with CRLF line ends: "bin/app\r" must become "bin/app" to equal the path
    // found on disk.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) listed.insert(line);
  }
  return listed;
}

// Relies on the set being sorted: the first path not less than "lib/" is below "lib" if any is.
// The added slash keeps "library/x.so" from vouching for a folder "lib".
bool lists_something_below(const std::set<std::string>& listed, const std::string& folder) {
  const std::string prefix = folder + "/";
  auto it = listed.lower_bound(prefix);
  return it != listed.end() && it->starts_with(prefix);
}

std::optional<std::string> not_writable(const fs::path& folder) {
  // Creating, renaming or removing entries in a folder takes both write and search permission on
  // it.
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return std::nullopt;
  return "the folder " + folder.string() + " cannot be written (" + platform::os_error_text(errno) +
         "), and an update is unpacked beside Trelmora's folder and swapped in for it. Install "
         "the update as a user who may write there, or install Trelmora into a folder that you "
         "can write (\"make install\" puts it under ~/.local).";
}

// What `folder` holds beyond the files `listed` names and the folders above them, by relative
// path, sorted; a folder of such things counts once. Errors: why the folder cannot be read.
Result<std::vector<std::string>> unlisted_entries(const fs::path& folder,
                                                  const std::set<std::string>& listed) {
  std::vector<std::string> foreign;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    // Manifest paths use "/" and are relative to the folder, so the found path is brought into
    // that form before the lookup.
    const std::string relative = it->path().lexically_relative(folder).generic_string();
    // A link to a folder is not a folder here: it is not entered and must be listed under its own
    // name.
    const bool is_folder = it->symlink_status(error).type() == fs::file_type::directory;
    // Folders have no manifest lines of their own, so one is accepted when a listed path lies
    // below it. An empty folder that no listed path runs through therefore counts as unlisted.
    if (is_folder ? lists_something_below(listed, relative) : listed.contains(relative)) continue;
    foreign.push_back(relative);
    if (is_folder) it.disable_recursion_pending();
  }
  // An error ends the loop just as the end of the walk does, so it has to be told apart here;
  // otherwise a partial list would pass for a full one.
  if (error) return std::unexpected(error.message());
  // The order of a directory walk is unspecified; sorting keeps the message the same from run to
  // run.
  std::sort(foreign.begin(), foreign.end());
  return foreign;
}

// "a, b, c and 2 more".
std::string named(const std::vector<std::string>& names) {
  constexpr std::size_t kNamed = 3;
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kNamed; ++i) text += (i ? ", " : "") + names[i];
  if (names.size() > kNamed) text += " and " + std::to_string(names.size() - kNamed) + " more";
  return text;
}

}  // namespace

std::optional<std::string> why_update_cannot_replace(const fs::path& folder) {
  const auto listed = read_manifest(folder);
  if (!listed) {
    return "Trelmora's folder " + folder.string() + " has no " + kManifestName +
           " listing its files, so an update cannot tell them from files that are not "
           "Trelmora's, which it would delete. Install Trelmora into a folder of its own (with "
           "\"make install\" or from a release archive), or update it by hand.";
  }
  const auto foreign = unlisted_entries(folder, *listed);
  if (!foreign)
    return "Trelmora's folder " + folder.string() + " cannot be read: " + foreign.error();
  if (!foreign->empty()) {
    return "Trelmora's folder " + folder.string() +
           " also holds files that are not Trelmora's: " + named(*foreign) +
           ". An update replaces the whole folder, so it would delete them. Move them "
           "out of that folder, or install Trelmora into a folder of its own, then install the "
           "update again.";
  }
  // The parent comes first because the staging folder is created there; the folder itself must be
  // writable too, as its old files are deleted after the swap.
  if (auto refused = not_writable(folder.parent_path())) return refused;
  return not_writable(folder);
}

std::optional<std::string> why_update_is_faulty(const fs::path& unpacked) {
  const auto listed = read_manifest(unpacked);
  if (!listed) return std::string("the update is faulty: it holds no readable ") + kManifestName;
  // The manifest is an entry like the others in this walk, so one that does not list itself makes
  // the update faulty.
  const auto foreign = unlisted_entries(unpacked, *listed);
  if (!foreign)
    return "the unpacked update in " + unpacked.string() + " cannot be read: " + foreign.error();
  if (foreign->empty()) return std::nullopt;
  return "the update is faulty: it holds " + named(*foreign) + ", which its " + kManifestName +
         " does not list, so the next update would refuse Trelmora's folder. The fault is the "
         "update's, not your folder's: nothing was changed, and Trelmora keeps running as it "
         "is.";
}

// Without a readable manifest no file is deleted, but empty folders still are.
bool remove_listed_files(const fs::path& folder) {
  std::error_code error;
  if (const auto listed = read_manifest(folder)) {
    for (const std::string& relative : *listed) {
      // Joining an absolute path would discard `folder` altogether. Dropping the root turns a line
      // "/etc/x" into "etc/x" below the folder.
      const fs::path path = folder / fs::path(relative).relative_path();
      // Only what lies inside the folder, and never a folder (those go below when empty).
      if (path.lexically_relative(folder).generic_string().starts_with("..")) continue;
      if (fs::symlink_status(path, error).type() != fs::file_type::directory)
        fs::remove(path, error);
    }
  }
  // The folders left empty, the deepest first.
  std::vector<fs::path> folders;
  // Paths are gathered first and removed afterwards, so the walk never runs over a tree that is
  // changing under it.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->symlink_status(error).type() == fs::file_type::directory) folders.push_back(it->path());
  }
  // Sorting through reverse iterators gives descending order. "a/b" then comes before "a", so a
  // parent is tried once its children are gone.
  std::sort(folders.rbegin(), folders.rend());
  for (const fs::path& path : folders) fs::remove(path, error);  // fails when not empty
  fs::remove(folder, error);
  // Errors of the single deletions are dropped above; one entry left behind keeps the folder in
  // existence and makes the answer false.
  return !fs::exists(fs::symlink_status(folder, error));
}

}  // namespace trelmora::updater
