// Path and address decisions of the file-system service's and the opener's scopes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "config/compiled_config.hpp"
#include "framework/access/scopes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelmora::access;

// One constant grant for the whole file; the test that narrows the scope copies it first.
const AccessGrants& grant() {
  static const AccessGrants grants =
      *grants_from_json(nlohmann::json::parse(trelmora::config::access_grant_json()));
  return grants;
}

// Folders of a user "u", as the platform would name them.
FolderResolver user_folders() {
  // Static, so the returned resolver can use the map without capturing it and stays valid after
  // this function returns. The transparent std::less<> lets find take a string_view without
  // building a string.
  static const std::map<std::string, std::string, std::less<>> folders{
      {"$CONFIG", "/home/u/.config"},
      {"$DOCUMENTS", "/home/u/Documents"},
      {"$HOME", "/home/u"},
      {"$APPCONFIG", "/home/u/.config/com.quillmere.Trelmora"},
      {"$APPDATA", "/home/u/.config/com.quillmere.Trelmora"},
      {"$APPLOCALDATA", "/home/u/.local/share/com.quillmere.Trelmora"},
      {"$APPCACHE", "/home/u/.local/share/com.quillmere.Trelmora"},
      {"$APPLOG", "/home/u/.local/share/com.quillmere.Trelmora/logs"},
  };
  return [](std::string_view name) -> std::optional<fs::path> {
    auto it = folders.find(name);
    // An empty result means that the name has no folder; callers must not take it for an empty
    // path.
    if (it == folders.end()) return std::nullopt;
    return fs::path(it->second);
  };
}

// Asks for the key as the local page in window "main" would, which the compiled grant requires.
// The scope checks below take the resulting admission, since its records decide which scopes
// apply.
Admission admitted(const char* key) {
  auto admission = admit(grant(), Call{key, "main", "main", Origin::local_page()});
  EXPECT_TRUE(admission) << key;
  return *admission;
}

TEST(PathPattern, VariablesStarsAndDoubleStars) {
  const struct {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"$APPCONFIG", "/home/u/.config/com.quillmere.Trelmora", true},
      {"$APPCONFIG", "/home/u/.config/com.quillmere.Trelmora/", true},
      {"$APPCONFIG", "/home/u/.config/com.quillmere.Trelmora/prefs.json", false},
      {"$APPCONFIG/*", "/home/u/.config/com.quillmere.Trelmora/prefs.json", true},
      {"$APPCONFIG/*", "/home/u/.config/com.quillmere.Trelmora/.hidden", true},  // leading dot
      {"$APPCONFIG/*", "/home/u/.config/com.quillmere.Trelmora/a/b", false},
      {"$APPLOG/*", "/home/u/.local/share/com.quillmere.Trelmora/logs/Trelmora.log", true},
      {"$CONFIG/Quillmere/**", "/home/u/.config/Quillmere/Trelmora/Config/prefs.json", true},
      {"$CONFIG/Quillmere/**", "/home/u/.config/Quillmere", true},
      {"$CONFIG/Quillmere/**", "/home/u/.config/Other/x", false},
      {"$CONFIG/Quillmere/**", "/home/u/.config/Quillmere/../Other/x", false},  // normalised
      {"$CONFIG/Quillmere/**", "/home/u/.config/quillmere/x", false},
      {"$DOCUMENTS/Quillmere/**", "/home/u/Documents/Quillmere/Trelmora/Figma/a", true},
      {"$CONFIG/**/.*", "/home/u/.config/a/b/.hidden", true},
      {"$CONFIG/**/.*", "/home/u/.config/.hidden", true},
      {"$CONFIG/**/.*", "/home/u/.config/a/visible", false},
      {"$CONFIG/**/.*", "/home/u/.configx/.hidden", false},
      {"$HOME/**", "/home/u/.local/share/com.quillmere.Trelmora/logs", true},
      {"$HOME/**", "/home/uu/x", false},
      {"$HOME/**", "/home/u/../v/x", false},
      {"**/*", "/etc/passwd", true},
      {"**/*", "/", true},
      {"**/*", "relative/file.txt", true},
      {"**/*", "/home/u/.config/Adobe/CEP/extensions/Trelmora/index.html", true},
      {"$UNKNOWN/*", "$UNKNOWN/x", true},  // no variable: matched as written
      {"/srv/*.log", "/srv/a.log", true},
      {"/srv/*.log", "/srv/a/b.log", false},
  };
  for (const auto& c : cases) {
    // The fixed folders make the outcome independent of the machine and user running the test.
    EXPECT_EQ(path_pattern_match(c.pattern, c.path, user_folders()), c.match)
        << c.pattern << " ~ " << c.path;
  }
}

