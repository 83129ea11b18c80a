// The shell service: its default rule for `open`, and `execute` refused.
#include "framework/services/shell/shell.hpp"
#include "services/handler_stand_in.hpp"
#include "services/harness.hpp"

namespace {

using trelmora::test_support::HandlerStandIn;
using trelmora::test_support::ServiceHarness;
using trelmora::test_support::shown;

// The end of a refusal message: the test puts "Not allowed to open " and the address in front of
// it, so the whole text is compared.
const std::string kRefusal = ": only mailto:, tel:, http:// and https:// addresses are opened";

TEST(ShellService, OpensOnlyAddressesOfTheDefaultRule) {
  ServiceHarness h;
  HandlerStandIn handler(h.home.root());
  trelmora::services::register_shell(h.registry, h.env);
  const struct {
    const char* address;
    bool opened;
  } cases[] = {
      {"https://quillmere.example/trelmora/help", true},
      {"http://a.b", true},
      {"https://_x", true},
      {"mailto:help@quillmere.example", true},
      {"tel:0123", true},
      {"https://a", false},  // one character after the scheme is not enough
      {"https://", false},   //
      {"https://-a.example", false},
      {"https:/a.example", false},
      {"HTTPS://a.example", false},
      {"ftp://a.example", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const std::string answer = shown(h.call("plugin:shell|open", {{"path", c.address}}));
    if (c.opened) {
      EXPECT_EQ(answer, "null") << c.address;
      // An opened address must reach the handler unchanged, so the answer "null" alone does not
      // pass.
      EXPECT_EQ(handler.received(), c.address);
    } else {
      EXPECT_EQ(answer, "error: Not allowed to open " + std::string(c.address) + kRefusal);
      // A refusal has two halves: the error text, and a handler that was given nothing.
      EXPECT_EQ(handler.received(false), "") << c.address;
    }
  }
}

// The first two cases fail on the type or absence of `path`. The third carries an address the rule
// would accept, so the refusal comes from `with`. `execute` answers with its own message, while
// `spawn` is stopped by the ACL.
TEST(ShellService, BadArgumentsNamedProgramsAndExecuteAreRefused) {
  ServiceHarness h;
  HandlerStandIn handler(h.home.root());
  trelmora::services::register_shell(h.registry, h.env);
  const struct {
    const char* key;
    const char* args;
    const char* expected;
  } cases[] = {
      {"plugin:shell|open", R"({"url": "https://a.example"})",
       "error: invalid args `path` for command `open`: command open missing required key path"},
      {"plugin:shell|open", R"({"path": ["https://a.example"]})",
       "error: invalid args `path` for command `open`: invalid type: sequence, expected a "
       "string"},
      {"plugin:shell|open", R"({"path": "https://a.example", "with": "firefox"})",
       "error: Not allowed to open https://a.example with firefox"},
      {"plugin:shell|execute", R"({"program": "sh", "args": ["-c", "id"]})",
       "error: Running programs through the shell is not allowed"},
      {"plugin:shell|spawn", R"({"program": "sh"})",
       "error: Command plugin:shell|spawn not allowed by ACL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(h.call(c.key, nlohmann::json::parse(c.args))), c.expected) << c.args;
  }
  // Checked once after the loop, so it covers the five calls together.
  EXPECT_EQ(handler.received(false), "");
}

}  // namespace
