/*
 * Turns the JSON form of the grant into the maps that admission and the scope checks search.
 * Record groups are spread into one list of records per operation key, while scopes are stored
 * apart and reached by number or by service name. The helpers report malformed input by throwing,
 * as the JSON library does, and the entry point turns the exception into an error text, so a
 * caller gets a complete grant or none.
 */
#include "framework/access/grant.hpp"

#include <charconv>

#include "base/result.hpp"

namespace trelmora::access {
namespace {

using nlohmann::json;

std::vector<std::string> strings(const json& value) {
  std::vector<std::string> out;
  for (const json& item : value) out.push_back(item.get<std::string>());
  return out;
}

Scope scope_from(const json& value) {
  Scope scope;
  auto entries = [](const json& list) {
    std::vector<ScopeEntry> out;
    for (const json& entry : list) {
      // The size test keeps a second key from being ignored. A bare string also has size 1, but
      // contains no key and so ends in the "unknown scope entry" error.
      if (entry.size() != 1) throw std::runtime_error("a scope entry has one key: " + entry.dump());
      if (entry.contains("path")) {
        out.push_back({ScopeEntry::Kind::Path, entry.at("path").get<std::string>()});
      } else if (entry.contains("url")) {
        out.push_back({ScopeEntry::Kind::Url, entry.at("url").get<std::string>()});
      } else {
        throw std::runtime_error("unknown scope entry: " + entry.dump());
      }
    }
    return out;
  };
  // A missing list counts as empty, so a scope may give only one of the two.
  const json allow = value.value("allow", json::array());
  const json deny = value.value("deny", json::array());
  scope.allow = entries(allow);
  scope.deny = entries(deny);
  return scope;
}

// Adds one group of records: {"local": true | "remote": "<url pattern>", "windows": [...],
// "webviews": [...], "scope": n?, "operations": {"<group>": ["<operation>", ...]}}.
void add_records(const json& groups, std::map<std::string, std::vector<GrantRecord>>& into) {
  for (const json& group : groups) {
    GrantRecord record;
    // When "remote" is present, "local" is not read. Without "remote", "local" must be there and
    // true: at() throws when it is missing.
    if (group.contains("remote")) {
      record.local = false;
      record.remote_url_pattern = group.at("remote").get<std::string>();
    } else if (!group.at("local").get<bool>()) {
      throw std::runtime_error("a record is local or names its remote pattern");
    }
    record.windows = strings(group.value("windows", json::array()));
    record.webviews = strings(group.value("webviews", json::array()));
    if (group.contains("scope")) record.scope_id = group.at("scope").get<std::uint64_t>();
    for (const auto& [service, operations] : group.at("operations").items()) {
      for (const json& operation : operations) {
        // Each operation gets its own copy of the record: "fs" with "exists" is filed under
        // "plugin:fs|exists". A key named by several groups gathers one record from each.
        into["plugin:" + service + "|" + operation.get<std::string>()].push_back(record);
      }
    }
  }
}

}  // namespace

Result<AccessGrants> grants_from_json(const nlohmann::json& document) {
  try {
    AccessGrants grants;
    add_records(document.at("allow"), grants.allowed);
    const json denied = document.value("deny", json::array());
    add_records(denied, grants.denied);
    // items() only refers to the object it is called on, so these named copies keep the data alive
    // during the loops below.
    const json command_scopes = document.value("commandScopes", json::object());
    const json global_scopes = document.value("globalScopes", json::object());
    for (const auto& [number, scope] : command_scopes.items()) {
      std::uint64_t id = 0;
      auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), id);
      // JSON keys are text, so the whole key must parse as a number: "12" gives 12, while "12x"
      // stops before its end and an empty key yields an error code.
      if (ec != std::errc() || end != number.data() + number.size()) {
        throw std::runtime_error("command scope number: " + number);
      }
      grants.command_scopes[id] = scope_from(scope);
    }
    for (const auto& [service, scope] : global_scopes.items()) {
      grants.global_scopes[service] = scope_from(scope);
    }
    grants.check_own_commands = document.value("checkOwnCommands", false);
    return grants;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("access grant: ") + e.what());
  }
}

}  // namespace trelmora::access
