// The access-control grant: which framework operations ("plugin:" + group + "|" + operation) the
// page may call from which window and origin, and the path and address scopes that the
// file-system service and the opener apply. Built once from compiled-in data, read-only after.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace trelmora::access {

// Where the calling page comes from: the program's own embedded assets, or another address.
struct Origin {
  bool local = true;
  std::string url;  // the page's address, used when !local

  static Origin local_page() { return {}; }
  static Origin remote(std::string address) { return {false, std::move(address)}; }
};

// One grant of one operation.
struct GrantRecord {
  bool local = true;
  std::string remote_url_pattern;         // when !local: the pages' addresses it applies to
  std::vector<std::string> windows;       // window-label patterns
  std::vector<std::string> webviews;      // webview-label patterns
  std::optional<std::uint64_t> scope_id;  // command scope carried by the record
};

// A scope entry names a path pattern or an address pattern.
struct ScopeEntry {
  enum class Kind { Path, Url };
  Kind kind = Kind::Path;
  std::string pattern;
};

struct Scope {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

struct AccessGrants {
  std::map<std::string, std::vector<GrantRecord>> allowed;
  std::map<std::string, std::vector<GrantRecord>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;  // by service name: "fs", "opener"
  bool check_own_commands = false;
};

// Builds the grant from its compiled-in JSON form (config/access-grant.json): a list of record
// groups, each naming its operations by group, the denied groups, the scopes and the own-commands
// flag. Fails with a text naming what is malformed.
Result<AccessGrants> grants_from_json(const nlohmann::json& document);

}  // namespace trelmora::access
