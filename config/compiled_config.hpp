// The application's configuration and access-control grant, compiled into the program as the JSON
// texts of config/trelmora.conf.json.in (with the release settings filled in) and
// config/access-grant.json.
#pragma once

#include <string_view>

namespace trelmora::config {

std::string_view app_config_json();
std::string_view access_grant_json();

}  // namespace trelmora::config
