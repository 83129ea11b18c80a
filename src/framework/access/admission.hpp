// Admission of one call from the page against the grant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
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

// Admits or refuses one call by its key's form and the grant; whether the key names anything is
// asked afterwards, of the operation registry. A name without the "plugin:" prefix is the
// program's own command: it passes whatever the grant holds unless the grant's own-commands check
// is on. Refusals are "Command {} not allowed by ACL".
Result<Admission> admit(const AccessGrants& grants, const Call& call);

// Glob over a whole label or address: "*" matches any run of characters, all else itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace trelmora::access
