// The operating-system values the page receives, and their operations.
#include <sys/utsname.h>

#include "framework/services/os/os.hpp"
#include "services/harness.hpp"

namespace {

using trelmora::test_support::ServiceHarness;
using trelmora::test_support::shown;

// Compares the operating-system values built for the page with the answers of the matching
// operations, with uname and a chosen LC_ALL as the reference for the architecture and the locale.
TEST(OsService, ValuesOfThisSystem) {
  ServiceHarness h;
  trelmora::services::register_os(h.registry, h.env);
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  ::setenv("LC_ALL", "de_AT.UTF-8@euro", 1);
  const nlohmann::json values = trelmora::services::os_values();
  EXPECT_EQ(values["platform"], "linux");
  EXPECT_EQ(values["type"], "linux");
  EXPECT_EQ(values["family"], "unix");
  EXPECT_EQ(values["arch"], names.machine);
  // The encoding and the modifier are cut and the underscore becomes a hyphen: de_AT.UTF-8@euro
  // gives de-AT.
  EXPECT_EQ(values["locale"], "de-AT");
  EXPECT_TRUE(values["version"].is_string() && !values["version"].get<std::string>().empty());
  const struct {
    const char* key;
    std::string expected;
  } cases[] = {
      {"plugin:os|platform", "\"linux\""},
      {"plugin:os|os_type", "\"linux\""},
      {"plugin:os|family", "\"unix\""},
      {"plugin:os|arch", values["arch"].dump()},
      {"plugin:os|version", values["version"].dump()},
      {"plugin:os|exe_extension", "\"\""},
      {"plugin:os|locale", "\"de-AT\""},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(h.call(c.key)), c.expected) << c.key;
  ::setenv("LC_ALL", "C.UTF-8", 1);
  // LC_ALL changed after an earlier answer, so the locale has to be read afresh at the call;
  // C.UTF-8 names no language and gives null.
  EXPECT_EQ(shown(h.call("plugin:os|locale")), "null");
  ::unsetenv("LC_ALL");
}

}  // namespace
