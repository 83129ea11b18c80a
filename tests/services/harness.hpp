// The services as the bridge drives them: a call is admitted against a grant (the compiled one or
// a test's own), looked up in the registry and handed to its handler, in a temporary HOME.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/temp_home.hpp"
#include "config/compiled_config.hpp"
#include "framework/access/admission.hpp"
#include "framework/access/grant.hpp"
#include "framework/access/scopes.hpp"
#include "framework/operations/registry.hpp"
#include "framework/services/environment.hpp"

namespace trelmora::test_support {

class ServiceHarness {
 public:
  explicit ServiceHarness(std::string_view grant_json = config::access_grant_json())
      : grants_(*access::grants_from_json(nlohmann::json::parse(grant_json))) {
    const auto app = nlohmann::json::parse(config::app_config_json());
    env.product_name = app.at("productName").get<std::string>();
    env.version = app.at("version").get<std::string>();
    env.identifier = app.at("identifier").get<std::string>();
    env.plugin_config = app.at("plugins");
    env.grants = &grants_;
    env.folders = access::platform_folder_resolver(env.identifier);
  }

  // Calls `key` from the window `window` of the program's own page; the grant's refusal, or the
  // handler's one answer.
  operations::Response call(std::string_view key, nlohmann::json args = nlohmann::json::object(),
                            operations::Bytes body = {}, const std::string& window = "main") {
    auto admission =
        access::admit(grants_, access::Call{key, window, window, access::Origin::local_page()});
    if (!admission) return std::unexpected(admission.error());
    auto operation = registry.lookup(key);
    if (!operation) return std::unexpected(operation.error());
    int answers = 0;
    operations::Response answer = std::unexpected("no answer");
    operations::Call call{std::string(key), std::move(args), std::move(body),
                          *admission,       window,          window_for_calls};
    (*operation)->handler(std::move(call), [&](operations::Response response) {
      ++answers;
      answer = std::move(response);
    });
    EXPECT_EQ(answers, 1) << key;
    return answer;
  }

  TempHome home;  // first: HOME and the XDG folders point into it before anything is resolved
  operations::Registry registry;
  services::Environment env;
  seam::Window* window_for_calls = nullptr;

 private:
  access::AccessGrants grants_;
};

// The answer as the page would see it: the JSON value of a success or "error: <text>".
inline std::string shown(const operations::Response& response) {
  if (!response) return "error: " + response.error();
  if (response->is_bytes) return "bytes: " + std::to_string(response->bytes.size());
  return response->json;
}

// A grant for scope decisions: fs within $APPDATA (its "secret" folder denied) and
// $DOCUMENTS/Quillmere; the opener's paths within $HOME/Allowed, its addresses https only.
inline constexpr std::string_view kNarrowGrant = R"({
  "allow": [
    {"local": true, "windows": ["main"], "webviews": [],
     "operations": {"fs": ["exists", "mkdir", "read_dir", "read_file", "read_text_file",
                           "write_file", "write_text_file", "remove", "rename"],
                    "opener": ["open_url"]}},
    {"local": true, "windows": ["main"], "webviews": [], "scope": 1,
     "operations": {"opener": ["open_path"]}}
  ],
  "deny": [],
  "commandScopes": {"1": {"allow": [{"path": "$HOME/Allowed/**"}], "deny": []}},
  "globalScopes": {
    "fs": {"allow": [{"path": "$APPDATA/**"}, {"path": "$DOCUMENTS/Quillmere/**"}],
           "deny": [{"path": "$APPDATA/secret"}, {"path": "$APPDATA/secret/**"}]},
    "opener": {"allow": [{"url": "https://*"}], "deny": []}
  },
  "checkOwnCommands": false
})";

}  // namespace trelmora::test_support
