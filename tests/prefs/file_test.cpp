/*
 * Tests loading, writing and deleting the preferences file on a real file system, down to exact
 * bytes and error texts. The fixture redirects HOME and XDG_CONFIG_HOME into a temporary folder,
 * so the calls under test find their path by themselves. Expected bytes come from the same
 * serializer that the program uses, which means these tests check storage and not the JSON layout.
 * Failure tests also look at what is left behind: the old content, the kind of entry and the
 * number of entries in the folder. A last test runs writers and readers against each other.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_size_limit.hpp"
#include "common/temp_home.hpp"
#include "common/without_file_override.hpp"
#include "console/lines.hpp"
#include "prefs/prefs.hpp"

namespace trelmora::prefs {
namespace {

namespace fs = std::filesystem;
using Loaded = std::expected<Prefs, std::string>;

using test_support::read_bytes;
constexpr auto& write_bytes = test_support::write_file;

std::string file_text(const Prefs& p) {
  std::string out;
  prefs_to_file_json(p, out);
  return out;
}

// A private roaming folder per test: XDG_CONFIG_HOME and HOME point into a temporary folder.
class PrefsFileOps : public ::testing::Test {
 protected:
  // Only the root folder is created here; the folders below it are left for the code under test or
  // for make_dir.
  void SetUp() override {
    char tmpl[] = "/tmp/trelmora-prefs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    // These fixed folder names have to agree with the path that prefs_file_path builds.
    dir_ = root_ / "config" / "Quillmere" / "Trelmora" / "Config";
    file_ = dir_ / "prefs.json";
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  // Kept out of SetUp, so that some tests can start without the folder and see it being created.
  void make_dir() { fs::create_directories(dir_); }

  fs::path root_, dir_, file_;
};

TEST_F(PrefsFileOps, PathUnderTheRoamingFolder) {
  EXPECT_EQ(prefs_file_path(), file_);
}

TEST_F(PrefsFileOps, LoadCreatesFoldersAndDefaults) {
  auto got = load_prefs();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, default_prefs());
  EXPECT_EQ(read_bytes(file_), file_text(default_prefs()));
  // The file ends with the closing brace, without a newline after it.
  EXPECT_EQ(read_bytes(file_).back(), '}');
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(PrefsFileOps, LoadLeavesTheFileAsItIs) {
  make_dir();
  // Holds an unknown key, a key that differs from a real one only in case, and white space after
  // the object. The number under "HyperButton" would be a type error if names were matched without
  // regard to case.
  const std::string text =
      "{\"hyperButton\": \"SPLIT\", \"betaIcons\": true, \"HyperButton\": 1}\n \t\r\n";
  write_bytes(file_, text);
  auto got = load_prefs();
  ASSERT_TRUE(got) << got.error();
  Prefs expected = default_prefs();
  expected.hyperButton = "SPLIT";
  EXPECT_EQ(*got, expected);
  EXPECT_EQ(read_bytes(file_), text);  // the missing keys are not written back

  // Only an explicit write brings the file into its normal form.
  ASSERT_EQ(write_prefs_file(*got), Result<std::string>("Preferences saved successfully."));
  EXPECT_EQ(read_bytes(file_), file_text(expected));  // betaIcons is gone, every key is there
}

TEST_F(PrefsFileOps, ArrayFormLoadsAndIsWrittenBackAsObject) {
  make_dir();
  // An array is read by position: the string in third place becomes hyperButton.
  write_bytes(file_, "[true, false, \"SPLIT\"]");
  auto got = load_prefs();
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->ae_useZelvikSwatches);
  EXPECT_EQ(got->hyperButton, "SPLIT");
  ASSERT_TRUE(write_prefs_file(*got));
  EXPECT_EQ(read_bytes(file_), file_text(*got));
}

TEST_F(PrefsFileOps, LoadErrorsCarryTheirPositionInTheFile) {
  make_dir();
  // Lines count from 1, and the column is the number of bytes read on that line. In the boolean
  // case, two blanks, a 19-character quoted key, a colon, a blank and the 4 characters of "no"
  // make 27. The repeated key ends at its closing quote, column 16, and empty input stops at
  // column 0.
  const std::pair<std::string, std::string> cases[] = {
      {"{}\n x", "trailing characters at line 2 column 2"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\n  \"ps_losslessColors\": \"no\"\n}",
       "invalid type: string \"no\", expected a boolean at line 2 column 27"},
      {"{\"app_launchInBg\":true,\n\"app_launchInBg\":true}",
       "duplicate field `app_launchInBg` at line 2 column 16"},
  };
  for (const auto& [content, error] : cases) {
    write_bytes(file_, content);
    EXPECT_EQ(load_prefs(), Loaded(std::unexpected(error))) << content;
    EXPECT_EQ(read_bytes(file_), content);  // a failed load neither deletes nor rewrites
  }
}

TEST_F(PrefsFileOps, WriteStoresTheNumberFormAndEmptyList) {
  Prefs p = default_prefs();
  // A whole number still has to be written with a fraction, 3 as "3.0", and read back as an equal
  // record.
  p.imageExport_scale = 3;
  ASSERT_TRUE(write_prefs_file(p));
  const std::string text = read_bytes(file_);
  EXPECT_NE(text.find("\"imageExport_scale\": 3.0,\n"), std::string::npos);
  EXPECT_NE(text.find("\"buttonHide\": [],\n"), std::string::npos);
  EXPECT_EQ(load_prefs(), Loaded(p));
}

TEST_F(PrefsFileOps, DeleteTwice) {
  ASSERT_TRUE(load_prefs());
  EXPECT_EQ(delete_prefs_file(), Result<std::string>("Preferences file deleted successfully."));
  EXPECT_FALSE(fs::exists(file_));
  // The second delete finds nothing and reports that as an error, so callers can tell the two
  // outcomes apart.
  EXPECT_EQ(delete_prefs_file(),
            Result<std::string>(std::unexpected("Preferences file does not exist.")));
  // The next load creates it again.
  EXPECT_EQ(load_prefs(), Loaded(default_prefs()));
  EXPECT_TRUE(fs::exists(file_));
}

// What one call writes on standard error, every count of folded lines included (each call starts
// with no template seen).
template <class Call>
std::string errors_of(Call call) {
  // Flushing before the capture keeps counts that are still pending from earlier calls out of the
  // text. The second flush has to come before the capture ends, or this call's own counts would be
  // lost from it.
  console::flush_lines();
  testing::internal::CaptureStderr();
  call();
  console::flush_lines();
  return testing::internal::GetCapturedStderr();
}

TEST_F(PrefsFileOps, FailingConfigFolder) {
  // With both variables gone there is no folder to derive a path from.
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  const std::string no_entry = "No such file or directory (os error 2)";
  const std::string line = "Failed to get config dir\n";

  EXPECT_EQ(errors_of([] { EXPECT_EQ(prefs_file_path(), fs::path()); }), line);
  // Its second line is of the same template: folded into a count.
  EXPECT_EQ(errors_of([&] { EXPECT_EQ(load_prefs(), Loaded(std::unexpected(no_entry))); }),
            line + "... 1 more like it: " + line);
  EXPECT_EQ(errors_of([&] {
              EXPECT_EQ(write_prefs_file(default_prefs()),
                        Result<std::string>(std::unexpected(no_entry)));
            }),
            line);
  // Deleting reports a missing file even when the path itself couldn't be determined, unlike load
  // and write, which pass on the system error.
  EXPECT_EQ(errors_of([] {
              EXPECT_EQ(delete_prefs_file(),
                        Result<std::string>(std::unexpected("Preferences file does not exist.")));
            }),
            line);

  // A relative XDG_CONFIG_HOME is ignored as well.
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(errors_of([] { EXPECT_EQ(prefs_file_path(), fs::path()); }), line);
}

TEST_F(PrefsFileOps, FileWhereAFolderShouldBe) {
  fs::create_directories(root_ / "config");
  // The first folder below "config" is a regular file, so the path can't continue through it.
  write_bytes(root_ / "config" / "Quillmere", "x");
  const std::string not_dir = "Not a directory (os error 20)";
  EXPECT_EQ(write_prefs_file(default_prefs()), Result<std::string>(std::unexpected(not_dir)));
  EXPECT_EQ(load_prefs(), Loaded(std::unexpected(not_dir)));
  EXPECT_EQ(delete_prefs_file(),
            Result<std::string>(std::unexpected("Preferences file does not exist.")));

  fs::remove(root_ / "config" / "Quillmere");
  // Creates the folders down to Trelmora, so this time only the last folder is blocked. The error
  // changes to "File exists", because creating Config meets a file of that name.
  fs::create_directories(dir_.parent_path());
  write_bytes(dir_, "x");  // Config itself is a file
  EXPECT_EQ(write_prefs_file(default_prefs()),
            Result<std::string>(std::unexpected("File exists (os error 17)")));
}

TEST_F(PrefsFileOps, FolderWhereTheFileShouldBe) {
  fs::create_directories(file_);
  const std::string is_dir = "Is a directory (os error 21)";
  EXPECT_EQ(load_prefs(), Loaded(std::unexpected(is_dir)));
  EXPECT_EQ(write_prefs_file(default_prefs()), Result<std::string>(std::unexpected(is_dir)));
  // Deleting must not take the folder away, even though it is empty; the count below still finds
  // it.
  EXPECT_EQ(delete_prefs_file(), Result<std::string>(std::unexpected(is_dir)));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// What stands in the file's place, links followed, when it is not a regular file.
enum class Standing { Folder, Pipe, LinkToPipe, Device, Socket, LinkLoop };

// The name also becomes part of the test's name, so it may hold only letters, digits and
// underscores and must be unique.
struct StandingCase {
  const char* name;
  Standing what;
  std::string error;
};

// GoogleTest finds this function through the namespace of the type and prints the name in place of
// the raw bytes of the struct.
void PrintTo(const StandingCase& c, std::ostream* os) {
  *os << c.name;
}

class NotARegularFile : public PrefsFileOps, public ::testing::WithParamInterface<StandingCase> {
 protected:
  // Puts one kind of entry at the file's path, creating the folder first.
  void put(Standing what) {
    make_dir();
    switch (what) {
      case Standing::Folder:
        fs::create_directory(file_);
        break;
      case Standing::Pipe:
        ASSERT_EQ(mkfifo(file_.c_str(), 0600), 0);
        break;
      case Standing::LinkToPipe:
        // The pipe lies at the root under a fixed name, because at_once opens that same path to
        // release a blocked reader.
        ASSERT_EQ(mkfifo((root_ / "pipe").c_str(), 0600), 0);
        fs::create_symlink(root_ / "pipe", file_);
        break;
      case Standing::Device:
        // This device gives zeros without end, so a load that read it to the end would never
        // finish.
        fs::create_symlink("/dev/zero", file_);
        break;
      case Standing::Socket: {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // A socket address holds a path of at most 107 characters plus the ending zero on Linux;
        // this one needs 70, so nothing is cut off. A much longer folder name would put the socket
        // elsewhere.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", file_.c_str());
        // Binding creates the entry on disk, and it stays there after the descriptor is closed.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        break;
      }
      case Standing::LinkLoop:
        // The two links point at each other, so following either one never reaches a file.
        fs::create_symlink(dir_ / "other.json", file_);
        fs::create_symlink(file_, dir_ / "other.json");
        break;
    }
  }

  // The kind of what stands at the path itself, links not followed.
  fs::file_type standing() const { return fs::symlink_status(file_).type(); }

  // Runs `operation` on a thread; a call that blocks (a reader waiting for a writer of a pipe)
  // fails the test instead of hanging it: a writer is then opened to release it.
  template <typename Operation>
  auto at_once(Operation operation) {
    // The launch policy forces a real thread; a deferred call would run inside get, where no
    // timeout applies.
    auto result = std::async(std::launch::async, operation);
    if (result.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
      ADD_FAILURE() << "the call blocked";
      for (const fs::path& pipe : {file_, root_ / "pipe"}) {
        // Opening without blocking keeps this thread from getting stuck itself: on a pipe with no
        // reader the open fails at once. If there is a reader, opening and closing the writer ends
        // its wait with an end of file.
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    }
    // Waits for the operation to finish, which is why a blocked one has to be released first.
    return result.get();
  }
};

// Such a path is the user's: loads and writes fail at once with a text that says what it is, and it
// stays as it was.
TEST_P(NotARegularFile, IsAnErrorAtOnceAndStaysAsItIs) {
  const StandingCase& c = GetParam();
  put(c.what);
  // The entry's own type is compared, so replacing a link with a regular file would be noticed
  // even if its target were untouched.
  const fs::file_type before = standing();
  EXPECT_EQ(at_once(load_prefs), Loaded(std::unexpected(c.error)));
  EXPECT_EQ(at_once([] { return write_prefs_file(default_prefs()); }),
            Result<std::string>(std::unexpected(c.error)));
  EXPECT_EQ(standing(), before);
  // Loading once more after the refused write shows that the same obstacle is still met.
  EXPECT_EQ(at_once(load_prefs), Loaded(std::unexpected(c.error)));
}

// Runs the test once for each row, and the function at the end names the runs, for instance with
// "/pipe" at the end.
INSTANTIATE_TEST_SUITE_P(
    Table, NotARegularFile,
    ::testing::Values(
        StandingCase{"folder", Standing::Folder, "Is a directory (os error 21)"},
        StandingCase{"pipe", Standing::Pipe, "Is a named pipe, not a regular file"},
        StandingCase{"link_to_pipe", Standing::LinkToPipe, "Is a named pipe, not a regular file"},
        StandingCase{"device", Standing::Device, "Is a character device, not a regular file"},
        StandingCase{"socket", Standing::Socket, "Is a socket, not a regular file"},
        StandingCase{"link_loop", Standing::LinkLoop,
                     "Too many levels of symbolic links (os error 40)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file larger than any record is not read; one at the bound is.
TEST_F(PrefsFileOps, FileLargerThanAnyRecordIsNotRead) {
  make_dir();
  const std::string record = R"({"hyperButton": "SPLIT"})";
  // Trailing blanks are valid JSON, so only the size changes. The record takes 24 bytes, which
  // leaves 1,048,552 blanks to reach the bound of 1,048,576.
  write_bytes(file_, record + std::string(MAX_PREFS_FILE_SIZE - record.size(), ' '));
  Prefs expected = default_prefs();
  expected.hyperButton = "SPLIT";
  EXPECT_EQ(load_prefs(), Loaded(expected));
  write_bytes(file_, record + std::string(MAX_PREFS_FILE_SIZE - record.size() + 1, ' '));
  EXPECT_EQ(load_prefs(),
            Loaded(std::unexpected(
                "larger than any preferences record: 1048577 bytes (at most 1048576)")));
  // The refused file keeps its full length; it is neither cut nor replaced by defaults.
  EXPECT_EQ(fs::file_size(file_), MAX_PREFS_FILE_SIZE + 1);
}

TEST_F(PrefsFileOps, LinkToAFileLoads) {
  make_dir();
  const fs::path real = root_ / "dotfiles-prefs.json";
  write_bytes(real, R"({"hyperButton": "LINKED"})");
  fs::create_symlink(real, file_);
  Prefs expected = default_prefs();
  expected.hyperButton = "LINKED";
  EXPECT_EQ(load_prefs(), Loaded(expected));
}

TEST_F(PrefsFileOps, UnreadableFile) {
  trelmora::test_support::WithoutFileOverride as_a_user;
  // The load is used to create the file, since its permissions can be taken away only once it
  // exists.
  ASSERT_TRUE(load_prefs());
  fs::permissions(file_, fs::perms::none);
  EXPECT_EQ(load_prefs(), Loaded(std::unexpected("Permission denied (os error 13)")));
}

TEST_F(PrefsFileOps, ReadOnlyFolder) {
  trelmora::test_support::WithoutFileOverride as_a_user;
  ASSERT_TRUE(load_prefs());
  // Without write permission on the folder no new file can be made beside the old one, so the
  // write fails. Loading only needs to reach and read the existing file, so it still works.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(write_prefs_file(default_prefs()),
            Result<std::string>(std::unexpected("Permission denied (os error 13)")));
  EXPECT_EQ(load_prefs(), Loaded(default_prefs()));
}

TEST_F(PrefsFileOps, FailedWriteKeepsThePreviousFile) {
  Prefs before = default_prefs();
  before.hyperButton = "BEFORE";
  ASSERT_TRUE(write_prefs_file(before));
  const std::string old_bytes = read_bytes(file_);

  // Let the write run out of room halfway: the file-size limit makes write() fail with EFBIG.
  Prefs big = default_prefs();
  // 200 entries of 50 characters need more than 10,000 bytes: well past the limit of 1000 set
  // below, yet far under the 65,536 bytes a record may hold. The failure therefore comes from
  // writing and not from the size check.
  big.buttonHide.assign(200, std::string(50, 'x'));
  // The limit lives only inside this lambda, so it is lifted before the expectations read files
  // and report results.
  const Result<std::string> result = [&] {
    test_support::FileSizeLimit limit(1000);
    EXPECT_TRUE(limit.active());
    return write_prefs_file(big);
  }();

  EXPECT_EQ(result, Result<std::string>(std::unexpected("File too large (os error 27)")));
  EXPECT_EQ(read_bytes(file_), old_bytes);
  // One entry means that the partly written temporary file was removed as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_EQ(load_prefs(), Loaded(before));
}

// The record's compact text may be 64 KiB at most; a larger one is refused and changes nothing.
TEST_F(PrefsFileOps, RecordsPastTheSizeBoundAreRefused) {
  Prefs before = default_prefs();
  before.hyperButton = "BEFORE";
  ASSERT_TRUE(write_prefs_file(before));
  const std::string old_bytes = read_bytes(file_);
  // The size of the default record in compact form, from which the padding below is worked out.
  std::string base;
  prefs_to_compact_json(default_prefs(), base);

  struct Case {
    std::string name;
    Prefs record;
    std::size_t compact_size;
  };
  // Builds a record whose compact text has exactly the given size. Each "v" adds one byte, so with
  // a base of 1000 bytes a total of 65,536 takes 64,536 of them. This relies on the version being
  // empty in the defaults and on the base being smaller than the total.
  auto with_version_of = [&](std::size_t total) {
    Prefs p = default_prefs();
    p.app_latestVersion.assign(total - base.size(), 'v');
    return Case{"text of " + std::to_string(total), p, total};
  };
  Prefs many_buttons = default_prefs();
  // Each entry takes 14 bytes with quotes and comma, so the text is about 5.6 million bytes, far
  // past the bound where the case before it exceeds it by one.
  many_buttons.buttonHide.assign(400000, "AEFT-button");
  std::string many_text;
  prefs_to_compact_json(many_buttons, many_text);
  const Case cases[] = {with_version_of(MAX_RECORD_BYTES),
                        with_version_of(MAX_RECORD_BYTES + 1),
                        {"many buttons", many_buttons, many_text.size()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::string> result = write_prefs_file(c.record);
    if (c.compact_size <= MAX_RECORD_BYTES) {
      EXPECT_TRUE(result) << result.error();
      EXPECT_EQ(load_prefs(), Loaded(c.record));
      // An accepted record has replaced the file, so the earlier one is written back. The refused
      // cases that follow compare against its bytes.
      ASSERT_TRUE(write_prefs_file(before));
      continue;
    }
    EXPECT_EQ(result, Result<std::string>(
                          std::unexpected("the record is " + std::to_string(c.compact_size) +
                                          " bytes, more than the 65536 bytes a preferences "
                                          "record may hold")));
    EXPECT_EQ(read_bytes(file_), old_bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
}

TEST_F(PrefsFileOps, WriteKeepsPermissionsAndLinks) {
  make_dir();
  const fs::path real = root_ / "dotfiles-prefs.json";
  write_bytes(real, "{}");
  // Mode 0600 is set on the target, so the check at the end shows that the write kept it and went
  // through the link.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(real, file_);
  Prefs p = default_prefs();
  p.hyperButton = "LINKED";
  ASSERT_TRUE(write_prefs_file(p));
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(read_bytes(real), file_text(p));
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Loads and writes from many threads at once: none fails, every load sees a whole record that
// was written, and the file parses at every moment, even for a reader that takes no lock.
TEST_F(PrefsFileOps, ConcurrentLoadsAndWrites) {
  constexpr int kWriters = 4, kLoaders = 4, kRounds = 40;
  std::atomic<int> failures{0};
  std::atomic<bool> writing{true};
  // Each thread has its own slot, with the last one for the raw reader, so no two threads write
  // the same string.
  std::vector<std::string> problems(kWriters + kLoaders + 1);
  auto record = [](int writer, int round) {
    Prefs p = default_prefs();
    p.hyperButton = "W" + std::to_string(writer) + "-" + std::to_string(round);
    p.buttonHide.assign(50 + round, p.hyperButton);  // large enough to need several writes
    // The round is stored a second time here, which lets a reader work out how long the list has
    // to be.
    p.imageExport_scale = round;
    return p;
  };
  // Tells a whole record from a mixed one by fields that depend on each other. Writer 2 in round 7
  // stores "W2-7", 57 list entries with that text, and a scale of 7. The defaults count as whole
  // too, because a loader that comes first creates the file with them.
  auto consistent = [](const Prefs& p) {
    if (p == default_prefs()) return true;
    return p.hyperButton.starts_with("W") && p.buttonHide.size() == 50 + p.imageExport_scale &&
           p.buttonHide.front() == p.hyperButton && p.buttonHide.back() == p.hyperButton;
  };

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // The index is captured by value, since the loop variable changes while the thread runs.
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        auto r = write_prefs_file(record(w, i));
        if (!r) {
          ++failures;
          problems[w] = r.error();
        }
      }
    });
  }
  for (int l = 0; l < kLoaders; ++l) {
    threads.emplace_back([&, l] {
      for (int i = 0; i < kRounds * 2; ++i) {
        auto r = load_prefs();
        if (!r || !consistent(*r)) {
          ++failures;
          problems[kWriters + l] = r ? "inconsistent record " + r->hyperButton : r.error();
        }
      }
    });
  }
  std::thread raw([&] {
    while (writing) {
      // The file may not exist until the first write or load has finished. After that it must
      // parse on every pass.
      if (!fs::exists(file_)) continue;
      auto r = prefs_from_str(read_bytes(file_));
      if (!r || !consistent(*r)) {
        ++failures;
        problems.back() = r ? "inconsistent record" : r.error();
      }
    }
  });
  // The raw reader runs until the flag falls, so the flag is cleared only after the writers and
  // loaders are done. Once it has joined as well, the list of problems can be read without a lock.
  for (auto& t : threads) t.join();
  writing = false;
  raw.join();

  EXPECT_EQ(failures.load(), 0);
  for (const auto& p : problems) EXPECT_EQ(p, "");
  auto last = load_prefs();
  ASSERT_TRUE(last) << last.error();
  EXPECT_TRUE(consistent(*last));
  // After all the competing writes, no temporary file may remain beside the preferences.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace trelmora::prefs
