// The app service answers the compiled configuration, whose version comes from the repository's
// one VERSION file.
#include <fstream>
#include <string>

#include "framework/services/app/app.hpp"
#include "services/harness.hpp"

namespace {

using trelmora::test_support::ServiceHarness;
using trelmora::test_support::shown;

// Asks the app service for its version and name through the registry and compares the version with
// the first line of the file TRELMORA_VERSION_FILE names. The same text must stand in the compiled
// configuration.
std::string version_file() {
  std::ifstream in(TRELMORA_VERSION_FILE);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST(AppService, NameAndVersionOfTheBuild) {
  ServiceHarness h;
  trelmora::services::register_app(h.registry, h.env);
  const std::string version = version_file();
  // A file that can't be opened leaves the string empty, so the test stops here instead of
  // comparing with nothing.
  ASSERT_FALSE(version.empty());
  const struct {
    const char* key;
    std::string expected;
  } cases[] = {
      {"plugin:app|version", "\"" + version + "\""},
      {"plugin:app|name", "\"Trelmora\""},
      {"plugin:app|identifier", "error: Command plugin:app|identifier not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(h.call(c.key)), c.expected) << c.key;
  const auto app = nlohmann::json::parse(trelmora::config::app_config_json());
  EXPECT_EQ(app["package"]["version"], version);
}

}  // namespace
