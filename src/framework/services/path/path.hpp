// The path service: the user's and the program's folders, and joining and resolving paths.
//
// Operations (main thread):
//   "plugin:path|resolve_directory" {directory} -> the folder's absolute path, for
//     "config" (roaming application data: $XDG_CONFIG_HOME, else ~/.config), "document"
//     (XDG_DOCUMENTS_DIR, else ~/Documents), "home" ($HOME), "resource" (the executable's folder),
//     "appConfig" and "appData" (<config>/<identifier>), "appLocalData"
//     (<local data>/<identifier>, local data being $XDG_DATA_HOME, else ~/.local/share) and
//     "appLog" (<local data>/<identifier>/logs): the folders of the grant's variables. Another
//     name answers "unknown directory: {}"; a folder that cannot be determined answers
//     "the {} folder cannot be determined".
//   "plugin:path|join" {paths: [text...]} -> the parts joined with "/" and normalised ("."
//     dropped, ".." taking away the part before it, repeated "/" made one); no parts or only
//     empty ones give ".".
//   "plugin:path|resolve" {paths: [text...]} -> an absolute, normalised path: the parts are taken
//     from the last absolute one on (the program's working folder in front when none is absolute).
// Paths are texts; nothing is looked up on the disk except the folders above.
#pragma once

#include <string>
#include <vector>

#include "framework/operations/registry.hpp"
#include "framework/services/environment.hpp"

namespace trelmora::services {

void register_path(operations::Registry& registry, const Environment& environment);

// The pure parts, for tests and other services.
std::string join_paths(const std::vector<std::string>& parts);
std::string resolve_paths(const std::vector<std::string>& parts, const std::string& working_dir);

}  // namespace trelmora::services
