// The path service: the folders of a temporary HOME, and joining and resolving texts.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "framework/services/path/path.hpp"
#include "services/harness.hpp"

namespace {

namespace fs = std::filesystem;
using trelmora::test_support::ServiceHarness;
using trelmora::test_support::shown;

// Asks the path service for named folders and for joined or resolved texts, and compares the JSON
// answers. The folder test changes its surroundings step by step after registration:
// user-dirs.dirs is written, then the XDG variables are removed, then HOME. The table has to run
// while the variables are still set, and folders fixed at registration would fail the later
// checks.
TEST(PathService, FoldersFollowTheEnvironment) {
  ServiceHarness h;
  h.env.resource_dir = [] { return fs::path("/opt/trelmora"); };
  trelmora::services::register_path(h.registry, h.env);
  const std::string root = h.home.root().string();
  // Documents from user-dirs.dirs.
  trelmora::test_support::write_file(h.home.root() / "config/user-dirs.dirs",
                                     "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  // appData shares the config folder with appConfig, while appLocalData and appLog lie under the
  // data folder. For document, the $HOME inside user-dirs.dirs is expanded, giving
  // root/home/Papers.
  const struct {
    const char* directory;
    std::string expected;
  } cases[] = {
      {"config", root + "/config"},
      {"document", root + "/home/Papers"},
      {"home", root + "/home"},
      {"resource", "/opt/trelmora"},
      {"appConfig", root + "/config/com.quillmere.Trelmora"},
      {"appData", root + "/config/com.quillmere.Trelmora"},
      {"appLocalData", root + "/data/com.quillmere.Trelmora"},
      {"appLog", root + "/data/com.quillmere.Trelmora/logs"},
  };
  for (const auto& c : cases) {
    // The answer is JSON text, so the expected path is dumped too, which adds the quotes and
    // escapes.
    EXPECT_EQ(shown(h.call("plugin:path|resolve_directory", {{"directory", c.directory}})),
              nlohmann::json(c.expected).dump())
        << c.directory;
  }
  EXPECT_EQ(shown(h.call("plugin:path|resolve_directory", {{"directory", "cache"}})),
            "error: unknown directory: cache");
  EXPECT_EQ(shown(h.call("plugin:path|resolve_directory", {{"directory", 3}})),
            "error: invalid args `directory` for command `resolve_directory`: invalid type: "
            "integer `3`, expected a string");

  // Without XDG variables the folders fall back under HOME.
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(shown(h.call("plugin:path|resolve_directory", {{"directory", "appLog"}})),
            nlohmann::json(root + "/home/.local/share/com.quillmere.Trelmora/logs").dump());
  // Without HOME they cannot be determined.
  ::unsetenv("HOME");
  EXPECT_EQ(shown(h.call("plugin:path|resolve_directory", {{"directory", "home"}})),
            "error: the home folder cannot be determined");
}

TEST(PathService, JoinAndResolveNormalise) {
  ServiceHarness h;
  trelmora::services::register_path(h.registry, h.env);
  const std::string cwd = fs::current_path().string();
  // join treats later parts as relative even with a leading slash: /a/, /b, ./c/ and ../d become
  // /a/b/c/../d and then /a/b/d. resolve starts again at an absolute part, so /a, /b, c gives
  // /b/c, and it puts the working directory in front when no part is absolute. Empty input gives a
  // dot for join and the working directory for resolve.
  const struct {
    const char* key;
    const char* args;
    std::string expected;
  } cases[] = {
      {"join", R"(["/home/u/.config", "Adobe", "CEP", "extensions", "Trelmora"])",
       "/home/u/.config/Adobe/CEP/extensions/Trelmora"},
      {"join", R"(["/a/", "/b", "./c/", "../d"])", "/a/b/d"},
      {"join", R"(["a", "", "b"])", "a/b"},
      {"join", R"(["/a", "..", "..", "x"])", "/x"},
      {"join", R"([])", "."},
      {"join", R"(["", ""])", "."},
      {"resolve", R"(["/a/b", "../c", "./d"])", "/a/c/d"},
      {"resolve", R"(["/a", "/b", "c"])", "/b/c"},
      {"resolve", R"(["x", "y"])", cwd + "/x/y"},
      {"resolve", R"([])", cwd},
      {"resolve", R"(["/"])", "/"},
      {"resolve", R"(["/a//b/"])", "/a/b"},
  };
  for (const auto& c : cases) {
    const std::string key = std::string("plugin:path|") + c.key;
    EXPECT_EQ(shown(h.call(key, {{"paths", nlohmann::json::parse(c.args)}})),
              nlohmann::json(c.expected).dump())
        << c.key << " " << c.args;
  }
  EXPECT_EQ(shown(h.call("plugin:path|join", {{"paths", "a/b"}})),
            "error: invalid args `paths` for command `join`: invalid type: string \"a/b\", "
            "expected a sequence of strings");
  // The inner braces make the array ["a", 1], not an object, since its elements are not pairs
  // themselves; the error names the offending element.
  EXPECT_EQ(shown(h.call("plugin:path|resolve", {{"paths", {"a", 1}}})),
            "error: invalid args `paths` for command `resolve`: invalid type: integer `1`, "
            "expected a string");
  // The harness passes an empty object when no arguments are given, so the key is missing here.
  EXPECT_EQ(shown(h.call("plugin:path|join")),
            "error: invalid args `paths` for command `join`: command join missing required key "
            "paths");
}

}  // namespace