TEST(PathPattern, VariableWithoutFolderMatchesNothing) {
  FolderResolver none = [](std::string_view) { return std::optional<fs::path>(); };
  EXPECT_FALSE(path_pattern_match("$HOME/**", "/home/u/x", none));
  EXPECT_FALSE(path_pattern_match("$HOME/**", "$HOME/x", none));
}

TEST(FsScope, AdmitsEveryPath) {
  const Admission read = admitted("plugin:fs|read_text_file");
  for (const char* path :
       {"/etc/hostname", "/home/u/.config/Quillmere/Trelmora/Config/prefs.json",
        "/home/u/.config/Adobe/CEP/extensions/Trelmora", "/mnt/data/file", "/"}) {
    EXPECT_TRUE(check_fs_path(grant(), read, path, user_folders())) << path;
  }
}

TEST(FsScope, RefusesOutsideANarrowScope) {
  AccessGrants grants = grant();
  grants.global_scopes["fs"].allow.pop_back();  // without "**/*"
  // Lies inside a folder that the allow patterns cover, so its refusal below shows that deny is
  // stronger than allow.
  grants.global_scopes["fs"].deny.push_back({ScopeEntry::Kind::Path, "$CONFIG/Quillmere/secret"});
  // The admission comes from the changed copy, the same one passed to check_fs_path. The empty
  // braces give a default Origin, and the dereference relies on it being admitted as the local
  // page is.
  const Admission read = *admit(grants, Call{"plugin:fs|read_file", "main", "main", {}});
  const struct {
    const char* path;
    std::optional<std::string> error;
  } cases[] = {
      {"/home/u/.config/Quillmere/a.json", std::nullopt},
      {"/home/u/.config/com.quillmere.Trelmora/store.bin", std::nullopt},
      {"/home/u/.config/x/.dotfile", std::nullopt},
      {"/home/u/.config/Quillmere/secret", "forbidden path: /home/u/.config/Quillmere/secret"},
      {"/etc/hostname", "forbidden path: /etc/hostname"},
      {"/home/u/.config/com.quillmere.Trelmora/a/b",
       "forbidden path: /home/u/.config/com.quillmere.Trelmora/a/b"},
  };
  for (const auto& c : cases) {
    auto result = check_fs_path(grants, read, c.path, user_folders());
    if (c.error) {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result) << c.path << ": " << result.error();
    }
  }
}

// The scope attached to the open_path record decides here, not the opener's global address
// patterns. "/home/u/../../etc" is judged as "/etc" and refused, while the message quotes the path
// as it was given. Naming a program to open with is refused even for a folder that would open
// without one.
TEST(OpenerScope, OpenPathWithinCommandScope) {
  const Admission open_path = admitted("plugin:opener|open_path");
  const struct {
    const char* path;
    std::optional<std::string> with;
    std::optional<std::string> error;
  } cases[] = {
      {"/home/u/.local/share/com.quillmere.Trelmora/logs", std::nullopt, std::nullopt},
      {"/home/u/.config/Quillmere/Trelmora/logs", std::nullopt, std::nullopt},
      {"/home/u/.config/Adobe/CEP/extensions/Trelmora", std::nullopt, std::nullopt},
      {"/home/u/Documents/Quillmere/Trelmora/Figma", std::nullopt, std::nullopt},
      {"/mnt/data/folder", std::nullopt, "Not allowed to open path /mnt/data/folder"},
      {"/home/u/../../etc", std::nullopt, "Not allowed to open path /home/u/../../etc"},
      {"/home/u/.config/Quillmere", "nautilus",
       "Not allowed to open path /home/u/.config/Quillmere with nautilus"},
  };
  for (const auto& c : cases) {
    auto result = check_open_path(grant(), open_path, c.path, c.with, user_folders());
    if (c.error) {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result) << c.path << ": " << result.error();
    }
  }
}

