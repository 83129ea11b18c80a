/*
 * Exercises the file helpers against real folders on disk and compares each outcome as plain text,
 * either "ok" or the exact system error. The fixture gives a test a fresh folder under /tmp, and
 * many tests are tables of paths run through one helper. Beyond the returned text, the replace and
 * remove tests list the folder and read files back, so a leftover temporary file or a damaged
 * original shows up as a failure. Tests about denied access first take a guard object and then
 * remove write permission from a folder.
 */
#include "platform/files.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/temp_home.hpp"
#include "common/without_file_override.hpp"

namespace trelmora::platform {
namespace {

namespace fs = std::filesystem;

// These are the Linux message texts with their errno numbers; the tests compare them in full, so
// wording and number both count.
const std::string kNoEntry = "No such file or directory (os error 2)";
const std::string kDenied = "Permission denied (os error 13)";
const std::string kExists = "File exists (os error 17)";
const std::string kNotDir = "Not a directory (os error 20)";
const std::string kIsDir = "Is a directory (os error 21)";

using test_support::read_bytes;
constexpr auto& write_bytes = test_support::write_file;

// A set makes the comparison independent of the order in which the folder lists its entries, and
// an unexpected extra name makes it unequal.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Turns success and failure into one string, so a table needs a single expected column and a
// mismatch prints the actual error.
std::string text_of(const std::expected<void, std::string>& result) {
  return result ? "ok" : result.error();
}

// Every test works in a temporary folder of its own.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/trelmora-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    // Tests take write permission away from folders, which would stop the removal of what they
    // hold, so owner permissions are added first. The error code overloads keep a cleanup problem
    // from throwing.
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root_, ec)) {
      // Setting permissions follows links, so a link is skipped: it could dangle or lead outside
      // the folder.
      if (!entry.is_symlink()) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(root_, ec);
  }

  fs::path root_;
};

TEST_F(Files, PathExistsFollowsLinks) {
  write_bytes(root_ / "file", "x");
  fs::create_directory(root_ / "dir");
  fs::create_symlink(root_ / "file", root_ / "link");
  fs::create_symlink(root_ / "gone", root_ / "dangling");
  // Besides the plain cases, a path below a regular file and an empty path both count as not
  // existing, without an error being raised.
  const std::pair<fs::path, bool> cases[] = {
      {root_ / "file", true},      {root_ / "dir", true},      {root_ / "link", true},
      {root_ / "dangling", false}, {root_ / "missing", false}, {root_ / "file" / "below", false},
      {fs::path(), false},
  };
  for (const auto& [path, exists] : cases) EXPECT_EQ(path_exists(path), exists) << path;
}

TEST_F(Files, CreateDirAll) {
  write_bytes(root_ / "file", "x");
  fs::create_directory(root_ / "dir");
  // An existing folder, a trailing separator and an empty path all succeed. A file in the last
  // place gives "File exists", while a file further up the path gives "Not a directory".
  const std::pair<fs::path, std::string> cases[] = {
      {root_ / "a" / "b" / "c", "ok"},  {root_ / "dir", "ok"},
      {root_ / "dir" / "x" / "", "ok"}, {fs::path(), "ok"},
      {root_ / "file", kExists},        {root_ / "file" / "x" / "y", kNotDir},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(text_of(create_dir_all(path)), expected) << path;
    // An empty path reports "ok" although it names no folder, so there is nothing to look for
    // afterwards.
    if (expected == "ok" && !path.empty()) {
      EXPECT_TRUE(fs::is_directory(path)) << path;
    }
  }
}

TEST_F(Files, ReplaceCreatesAndReplaces) {
  const fs::path file = root_ / "prefs.json";
  ASSERT_EQ(text_of(replace_file(file, "first")), "ok");
  EXPECT_EQ(read_bytes(file), "first");
  // The mode is set to 0640 by hand, so the later check shows that replacing carries the old
  // file's mode over, whatever the umask is.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(text_of(replace_file(file, std::string(100'000, 'y'))), "ok");
  EXPECT_EQ(read_bytes(file), std::string(100'000, 'y'));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Empty content still has to replace the 100,000 bytes from before, leaving a file of length
  // zero.
  ASSERT_EQ(text_of(replace_file(file, "")), "ok");
  EXPECT_EQ(read_bytes(file), "");
  EXPECT_EQ(names_in(root_), std::set<std::string>{"prefs.json"});
}

TEST_F(Files, ReplaceKeepsTheLink) {
  fs::create_directory(root_ / "real");
  fs::create_directory(root_ / "links");
  const fs::path real = root_ / "real" / "prefs.json";
  const fs::path link = root_ / "links" / "prefs.json";
  write_bytes(real, "old");
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  // The link is relative, so it resolves against the folder "links" and not against the current
  // folder of the process.
  fs::create_symlink(fs::path("..") / "real" / "prefs.json", link);

  ASSERT_EQ(text_of(replace_file(link, "new")), "ok");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), fs::path("..") / "real" / "prefs.json");
  EXPECT_EQ(read_bytes(real), "new");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The temporary file was made beside the file, not beside the link, and is gone.
  EXPECT_EQ(names_in(root_ / "real"), std::set<std::string>{"prefs.json"});
  EXPECT_EQ(names_in(root_ / "links"), std::set<std::string>{"prefs.json"});
}

