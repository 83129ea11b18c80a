// Admission of the page's calls against the compiled-in grant.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "config/compiled_config.hpp"
#include "framework/access/admission.hpp"

namespace {

using trelmora::access::AccessGrants;
using trelmora::access::Admission;
using trelmora::access::admit;
using trelmora::access::Call;
using trelmora::access::Origin;

// Parsed once, on first use, and shared by the tests as a constant; a test that needs other rules
// works on a copy.
const AccessGrants& grant() {
  static const AccessGrants grants = *trelmora::access::grants_from_json(
      nlohmann::json::parse(trelmora::config::access_grant_json()));
  return grants;
}

// One call and its expected outcome. The window and webview labels are separate fields because a
// grant record can match on either.
struct AdmissionCase {
  std::string name;
  std::string window;
  std::string webview;
  Origin origin;
  std::optional<std::string> error;  // nothing: admitted
};

// Starts from a call that is admitted and then changes one thing at a time: the key, the origin,
// the window. "mainx" shows that a label must match in full, not just begin with "main". The
// window "other" is refused even with webview "main", since the compiled records name windows and
// no webviews.
TEST(Admission, DecidesByKeyWindowAndOrigin) {
  const Origin local = Origin::local_page();
  // The compiled records are all for local pages, so this origin fails for plugin keys whatever
  // its address.
  const Origin remote = Origin::remote("https://example.com/page");
  const std::vector<AdmissionCase> cases{
      {"plugin:window|show", "main", "main", local, std::nullopt},
      {"plugin:fs|read_text_file", "main", "main", local, std::nullopt},
      {"plugin:window|set_title", "main", "main", local,
       "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:window|show", "main", "main", remote,
       "Command plugin:window|show not allowed by ACL"},
      {"plugin:window|show", "other", "main", local,
       "Command plugin:window|show not allowed by ACL"},
      {"plugin:window|show", "other", "other", local,
       "Command plugin:window|show not allowed by ACL"},
      {"plugin:window|show", "mainx", "main", local,
       "Command plugin:window|show not allowed by ACL"},
      {"plugin:nothing|here", "main", "main", local,
       "Command plugin:nothing|here not allowed by ACL"},
      // Granted keys that name no operation pass here; the registry's lookup finds none.
      {"plugin:fs|scope-app-index", "main", "main", local, std::nullopt},
      {"plugin:fs|scope-app-recursive", "main", "main", local, std::nullopt},
      // Operations the page never calls are admitted all the same.
      {"plugin:store|set", "main", "main", local, std::nullopt},
      {"plugin:shell|execute", "main", "main", local, std::nullopt},
      {"plugin:tray|new", "main", "main", local, std::nullopt},
      // The bridge's channel delivery and the program's own commands pass whatever the caller.
      {std::string(trelmora::access::kChannelFetchKey), "other", "x", remote, std::nullopt},
      {"get_prefs", "other", "other", remote, std::nullopt},
      {"save_prefs", "main", "main", local, std::nullopt},
      {"start_server", "other", "main", remote, std::nullopt},
      {"switch_tray_icon", "x", "y", local, std::nullopt},
      {"call_upia", "x", "y", remote, std::nullopt},
  };
  for (const AdmissionCase& c : cases) {
    // The decision rests on these four values and the grant alone, so the cases do not depend on
    // their order.
    auto result = admit(grant(), Call{c.name, c.window, c.webview, c.origin});
    if (c.error) {
      // ASSERT rather than EXPECT, because error() may only be read when the result holds no
      // value.
      ASSERT_FALSE(result) << c.name << " from " << c.window;
      EXPECT_EQ(result.error(), *c.error);
    } else {
      // The streamed error() is evaluated only if the expectation fails, which is when there is an
      // error to read.
      EXPECT_TRUE(result) << c.name << " from " << c.window << ": " << result.error();
    }
  }
}

// Checks what an admission carries besides the yes: the route tells the program's own commands
// from service operations, and the records are those that let the call through.
TEST(Admission, RoutesAndApplyingRecords) {
  const Origin local = Origin::local_page();
  auto own = admit(grant(), Call{"get_prefs", "main", "main", local});
  ASSERT_TRUE(own);
  EXPECT_EQ(own->route, Admission::Route::ProgramCommand);

  auto open_path = admit(grant(), Call{"plugin:opener|open_path", "main", "main", local});
  ASSERT_TRUE(open_path);
  EXPECT_EQ(open_path->route, Admission::Route::Service);
  // This key has two records, and both apply to the main window. The second carries scope id 1, by
  // which the opener finds the paths it may open.
  ASSERT_EQ(open_path->records.size(), 2u);
  EXPECT_EQ(open_path->records[1]->scope_id, 1u);
}

TEST(Admission, DeniedBeforeAllowedAndRemoteRecords) {
  AccessGrants grants = grant();
  // The same records now both allow and deny the key, so the refusal shows that a denial wins over
  // a matching permission.
  grants.denied["plugin:window|show"] = grants.allowed.at("plugin:window|show");
  EXPECT_EQ(admit(grants, Call{"plugin:window|show", "main", "main", Origin::local_page()}).error(),
            "Command plugin:window|show not allowed by ACL");

  // A record for remote pages alone. It names no window, so a call from the window "other" can
  // still pass on its webview label.
  trelmora::access::GrantRecord remote_record;
  remote_record.local = false;
  remote_record.remote_url_pattern = "https://*.example.com/*";
  remote_record.webviews = {"panel-*"};
  // Replaces the compiled record of this key, so nothing but remote_record can admit the calls
  // below.
  grants.allowed["plugin:log|log"] = {remote_record};
  const struct {
    // The first case fits in full; the others each break one part: the webview label, the scheme,
    // then the host.
    const char* url;
    const char* webview;
    bool admitted;
  } cases[] = {
      {"https://docs.example.com/a", "panel-1", true},
      {"https://docs.example.com/a", "main", false},  // webview label does not match
      {"http://docs.example.com/a", "panel-1", false},
      {"https://example.org/a", "panel-1", false},
  };
  for (const auto& c : cases) {
    auto result = admit(grants, Call{"plugin:log|log", "other", c.webview, Origin::remote(c.url)});
    EXPECT_EQ(result.has_value(), c.admitted) << c.url << " " << c.webview;
  }
  // The webview label fits the pattern, but a record that is not local does not cover the local
  // page.
  EXPECT_FALSE(admit(grants, Call{"plugin:log|log", "main", "panel-1", Origin::local_page()}));

  // With the flag off this command passes without a record, as the first test shows. Turned on, it
  // needs one like any other key, and the grant has none.
  grants.check_own_commands = true;
  EXPECT_EQ(admit(grants, Call{"get_prefs", "main", "main", Origin::local_page()}).error(),
            "Command get_prefs not allowed by ACL");
}

// A star stands for any run of characters, an empty one and slashes included, and the pattern must
// cover the whole text. In "a*b*c" against "aXXbYYc" the stars take "XX" and "YY"; without the
// final "c" there is no match. Case counts, and a question mark is an ordinary character.
TEST(GlobMatch, WholeTextWithStars) {
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"*", "", true},
      {"*", "anything", true},
      {"https://*", "https://a", true},
      {"https://*", "https:/", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"*.js", ".js", true},
      {"**", "a/b", true},
      {"m?in", "main", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trelmora::access::glob_match(c.pattern, c.text), c.match)
        << c.pattern << " ~ " << c.text;
  }
}

}  // namespace