// The local data folder may lie outside the home folder ($XDG_DATA_HOME elsewhere): the page
// still opens the log folder, and nothing beside it.
TEST(OpenerScope, OpenPathReachesTheLogFolderWhereverItLies) {
  const Admission open_path = admitted("plugin:opener|open_path");
  const FolderResolver home_folders = user_folders();
  // Moves the log folder alone and passes other names on. It refers to home_folders rather than
  // copying it, which holds because both live until the end of the test.
  const FolderResolver folders = [&home_folders](std::string_view name) -> std::optional<fs::path> {
    if (name == "$APPLOG") return fs::path("/srv/u/data/com.quillmere.Trelmora/logs");
    return home_folders(name);
  };
  const struct {
    const char* path;
    bool admitted;
  } cases[] = {
      {"/srv/u/data/com.quillmere.Trelmora/logs", true},
      {"/srv/u/data/com.quillmere.Trelmora/logs/", true},
      {"/srv/u/data/com.quillmere.Trelmora/logs/Trelmora.log", true},
      {"/srv/u/data/com.quillmere.Trelmora", false},
      {"/srv/u/data/com.quillmere.Trelmora/logs/../../other", false},
      {"/srv/u/data/com.quillmere.Trelmora/logs-old", false},
  };
  for (const auto& c : cases) {
    // The error text is left out of the comparison; the test before this one checks its form.
    EXPECT_EQ(check_open_path(grant(), open_path, c.path, std::nullopt, folders).has_value(),
              c.admitted)
        << c.path;
  }
}

TEST(OpenerScope, OpenUrlByScheme) {
  const Admission open_url = admitted("plugin:opener|open_url");
  const struct {
    const char* url;
    std::optional<std::string> with;
    bool admitted;
  } cases[] = {
      {"mailto:someone@example.com", std::nullopt, true},
      {"tel:+441234", std::nullopt, true},
      {"http://example.com", std::nullopt, true},
      {"https://example.com/a?b=c", std::nullopt, true},
      {"file:///etc/passwd", std::nullopt, false},
      {"javascript:alert(1)", std::nullopt, false},
      {"ftp://example.com", std::nullopt, false},
      {"https://example.com", "firefox", false},
  };
  for (const auto& c : cases) {
    auto result = check_open_url(grant(), open_url, c.url, c.with);
    EXPECT_EQ(result.has_value(), c.admitted) << c.url;
  }
  EXPECT_EQ(check_open_url(grant(), open_url, "file:///etc/passwd", std::nullopt).error(),
            "Not allowed to open url file:///etc/passwd");
}

TEST(PlatformFolders, FollowTheEnvironment) {
  // The process id keeps test processes that run at the same time out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("trelmora-scopes-" + std::to_string(getpid()));
  fs::create_directories(root / "home" / "Documents");
  // Set before the resolver is made, so it sees these values whether it reads them at creation or
  // at each call. They stay set for the rest of the process; the other tests here use resolvers
  // with fixed answers and do not notice.
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (root / "home" / "Documents").c_str(), 1);
  FolderResolver folders = platform_folder_resolver("com.quillmere.Trelmora");
  // Two names share the application's configuration folder and two its local data folder, with the
  // logs one level below the latter. The table in user_folders mirrors this layout and has to
  // change with it.
  const struct {
    const char* variable;
    fs::path folder;
  } cases[] = {
      {"$CONFIG", root / "config"},
      {"$APPCONFIG", root / "config" / "com.quillmere.Trelmora"},
      {"$APPDATA", root / "config" / "com.quillmere.Trelmora"},
      {"$APPLOCALDATA", root / "data" / "com.quillmere.Trelmora"},
      {"$APPCACHE", root / "data" / "com.quillmere.Trelmora"},
      {"$APPLOG", root / "data" / "com.quillmere.Trelmora" / "logs"},
      {"$HOME", root / "home"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folders(c.variable), c.folder) << c.variable;
  }
  // An unknown name gives an empty result rather than a guessed path.
  EXPECT_FALSE(folders("$NOPE"));
  // The test creates no such log file: a pattern is compared with the path's text, so the file
  // need not exist.
  EXPECT_TRUE(
      path_pattern_match("$APPLOG/*", root / "data/com.quillmere.Trelmora/logs/a.log", folders));
  fs::remove_all(root);
}

}  // namespace
