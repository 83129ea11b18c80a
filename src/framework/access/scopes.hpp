// The path and address scopes that the file-system service and the opener apply to an admitted
// call: the command scopes named by its records plus the service's global scope.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "framework/access/admission.hpp"
#include "framework/access/grant.hpp"

namespace trelmora::access {

// Resolves a folder variable ("$CONFIG", "$APPLOG", ...) to its folder; nothing when the name is
// no variable or the folder cannot be determined.
using FolderResolver = std::function<std::optional<std::filesystem::path>(std::string_view)>;

// The variables of the platform's known folders, with the per-application folders named by
// `identifier` (com.quillmere.Trelmora).
FolderResolver platform_folder_resolver(std::string identifier);

// Matches a path against a path pattern. The first component is replaced by its folder when it is
// a variable; "*" matches any run of characters within one name (leading dots included), "**" any
// number of folder levels; the whole, lexically normalised, path must match.
bool path_pattern_match(std::string_view pattern, const std::filesystem::path& path,
                        const FolderResolver& folders);

// The scopes that apply to an admitted call of `service`.
std::vector<const Scope*> scopes_for(const AccessGrants& grants, const Admission& admission,
                                     std::string_view service);

// True when no deny entry and at least one allow entry of the given kind matches.
bool path_in_scopes(const std::vector<const Scope*>& scopes, const std::filesystem::path& path,
                    const FolderResolver& folders);
bool url_in_scopes(const std::vector<const Scope*>& scopes, std::string_view url);

// The file-system service's check: "forbidden path: {}" outside its scope.
Result<void> check_fs_path(const AccessGrants& grants, const Admission& admission,
                           const std::filesystem::path& path, const FolderResolver& folders);

// The opener's checks. No scope entry names an application, so a call that names one (`with`) is
// refused as well.
Result<void> check_open_path(const AccessGrants& grants, const Admission& admission,
                             const std::filesystem::path& path,
                             const std::optional<std::string>& with, const FolderResolver& folders);
Result<void> check_open_url(const AccessGrants& grants, const Admission& admission,
                            std::string_view url, const std::optional<std::string>& with);

}  // namespace trelmora::access