// One way for a replace to fail. The arrange function prepares the folder it is given and returns
// the path to try, so setup and path stay together.
struct ReplaceFailure {
  const char* what;
  std::function<fs::path(const fs::path& root)> arrange;  // gives the path to replace
  std::string error;
};

TEST_F(Files, FailedReplaceLeavesEverythingAsItWas) {
  // Permission bits have to bind the process for the read-only case to fail, so this object stays
  // alive through the whole table.
  trelmora::test_support::WithoutFileOverride as_a_user;
  const ReplaceFailure cases[] = {
      {"read-only folder",
       [](const fs::path& root) {
         write_bytes(root / "prefs.json", "old");
         // Read and search permission remain, so the folder can still be listed and its file read,
         // but no entry can be created or renamed in it.
         fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);
         return root / "prefs.json";
       },
       kDenied},
      {"file where the folder should be",
       [](const fs::path& root) {
         write_bytes(root / "Config", "old");
         return root / "Config" / "prefs.json";
       },
       kNotDir},
      {"missing folder", [](const fs::path& root) { return root / "missing" / "prefs.json"; },
       kNoEntry},
      {"folder where the file should be",
       [](const fs::path& root) {
         fs::create_directory(root / "prefs.json");
         write_bytes(root / "prefs.json" / "inside", "old");
         return root / "prefs.json";
       },
       kIsDir},
      {"no file name", [](const fs::path& root) { return root / ""; }, kNoEntry},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder, so the one made read-only can't influence the others.
    const fs::path dir = root_ / c.what;
    fs::create_directory(dir);
    const fs::path path = c.arrange(dir);
    // The listing is taken after the case is arranged and before the replace, so it holds exactly
    // what must survive.
    const std::set<std::string> before = names_in(dir);
    EXPECT_EQ(text_of(replace_file(path, "new")), c.error) << c.what;
    EXPECT_EQ(names_in(dir), before) << c.what;
    for (const auto& name : before) {
      if (fs::is_regular_file(dir / name)) {
        EXPECT_EQ(read_bytes(dir / name), "old") << c.what;
      }
    }
    // Covers the case where the target is a folder, whose content the loop above skips. The path
    // from the "no file name" case ends in a separator and has no file name, so it is left out; it
    // is a folder too, but holds no "inside".
    if (path.has_filename() && fs::is_directory(path)) {
      EXPECT_EQ(read_bytes(path / "inside"), "old") << c.what;
    }
  }
}

TEST_F(Files, EmptyPathLeavesTheCurrentFolderAlone) {
  // A read-only current folder turns any attempt to create a file there into "Permission denied".
  trelmora::test_support::WithoutFileOverride as_a_user;
  write_bytes(root_ / "prefs.json", "old");
  fs::permissions(root_, fs::perms::owner_read | fs::perms::owner_exec);
  // The current folder belongs to the whole process, so it is put back before the expectations
  // run.
  const fs::path previous = fs::current_path();
  fs::current_path(root_);
  const std::string got = text_of(replace_file(fs::path(), "new"));
  fs::current_path(previous);
  EXPECT_EQ(got, kNoEntry);
  EXPECT_EQ(names_in(root_), std::set<std::string>{"prefs.json"});
  EXPECT_EQ(read_bytes(root_ / "prefs.json"), "old");
}

TEST_F(Files, RemoveFile) {
  write_bytes(root_ / "file", "x");
  write_bytes(root_ / "target", "x");
  fs::create_directory(root_ / "dir");
  fs::create_symlink(root_ / "target", root_ / "link");
  // The rows run in order and depend on it. The first removes "file", so the second finds nothing,
  // and "file/x" gives "No such file" and not "Not a directory". The folder is refused and stays.
  const std::pair<fs::path, std::string> cases[] = {
      {root_ / "file", "ok"},  {root_ / "file", kNoEntry},       {root_ / "link", "ok"},
      {root_ / "dir", kIsDir}, {root_ / "file" / "x", kNoEntry}, {fs::path(), kNoEntry},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(text_of(remove_file(path)), expected) << path;
  }
  // The link went, the file it pointed at stays.
  EXPECT_EQ(names_in(root_), (std::set<std::string>{"dir", "target"}));
}

}  // namespace
}  // namespace trelmora::platform
