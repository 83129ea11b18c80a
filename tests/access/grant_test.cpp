// The compiled-in grant, read from its JSON form.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config/compiled_config.hpp"
#include "framework/access/grant.hpp"

namespace {

using trelmora::access::AccessGrants;
using trelmora::access::grants_from_json;
using trelmora::access::ScopeEntry;

// Reads the grant afresh for each caller. The check is an EXPECT because gtest's ASSERT macros
// work only in functions that return void.
AccessGrants compiled_grant() {
  auto grants = grants_from_json(nlohmann::json::parse(trelmora::config::access_grant_json()));
  EXPECT_TRUE(grants) << grants.error();
  return *grants;
}

TEST(CompiledGrant, HoldsTheGrantedKeysByGroup) {
  const AccessGrants grants = compiled_grant();
  // The total equals the sum of the group counts below, so a key added to or taken from the grant
  // means changing both.
  EXPECT_EQ(grants.allowed.size(), 147u);
  std::map<std::string, int> per_group;
  for (const auto& [key, records] : grants.allowed) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // The prefix "plugin:" has 7 characters. In "plugin:fs|read_file" the bar is at position 9, so
    // 9 - 7 = 2 characters are taken, giving "fs". The assertion before it makes sure that the
    // prefix is there.
    per_group[key.substr(7, key.find('|') - 7)]++;
  }
  // Comparing whole maps also catches a group that is new or missing, not just a wrong count.
  EXPECT_EQ(per_group, (std::map<std::string, int>{
                           {"app", 8},
                           {"autostart", 3},
                           {"event", 4},
                           {"fs", 18},
                           {"image", 5},
                           {"log", 1},
                           {"menu", 22},
                           {"opener", 3},
                           {"os", 7},
                           {"path", 8},
                           {"process", 2},
                           {"resources", 1},
                           {"shell", 2},
                           {"store", 14},
                           {"tray", 11},
                           {"updater", 4},
                           {"webview", 4},
                           {"window", 30},
                       }));
  // The operations the page calls are among them.
  for (const char* key :
       {"plugin:window|set_resizable", "plugin:window|start_dragging", "plugin:event|listen",
        "plugin:app|version", "plugin:log|log", "plugin:shell|open", "plugin:autostart|enable",
        "plugin:path|resolve_directory", "plugin:fs|write_text_file", "plugin:opener|open_path",
        "plugin:updater|download_and_install", "plugin:process|restart"}) {
    EXPECT_TRUE(grants.allowed.contains(key)) << key;
  }
  // The admission tests use this key as their example of a known window operation that is refused,
  // so granting it would break them too.
  EXPECT_FALSE(grants.allowed.contains("plugin:window|set_title"));
}

// Pins the shape the other access tests build on: permission comes from the window label "main" on
// a local page, with no webview label involved.
TEST(CompiledGrant, RecordsAreLocalToWindowMain) {
  const AccessGrants grants = compiled_grant();
  for (const auto& [key, records] : grants.allowed) {
    // Opening a path is the one key granted twice, once plainly and once with a scope.
    const std::size_t expected_records = key == "plugin:opener|open_path" ? 2 : 1;
    ASSERT_EQ(records.size(), expected_records) << key;
    for (const auto& record : records) {
      EXPECT_TRUE(record.local) << key;
      EXPECT_EQ(record.windows, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(record.webviews.empty()) << key;
    }
  }
  const auto& open_path = grants.allowed.at("plugin:opener|open_path");
  // The order of the two records is fixed: the first has no scope, the second points to entry 1 of
  // command_scopes.
  EXPECT_FALSE(open_path[0].scope_id);
  EXPECT_EQ(open_path[1].scope_id, 1u);
  // Nothing is denied outright and the program's own commands are not checked, so a refusal under
  // this grant comes from a service key without a matching record.
  EXPECT_TRUE(grants.denied.empty());
  EXPECT_FALSE(grants.check_own_commands);
}

// Reduces scope entries to their pattern texts in the order given, checking on the way that each
// is of the expected kind. The comparisons below are therefore sensitive to order.
std::vector<std::string> patterns(const std::vector<ScopeEntry>& entries, ScopeEntry::Kind kind) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.kind, kind) << entry.pattern;
    out.push_back(entry.pattern);
  }
  return out;
}

TEST(CompiledGrant, Scopes) {
  const AccessGrants grants = compiled_grant();
  ASSERT_EQ(grants.command_scopes.size(), 1u);
  // Scope 1 is the one the second open_path record refers to. It limits which paths may be opened,
  // separately from the opener's global scope, which holds address patterns.
  EXPECT_EQ(
      patterns(grants.command_scopes.at(1).allow, ScopeEntry::Kind::Path),
      (std::vector<std::string>{"$CONFIG/**", "$CONFIG/Quillmere/**", "$HOME/**", "$APPLOG/**"}));
  ASSERT_EQ(grants.global_scopes.size(), 2u);
  EXPECT_EQ(patterns(grants.global_scopes.at("fs").allow, ScopeEntry::Kind::Path),
            (std::vector<std::string>{"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*",
                                      "$APPLOCALDATA", "$APPLOCALDATA/*", "$APPCACHE",
                                      "$APPCACHE/*", "$APPLOG", "$APPLOG/*", "$CONFIG/Quillmere/**",
                                      "$DOCUMENTS/Quillmere/**", "$CONFIG/**/.*", "**/*"}));
  EXPECT_EQ(patterns(grants.global_scopes.at("opener").allow, ScopeEntry::Kind::Url),
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  // With no deny patterns, a path or address is turned away only because no allow pattern covers
  // it.
  for (const auto& [name, scope] : grants.global_scopes) EXPECT_TRUE(scope.deny.empty()) << name;
}

// Each text is well-formed JSON, so the parse succeeds and the refusal must come from
// grants_from_json, as an error value. The cases go from a missing list to wrong types, a scope id
// that is not a number and an unknown kind of scope entry.
TEST(GrantsFromJson, RejectsMalformedDocuments) {
  const std::vector<std::string> documents{
      R"({})",
      R"({"allow": [{"windows": ["main"], "operations": {}}]})",  // neither local nor remote
      R"({"allow": [{"local": true, "operations": {"fs": [1]}}]})",
      R"({"allow": [], "commandScopes": {"one": {"allow": []}}})",
      R"({"allow": [], "globalScopes": {"fs": {"allow": [{"file": "x"}]}}})",
  };
  for (const std::string& text : documents) {
    auto grants = grants_from_json(nlohmann::json::parse(text));
    ASSERT_FALSE(grants) << text;
    // The prefix tells a reader of the message which document was at fault, so it is checked while
    // the rest of the wording stays free.
    EXPECT_TRUE(grants.error().starts_with("access grant: ")) << grants.error();
  }
}

}  // namespace
