// Start at log-in as a desktop entry in the temporary HOME's autostart folder.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "framework/services/autostart/autostart.hpp"
#include "platform/autostart.hpp"
#include "platform/launch.hpp"
#include "services/harness.hpp"

namespace {

namespace fs = std::filesystem;
using trelmora::test_support::read_bytes;
using trelmora::test_support::ServiceHarness;
using trelmora::test_support::shown;

// Turns start at log-in on and off through the service's commands and looks at the desktop entry
// they leave on disk. The entry goes to the autostart folder under XDG_CONFIG_HOME, or under
// .config in HOME when that variable is unset. Its Exec line is built by desktop_exec_value, whose
// quoting the last test checks directly.
TEST(AutostartService, EnableWritesTheEntryAndDisableRemovesIt) {
  ServiceHarness h;
  trelmora::services::register_autostart(h.registry, h.env);
  const fs::path entry = h.home.root() / "config/autostart/com.quillmere.Trelmora.desktop";
  const std::string exe = trelmora::platform::executable_path()->string();

  const struct {
    const char* key;
    const char* expected;
    bool entry_after;
  } steps[] = {
      {"plugin:autostart|is_enabled", "false", false},
      {"plugin:autostart|disable", "null", false},  // nothing to remove is no error
      {"plugin:autostart|enable", "null", true},
      {"plugin:autostart|is_enabled", "true", true},
      {"plugin:autostart|enable", "null", true},  // again: replaced
      {"plugin:autostart|disable", "null", false},
      {"plugin:autostart|is_enabled", "false", false},
  };
  // The steps share one harness and build on each other, so their order matters: "again: replaced"
  // needs the entry the earlier enable wrote.
  for (const auto& step : steps) {
    EXPECT_EQ(shown(h.call(step.key)), step.expected) << step.key;
    EXPECT_EQ(fs::exists(entry), step.entry_after) << step.key;
  }

  ASSERT_EQ(shown(h.call("plugin:autostart|enable")), "null");
  const std::string text = read_bytes(entry);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
  EXPECT_NE(text.find("\nName=Trelmora\n"), std::string::npos) << text;
  const std::string exec = trelmora::platform::desktop_exec_value({exe});
  EXPECT_NE(text.find("\nExec=" + exec + " --autostarted --silent\n"), std::string::npos) << text;
}

TEST(AutostartService, WithoutXdgConfigHomeTheEntryGoesUnderHome) {
  ServiceHarness h;
  ::unsetenv("XDG_CONFIG_HOME");
  // The variable is cleared before the service is registered, so it is unset whether the service
  // reads it here or at the call.
  trelmora::services::register_autostart(h.registry, h.env);
  EXPECT_EQ(shown(h.call("plugin:autostart|enable")), "null");
  EXPECT_TRUE(fs::exists(h.home.root() / "home/.config/autostart/com.quillmere.Trelmora.desktop"));
  EXPECT_EQ(shown(h.call("plugin:autostart|is_enabled")), "true");
}

TEST(AutostartService, AFolderThatCannotBeMadeIsAnError) {
  ServiceHarness h;
  trelmora::test_support::write_file(h.home.root() / "config/autostart", "a file, not a folder");
  trelmora::services::register_autostart(h.registry, h.env);
  // The plain file holds the name the folder needs, so making the folder fails with EEXIST, 17 on
  // Linux. The query after it still answers false, not an error.
  EXPECT_EQ(shown(h.call("plugin:autostart|enable")), "error: File exists (os error 17)");
  EXPECT_EQ(shown(h.call("plugin:autostart|is_enabled")), "false");
}

TEST(AutostartEntry, ExecValuesAreQuotedAndEscaped) {
  using trelmora::platform::desktop_exec_value;
  const struct {
    std::vector<std::string> command;
    const char* expected;
  } cases[] = {
      {{"/opt/trelmora/trelmora", "--autostarted", "--silent"},
       "/opt/trelmora/trelmora --autostarted --silent"},
      {{"/opt/Trel Mora/trelmora"}, R"("/opt/Trel Mora/trelmora")"},
      {{"/opt/a$b/x"}, R"("/opt/a\\$b/x")"},
      {{"/opt/a\"b/x"}, R"("/opt/a\\"b/x")"},
      {{"/opt/a\\b/x"}, R"("/opt/a\\\\b/x")"},
      {{"/opt/a`b`/x"}, R"("/opt/a\\`b\\`/x")"},
      {{"/opt/100%/x"}, "/opt/100%%/x"},
      {{"/opt/it's/x"}, R"("/opt/it's/x")"},
      {{"/opt/a\nb"}, R"("/opt/a\nb")"},
      {{""}, R"("")"},
  };
  // Two layers of escaping meet here: inside quotes a dollar sign gets a backslash, and the entry
  // file's own string rules double that backslash. A lone backslash therefore ends as four. A
  // percent sign is doubled, since a single one starts a field code, but that alone brings no
  // quotes.
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_value(c.command), c.expected);
}

}  // namespace
