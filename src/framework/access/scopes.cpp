/*
 * Decides whether an admitted call may touch a given path or address. The checks for each service
 * gather the scopes that apply, from the call's records and from the service's global entry, and
 * then test the deny entries of them all before any allow entry. Paths are compared level by level
 * after folder variables are expanded, addresses as one plain string. With no scope, or no
 * matching allow entry, the answer is a refusal.
 */
#include "framework/access/scopes.hpp"

#include <algorithm>
#include <array>

#include "base/result.hpp"
#include "platform/known_folders.hpp"

namespace trelmora::access {
namespace {

namespace fs = std::filesystem;
using platform::KnownFolder;

// Keep this list in step with platform_folder_resolver: a first component that is not listed here
// is never resolved and is matched as an ordinary name.
constexpr std::array<std::string_view, 9> kFolderVariables{
    "$APPCONFIG", "$APPDATA",   "$APPLOCALDATA", "$APPCACHE", "$APPLOG",
    "$CONFIG",    "$DOCUMENTS", "$HOME",         "$RESOURCE",
};

bool is_folder_variable(std::string_view name) {
  return std::find(kFolderVariables.begin(), kFolderVariables.end(), name) !=
         kFolderVariables.end();
}

// Components of a lexically normal path; an absolute path begins with an empty component, and a
// trailing separator adds nothing.
std::vector<std::string> components(const fs::path& path) {
  // Works on the text alone, without asking the disk: "/a/b/../c/" becomes "/a/c/" and then the
  // components "", "a" and "c". The generic form has "/" as its separator on every platform, as
  // the patterns do.
  std::string text = path.lexically_normal().generic_string();
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = text.find('/', start);
    // At the last component slash is npos, and substr clamps the oversized length to the end of
    // the text.
    out.push_back(text.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  while (out.size() > 1 && out.back().empty()) out.pop_back();
  return out;
}

// Unlike components(), this neither normalises nor drops empty parts: a leading "/" gives the
// empty first part that an absolute path also has.
std::vector<std::string> split_pattern(std::string_view pattern) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = pattern.find('/', start);
    out.emplace_back(pattern.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// True when the pattern from p on covers the path from t on, with nothing left over on either
// side. Plain components advance both together; only "**" recurses.
bool match_components(const std::vector<std::string>& pattern, std::size_t p,
                      const std::vector<std::string>& path, std::size_t t) {
  while (p < pattern.size()) {
    if (pattern[p] == "**") {
      // Collapse repeated "**" and try every number of levels, none included.
      while (p + 1 < pattern.size() && pattern[p + 1] == "**") ++p;
      for (std::size_t skip = t; skip <= path.size(); ++skip) {
        if (match_components(pattern, p + 1, path, skip)) return true;
      }
      // The recursive calls have already tried the rest of the pattern at each position, so there
      // is nothing left for this loop to do.
      return false;
    }
    if (t >= path.size() || !glob_match(pattern[p], path[t])) return false;
    ++p;
    ++t;
  }
  return t == path.size();
}

bool entry_matches_path(const ScopeEntry& entry, const fs::path& path,
                        const FolderResolver& folders) {
  return entry.kind == ScopeEntry::Kind::Path && path_pattern_match(entry.pattern, path, folders);
}

// The address is not split at "/", so here one "*" can span several path segments, which it cannot
// do in a path pattern.
bool entry_matches_url(const ScopeEntry& entry, std::string_view url) {
  return entry.kind == ScopeEntry::Kind::Url && glob_match(entry.pattern, url);
}

}  // namespace

// The returned function owns its copy of the identifier and asks the platform again on each call.
// A failed lookup loses its error and becomes nullopt, which path_pattern_match treats as no
// match.
FolderResolver platform_folder_resolver(std::string identifier) {
  return [identifier = std::move(identifier)](std::string_view name) -> std::optional<fs::path> {
    auto folder = [](KnownFolder which) -> std::optional<fs::path> {
      auto found = platform::known_folder(which);
      if (!found) return std::nullopt;
      return *found;
    };
    if (name == "$CONFIG") return folder(KnownFolder::RoamingAppData);
    if (name == "$DOCUMENTS") return folder(KnownFolder::Documents);
    if (name == "$HOME") return folder(KnownFolder::Home);
    if (name == "$APPCONFIG" || name == "$APPDATA") {
      if (auto base = folder(KnownFolder::RoamingAppData)) return *base / identifier;
      return std::nullopt;
    }
    if (name == "$APPLOCALDATA" || name == "$APPCACHE" || name == "$APPLOG") {
      auto base = folder(KnownFolder::LocalAppData);
      if (!base) return std::nullopt;
      // The log folder lies one level below the folder that the local data and cache variables
      // share.
      return name == "$APPLOG" ? *base / identifier / "logs" : *base / identifier;
    }
    if (name == "$RESOURCE") {
      auto dir = platform::executable_dir();
      if (!dir) return std::nullopt;
      return *dir;
    }
    return std::nullopt;
  };
}

bool path_pattern_match(std::string_view pattern, const fs::path& path,
                        const FolderResolver& folders) {
  std::vector<std::string> parts = split_pattern(pattern);
  // Only the first component can be a variable; the same text further on is matched literally.
  if (!parts.empty() && is_folder_variable(parts.front())) {
    std::optional<fs::path> folder = folders ? folders(parts.front()) : std::nullopt;
    // A variable whose folder cannot be determined admits nothing.
    if (!folder || folder->empty()) return false;
    std::vector<std::string> expanded = components(*folder);
    expanded.insert(expanded.end(), parts.begin() + 1, parts.end());
    parts = std::move(expanded);
  }
  return match_components(parts, 0, components(path), 0);
}

// The pointers lead into the grant's maps, so the grant must outlive the list. An admission
// without records leaves only the service's global scope.
std::vector<const Scope*> scopes_for(const AccessGrants& grants, const Admission& admission,
                                     std::string_view service) {
  std::vector<const Scope*> scopes;
  for (const GrantRecord* record : admission.records) {
    if (!record->scope_id) continue;
    auto it = grants.command_scopes.find(*record->scope_id);
    // Several records may carry the same scope number; comparing addresses keeps each scope in the
    // list once.
    if (it != grants.command_scopes.end() &&
        std::find(scopes.begin(), scopes.end(), &it->second) == scopes.end()) {
      scopes.push_back(&it->second);
    }
  }
  if (auto it = grants.global_scopes.find(std::string(service)); it != grants.global_scopes.end()) {
    scopes.push_back(&it->second);
  }
  return scopes;
}

bool path_in_scopes(const std::vector<const Scope*>& scopes, const fs::path& path,
                    const FolderResolver& folders) {
  // Deny entries of every scope are tested before any allow entry, so a denial in one scope
  // outranks an allowance in another, whatever their order. Merging the two loops would lose that.
  for (const Scope* scope : scopes) {
    for (const ScopeEntry& entry : scope->deny) {
      if (entry_matches_path(entry, path, folders)) return false;
    }
  }
  for (const Scope* scope : scopes) {
    for (const ScopeEntry& entry : scope->allow) {
      if (entry_matches_path(entry, path, folders)) return true;
    }
  }
  return false;
}

// Same order as path_in_scopes; path entries in the same scopes are passed over because their kind
// differs.
bool url_in_scopes(const std::vector<const Scope*>& scopes, std::string_view url) {
  for (const Scope* scope : scopes) {
    for (const ScopeEntry& entry : scope->deny) {
      if (entry_matches_url(entry, url)) return false;
    }
  }
  for (const Scope* scope : scopes) {
    for (const ScopeEntry& entry : scope->allow) {
      if (entry_matches_url(entry, url)) return true;
    }
  }
  return false;
}

Result<void> check_fs_path(const AccessGrants& grants, const Admission& admission,
                           const fs::path& path, const FolderResolver& folders) {
  if (path_in_scopes(scopes_for(grants, admission, "fs"), path, folders)) return {};
  return std::unexpected("forbidden path: " + path.string());
}

Result<void> check_open_path(const AccessGrants& grants, const Admission& admission,
                             const fs::path& path, const std::optional<std::string>& with,
                             const FolderResolver& folders) {
  // Refused before the scopes are looked at, so even a path they allow cannot be opened with a
  // named application.
  if (with) return std::unexpected("Not allowed to open path " + path.string() + " with " + *with);
  if (path_in_scopes(scopes_for(grants, admission, "opener"), path, folders)) return {};
  return std::unexpected("Not allowed to open path " + path.string());
}

Result<void> check_open_url(const AccessGrants& grants, const Admission& admission,
                            std::string_view url, const std::optional<std::string>& with) {
  if (with)
    return std::unexpected("Not allowed to open url " + std::string(url) + " with " + *with);
  if (url_in_scopes(scopes_for(grants, admission, "opener"), url)) return {};
  return std::unexpected("Not allowed to open url " + std::string(url));
}

}  // namespace trelmora::access
