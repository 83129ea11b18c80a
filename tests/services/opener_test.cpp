// The opener and the shell's open hand their one argument to a stand-in default handler on PATH,
// which records what it was given.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "framework/services/opener/opener.hpp"
#include "services/handler_stand_in.hpp"
#include "services/harness.hpp"

namespace {

namespace fs = std::filesystem;
using trelmora::test_support::HandlerStandIn;
using trelmora::test_support::kNarrowGrant;
using trelmora::test_support::ServiceHarness;
using trelmora::test_support::shown;

struct OpenCase {
  const char* name;
  const char* key;
  const char* arg;
  std::string value;     // {home} = the temporary HOME
  std::string expected;  // the answer; "null" means the handler got `value` (normalised)
  std::string handed;    // what the handler received, empty when it must not run
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const OpenCase& c, std::ostream* os) {
  *os << c.name;
}

class OpenerService : public ::testing::TestWithParam<OpenCase> {};

// Replaces the first {home} only, 6 being the length of that marker; text without it comes back
// unchanged.
std::string with_home(std::string text, const fs::path& home) {
  if (auto at = text.find("{home}"); at != std::string::npos) text.replace(at, 6, home.string());
  return text;
}

TEST_P(OpenerService, HandsTheTargetOverAsOneArgument) {
  const OpenCase& c = GetParam();
  ServiceHarness h(kNarrowGrant);
  // Declared after the harness so that it is destroyed first and PATH is put back before the
  // harness goes.
  HandlerStandIn handler(h.home.root());
  const fs::path home = h.home.root() / "home";
  fs::create_directories(home / "Allowed/My Folder");
  fs::create_symlink("/etc", home / "Allowed/etc-link");
  trelmora::services::register_opener(h.registry, h.env);
  const std::string value = with_home(c.value, home);
  EXPECT_EQ(shown(h.call(c.key, {{c.arg, value}})), with_home(c.expected, home));
  // An empty handed text picks the short wait of 300 ms, since showing that nothing ran costs the
  // whole wait.
  EXPECT_EQ(handler.received(!c.handed.empty()), with_home(c.handed, home));
}

// The escaping case climbs eight levels from {home}/Allowed, which reaches / as long as the home
// is at most seven folders deep. The narrow grant does not list reveal_item_in_dir, so admission
// refuses it before the registry is asked. The case names become test names and must stay unique,
// in letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenerService,
    ::testing::Values(
        OpenCase{"folder_in_scope", "plugin:opener|open_path", "path", "{home}/Allowed/My Folder",
                 "null", "{home}/Allowed/My Folder"},
        OpenCase{"shell_characters_stay_text", "plugin:opener|open_path", "path",
                 "{home}/Allowed/$(touch x); 'a' \"b\" `c` *", "null",
                 "{home}/Allowed/$(touch x); 'a' \"b\" `c` *"},
        OpenCase{"normalised_before_handing_over", "plugin:opener|open_path", "path",
                 "{home}/Allowed/./x/../My Folder", "null", "{home}/Allowed/My Folder"},
        OpenCase{"link_in_scope_as_named", "plugin:opener|open_path", "path",
                 "{home}/Allowed/etc-link", "null", "{home}/Allowed/etc-link"},
        OpenCase{"outside_scope", "plugin:opener|open_path", "path", "/etc",
                 "error: Not allowed to open path /etc", ""},
        OpenCase{"escaping", "plugin:opener|open_path", "path",
                 "{home}/Allowed/../../../../../../../../etc",
                 "error: Not allowed to open path /etc", ""},
        OpenCase{"relative", "plugin:opener|open_path", "path", "Allowed",
                 "error: path must be absolute: Allowed", ""},
        OpenCase{"https", "plugin:opener|open_url", "url", "https://example.com/a?b=c&d='e'",
                 "null", "https://example.com/a?b=c&d='e'"},
        OpenCase{"http_not_in_this_scope", "plugin:opener|open_url", "url", "http://example.com",
                 "error: Not allowed to open url http://example.com", ""},
        OpenCase{"file_address", "plugin:opener|open_url", "url", "file:///etc/passwd",
                 "error: Not allowed to open url file:///etc/passwd", ""},
        OpenCase{"reveal_not_granted", "plugin:opener|reveal_item_in_dir", "path", "/etc",
                 "error: Command plugin:opener|reveal_item_in_dir not allowed by ACL", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenerServiceCompiledGrant, FoldersOfTheUserAndWebAddresses) {
  ServiceHarness h;
  HandlerStandIn handler(h.home.root());
  trelmora::services::register_opener(h.registry, h.env);
  const std::string logs = (h.home.root() / "config/Quillmere/Trelmora/logs").string();
  EXPECT_EQ(shown(h.call("plugin:opener|open_path", {{"path", logs}})), "null");
  EXPECT_EQ(handler.received(), logs);
  for (const char* url : {"mailto:someone@example.com", "tel:+15551234", "http://example.com"}) {
    EXPECT_EQ(shown(h.call("plugin:opener|open_url", {{"url", url}})), "null") << url;
    EXPECT_EQ(handler.received(), url);
  }
  EXPECT_EQ(shown(h.call("plugin:opener|open_path", {{"path", "/srv"}})),
            "error: Not allowed to open path /srv");
  // The path alone was allowed above; naming a program to open it with is what gets it refused.
  EXPECT_EQ(shown(h.call("plugin:opener|open_path", {{"path", logs}, {"with", "firefox"}})),
            "error: Not allowed to open path " + logs + " with firefox");
  EXPECT_EQ(shown(h.call("plugin:opener|open_url", {{"url", "javascript:alert(1)"}})),
            "error: Not allowed to open url javascript:alert(1)");
  EXPECT_EQ(shown(h.call("plugin:opener|open_url",
                         nlohmann::json::parse(R"({"url": "https://a.example/\u0000x"})"))),
            "error: invalid args `url` for command `open_url`: url contains a NUL character");
  // One check covers the four refusals above, because a run from any of them would leave an
  // untaken line in the record.
  EXPECT_EQ(handler.received(false), "");
}

TEST(OpenerServiceCompiledGrant, AMissingHandlerIsAnError) {
  ServiceHarness h;
  const fs::path empty_bin = h.home.root() / "empty-bin";
  fs::create_directories(empty_bin);
  const std::string saved = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", empty_bin.c_str(), 1);
  trelmora::services::register_opener(h.registry, h.env);
  // With one empty folder as PATH the handler cannot be found, and that must come back as the
  // answer. EXPECT rather than ASSERT lets the test go on to restore PATH after a mismatch.
  EXPECT_EQ(shown(h.call("plugin:opener|open_url", {{"url", "https://example.com"}})),
            "error: No such file or directory (os error 2)");
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
