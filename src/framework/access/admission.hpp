// Admission of one call from the page against the grant.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/access/grant.hpp"

namespace trelmora::access {

// The bridge's own operation that hands a channel's data to the page; it is never refused.
inline constexpr std::string_view kChannelFetchKey = "plugin:__bridge_channel__|fetch";

struct Call {
  std::string_view name;     // "plugin:fs|exists", or a program command such as "get_prefs"
  std::string_view window;   // label of the calling window
  std::string_view webview;  // label of the calling webview
  Origin origin;
};

struct Admission {
  enum class Route { ProgramCommand, BridgeInternal, Service };
  Route route = Route::Service;
  std::vector<const GrantRecord*> records;  // the records that apply (Route::Service)
};

// Whether a service operation exists for a key that the grant let through.
using OperationExists = std::function<bool(std::string_view key)>;

// Admits or refuses one call. Refusals are "Command {} not allowed by ACL"; a granted key that
// names no operation gives "Command {} not found". Without `operation_exists`, every granted key
// counts as an operation.
std::expected<Admission, std::string> admit(const AccessGrants& grants, const Call& call,
                                            const OperationExists& operation_exists = {});

// Glob over a whole label or address: "*" matches any run of characters, all else itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace trelmora::access
