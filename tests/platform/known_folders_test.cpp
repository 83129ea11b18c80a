/*
 * Checks how the standard user folders are derived from environment variables, together with the
 * text form of system errors and the lookup of the program's own folder. The fixture clears HOME
 * and the two XDG variables before a test, so values from the machine can't leak in, and the tests
 * then set what they need. Two tables drive most of the work: one varies the variables, the other
 * varies the content of the user-dirs.dirs file that can redirect the documents folder.
 */
#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace trelmora::platform {
namespace {

namespace fs = std::filesystem;

// Sets or clears the variables the known folders depend on, for one test.
class KnownFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/trelmora-platform-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) unsetenv(name);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Keeps an unset variable and an empty one apart: no value removes the variable, while an empty
  // string sets it to nothing.
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  fs::path root_;
};

struct EnvCase {
  std::optional<std::string> home, config, data;
  KnownFolder which;
  std::string expected;  // a path, or the error text
};

TEST_F(KnownFolders, FollowTheXdgVariablesAndHome) {
  const std::string no_entry = "No such file or directory (os error 2)";
  // An empty or relative XDG value counts as unset and falls back to a folder below HOME:
  // "relative/c" with HOME "/h" gives "/h/.config". HOME itself must be absolute too, and without
  // a usable one the lookup fails unless the XDG variable alone is enough.
  const EnvCase cases[] = {
      {"/h", "/c", "/d", KnownFolder::RoamingAppData, "/c"},
      {"/h", std::nullopt, "/d", KnownFolder::RoamingAppData, "/h/.config"},
      {"/h", "", "/d", KnownFolder::RoamingAppData, "/h/.config"},
      {"/h", "relative/c", "/d", KnownFolder::RoamingAppData, "/h/.config"},
      {std::nullopt, "/c", std::nullopt, KnownFolder::RoamingAppData, "/c"},
      {std::nullopt, std::nullopt, "/d", KnownFolder::RoamingAppData, no_entry},
      {"relative", "relative/c", "/d", KnownFolder::RoamingAppData, no_entry},
      {"/h", "/c", "/d", KnownFolder::LocalAppData, "/d"},
      {"/h", "/c", std::nullopt, KnownFolder::LocalAppData, "/h/.local/share"},
      {"/h", "/c", "d", KnownFolder::LocalAppData, "/h/.local/share"},
      {std::nullopt, "/c", std::nullopt, KnownFolder::LocalAppData, no_entry},
      {"/h", "/c", "/d", KnownFolder::Home, "/h"},
      {"", "/c", "/d", KnownFolder::Home, no_entry},
      {"/h", "/c", "/d", KnownFolder::Documents, "/h/Documents"},
      {std::nullopt, "/c", "/d", KnownFolder::Documents, no_entry},
  };
  // All three variables are set or cleared for each row, so no row inherits a value from the one
  // before.
  for (const auto& c : cases) {
    set("HOME", c.home);
    set("XDG_CONFIG_HOME", c.config);
    set("XDG_DATA_HOME", c.data);
    auto got = known_folder(c.which);
    EXPECT_EQ(got ? got->string() : got.error(), c.expected)
        << c.home.value_or("-") << " " << c.config.value_or("-") << " " << c.data.value_or("-");
  }
}

TEST_F(KnownFolders, DocumentsFromUserDirs) {
  const fs::path config = root_ / "config";
  fs::create_directories(config);
  set("HOME", "/h");
  set("XDG_CONFIG_HOME", config.string());
  // "$HOME" is expanded, escaped quotes are unescaped, and comments, other keys and leading blanks
  // are passed over. A relative or unquoted value is ignored, as is an empty file, and the result
  // is then "/h/Documents".
  const std::pair<std::string, std::string> cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", "/h/Docs"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR=\"/srv/My "
       "\\\"Docs\\\"\"\n",
       "/srv/My \"Docs\""},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/h"},
      {"XDG_DOCUMENTS_DIR=\"relative/Docs\"\n", "/h/Documents"},
      {"XDG_DOCUMENTS_DIR=$HOME/Unquoted\n", "/h/Documents"},
      {"", "/h/Documents"},
  };
  for (const auto& [content, expected] : cases) {
    // The temporary stream truncates the file and closes at the end of this statement, so the
    // content is on disk before the lookup reads it.
    std::ofstream(config / "user-dirs.dirs") << content;
    auto got = known_folder(KnownFolder::Documents);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->string(), expected) << content;
  }
}

TEST_F(KnownFolders, ReadAfreshOnEveryCall) {
  set("XDG_CONFIG_HOME", "/first");
  // Changing the variable between two calls would expose a result remembered from the first.
  EXPECT_EQ(known_folder(KnownFolder::RoamingAppData)->string(), "/first");
  set("XDG_CONFIG_HOME", "/second");
  EXPECT_EQ(known_folder(KnownFolder::RoamingAppData)->string(), "/second");
}

TEST(OsErrorText, MessageAndCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(ENOTDIR), "Not a directory (os error 20)");
}

TEST(ExecutableDir, IsTheFolderOfThisTestProgram) {
  auto dir = executable_dir();
  ASSERT_TRUE(dir) << dir.error();
  // The name has to match that of the built test binary; renaming the binary breaks this check.
  EXPECT_TRUE(fs::exists(*dir / "platform_tests"));
}

}  // namespace
}  // namespace trelmora::platform
