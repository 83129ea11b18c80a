// The logging facility: line format, levels kept, both outputs, and the size rule at start.

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/logging/logging.hpp"
#include "common/file_size_limit.hpp"

namespace trelmora::logging {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "trelmora-logging-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    shutdown();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the last record has no line end";
  return lines;
}

std::string utc_stamp(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "[%Y-%m-%d][%H:%M:%S]", &tm);
  return text;
}

// A word of letters for `i`: records that differ by it are of different templates.
std::string letters(int i) {
  std::string word;
  for (; i > 0 || word.empty(); i /= 26) word.push_back(static_cast<char>('a' + i % 26));
  return word;
}

TEST(Logging, WritesEachKeptRecordOnceToTheFileAndToStandardOutput) {
  TempFolder folder;
  // A zone far from UTC, so that local time would show.
  setenv("TZ", "XYZ-14", 1);
  tzset();
  const fs::path logs = folder.root() / "nested" / "logs";
  ASSERT_TRUE(init({logs, true}).has_value());

  ::testing::internal::CaptureStdout();
  const auto before = std::chrono::system_clock::now();
  log(Level::Error, "trelmora_shell_lib", "first");
  log(Level::Warn, "other_target", "second, with [brackets]");
  log(Level::Info, SHELL_TARGET, "third");
  log(Level::Debug, SHELL_TARGET, "dropped debug");
  log(Level::Trace, SHELL_TARGET, "dropped trace");
  info(SHELL_TARGET, "");
  const auto after = std::chrono::system_clock::now();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  shutdown();

  const auto text = read_file(logs / "Trelmora.log");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(printed, *text);

  const std::vector<std::string> expected = {
      "[trelmora_shell_lib][ERROR] first",
      "[other_target][WARN] second, with [brackets]",
      "[trelmora_shell_lib][INFO] third",
      "[trelmora_shell_lib][INFO] ",
  };
  const auto lines = lines_of(*text);
  ASSERT_EQ(lines.size(), expected.size()) << *text;
  const std::regex stamp(R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\])");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    ASSERT_TRUE(std::regex_search(lines[i], stamp));
    const std::string when = lines[i].substr(0, 22);
    EXPECT_TRUE(when == utc_stamp(before) || when == utc_stamp(after)) << when;
    EXPECT_EQ(lines[i].substr(22), expected[i]);
  }
}

TEST(Logging, RecordsBeforeInitAndAfterShutdownAreDropped) {
  TempFolder folder;
  log(Level::Error, SHELL_TARGET, "before");
  ASSERT_TRUE(init({folder.root(), false}).has_value());
  info(SHELL_TARGET, "during");
  shutdown();
  info(SHELL_TARGET, "after");
  const auto lines = lines_of(read_file(folder.root() / "Trelmora.log").value_or(""));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(22), "[trelmora_shell_lib][INFO] during");
}

struct SizeCase {
  std::optional<std::size_t> size_at_start;  // empty: no file
  bool kept;
};

// Applied once at start: a file larger than 40,000 bytes is begun anew, any other is appended to.
TEST(Logging, SizeRuleAtStart) {
  const std::vector<SizeCase> cases = {
      {std::nullopt, false}, {0, true},       {39'999, true},
      {40'000, true},        {40'001, false}, {100'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size_at_start ? std::to_string(*c.size_at_start) : "no file");
    TempFolder folder;
    const fs::path file = folder.root() / "Trelmora.log";
    const std::string old(c.size_at_start.value_or(0), 'x');
    if (c.size_at_start) std::ofstream(file, std::ios::binary) << old;

    ASSERT_TRUE(init({folder.root(), false}).has_value());
    info(SHELL_TARGET, "new record");
    shutdown();

    const std::string text = read_file(file).value_or("");
    const std::string kept_part = c.kept ? old : "";
    ASSERT_GE(text.size(), kept_part.size());
    EXPECT_EQ(text.substr(0, kept_part.size()), kept_part);
    EXPECT_EQ(lines_of(text.substr(kept_part.size())).size(), 1u);
  }
}

TEST(Logging, SizeIsNotLookedAtAgainWhileRunning) {
  TempFolder folder;
  ASSERT_TRUE(init({folder.root(), false}).has_value());
  const std::string long_message(1000, 'm');
  for (int i = 0; i < 50; ++i) info(SHELL_TARGET, letters(i) + " " + long_message);
  shutdown();
  EXPECT_GT(fs::file_size(folder.root() / "Trelmora.log"), MAX_FILE_SIZE);
}

// The message part of each record in `text` (records may span lines: a message may hold line
// feeds).
std::vector<std::string> messages_of(const std::string& text) {
  std::vector<std::string> messages;
  const std::regex head(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]]*\]\[[A-Z]+\] )");
  std::size_t at = 0;
  while (at < text.size()) {
    std::smatch m;
    const std::string rest = text.substr(at);
    if (!std::regex_search(rest, m, head) || m.position(0) != 0) {
      ADD_FAILURE() << "no record starts at " << at;
      break;
    }
    // The record ends where the next one starts.
    std::size_t end = rest.size();
    for (std::size_t nl = rest.find('\n'); nl != std::string::npos; nl = rest.find('\n', nl + 1)) {
      std::smatch next;
      const std::string after = rest.substr(nl + 1, 64);
      if (nl + 1 == rest.size() ||
          (std::regex_search(after, next, head) && next.position(0) == 0)) {
        end = nl + 1;
        break;
      }
    }
    EXPECT_EQ(rest[end - 1], '\n');
    messages.push_back(rest.substr(m.length(0), end - 1 - m.length(0)));
    at += end;
  }
  return messages;
}

// While running, a file that would grow past the bound is begun anew and the one before is kept as
// Trelmora.1.log: the folder stays within twice the bound and no record is lost or split.
TEST(Logging, RunningBoundKeepsOneOlderFile) {
  TempFolder folder;
  constexpr std::size_t bound = 4096;
  ASSERT_TRUE(init({folder.root(), false, bound}).has_value());
  const fs::path current = folder.root() / "Trelmora.log";
  const fs::path older = folder.root() / "Trelmora.1.log";
  std::vector<std::string> written;
  for (int i = 0; i < 500; ++i) {
    written.push_back("record " + letters(i) + (i % 7 == 0 ? "\n  indented" : "") +
                      std::string(static_cast<std::size_t>(i % 90), '.'));
    info(SHELL_TARGET, written.back());
    ASSERT_LE(fs::file_size(current), bound);
    if (fs::exists(older)) {
      ASSERT_LE(fs::file_size(older), bound);
    }
  }
  shutdown();
  std::size_t in_folder = 0;
  for (const auto& entry : fs::directory_iterator(folder.root())) in_folder += entry.file_size();
  EXPECT_LE(in_folder, 2 * bound);

  // The two files hold the newest records, whole and in order.
  auto kept = messages_of(read_file(older).value_or(""));
  const auto newest = messages_of(read_file(current).value_or(""));
  kept.insert(kept.end(), newest.begin(), newest.end());
  ASSERT_FALSE(kept.empty());
  ASSERT_LE(kept.size(), written.size());
  EXPECT_EQ(kept, std::vector<std::string>(written.end() - static_cast<long>(kept.size()),
                                           written.end()));
  EXPECT_GT(kept.size(), 40u);
}

struct CutCase {
  const char* name;
  std::string message;
  std::string stored;
};

TEST(Logging, LongRecordsAreCutWithAMark) {
  const std::string host_list = "Raw hostlist: [\n  {\n    \"hostName\": \"AEFT-Main\"\n  }\n]";
  const std::string a(MAX_RECORD_SIZE, 'a');
  const std::string two_byte = "\xc3\xa9";  // one character in two bytes
  const std::vector<CutCase> cases = {
      {"a host list keeps its form", host_list, host_list},
      {"at the bound", a, a},
      {"one byte over", a + "b", a + " [... record cut, 16385 bytes in all]"},
      {"a character across the bound", a.substr(1) + two_byte + "z",
       a.substr(1) + " [... record cut, 16386 bytes in all]"},
      {"a character ending at the bound", a.substr(2) + two_byte + "z",
       a.substr(2) + two_byte + " [... record cut, 16385 bytes in all]"},
      {"a megabyte", std::string(1 << 20, 'm'),
       std::string(MAX_RECORD_SIZE, 'm') + " [... record cut, 1048576 bytes in all]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    ASSERT_TRUE(init({folder.root(), false}).has_value());
    info(SHELL_TARGET, c.message);
    shutdown();
    EXPECT_EQ(messages_of(read_file(folder.root() / "Trelmora.log").value_or("")),
              std::vector<std::string>{c.stored});
  }
}

// A record that cannot be written (no room left: here the file-size limit) is dropped; the caller
// goes on, and records are written again once there is room.
TEST(Logging, NoRoomLosesTheRecordOnly) {
  TempFolder folder;
  ASSERT_TRUE(init({folder.root(), false}).has_value());
  {
    test_support::FileSizeLimit limit(1000);
    ASSERT_TRUE(limit.active());
    for (int i = 0; i < 30; ++i) {
      EXPECT_NO_THROW(info(SHELL_TARGET, letters(i) + std::string(60, 'x')));
    }
  }
  info(SHELL_TARGET, "after");
  shutdown();
  // (The record that met the limit may be left in part.)
  EXPECT_TRUE(read_file(folder.root() / "Trelmora.log")->ends_with("[INFO] after\n"));
}

// A flood of records of one template (a frame asking for the bridge's path in a loop) writes its
// first record and counts the rest: the start-up records stay in the file, nothing is lost
// uncounted, and the file stays small.
TEST(Logging, AFloodOfOneTemplateKeepsTheStartUpRecords) {
  TempFolder folder;
  constexpr std::size_t bound = 64 * 1024;
  ASSERT_TRUE(init({folder.root(), false, bound}).has_value());
  const std::vector<std::string> start = {"Starting the program", "Window main created"};
  for (const auto& record : start) info(SHELL_TARGET, record);
  constexpr int kFlood = 40'000;
  for (int i = 0; i < kFlood; ++i) {
    warn(SHELL_TARGET, "Refused to show https://example.com/" + std::to_string(i) +
                           " in window main: it shows only the program's page");
  }
  shutdown();
  EXPECT_FALSE(fs::exists(folder.root() / "Trelmora.1.log"));
  const auto messages = messages_of(read_file(folder.root() / "Trelmora.log").value_or(""));
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 3),
            (std::vector<std::string>{
                start[0], start[1],
                "Refused to show https://example.com/0 in window main: it shows only the program's "
                "page"}));
  long counted = 0;
  const std::string count_tail =
      " more like it: Refused to show {} in window main: it shows only the program's page";
  for (std::size_t i = 3; i < messages.size(); ++i) {
    SCOPED_TRACE(messages[i]);
    ASSERT_TRUE(messages[i].starts_with("... ") && messages[i].ends_with(count_tail));
    counted += std::stol(messages[i].substr(4));
  }
  EXPECT_EQ(counted, kFlood - 1);
}

TEST(Logging, FailsWhenTheFolderCannotBeMade) {
  TempFolder folder;
  std::ofstream(folder.root() / "file") << "x";
  EXPECT_FALSE(init({folder.root() / "file" / "logs", false}).has_value());
}

TEST(Logging, DefaultFolderIsUnderLocalAppData) {
  TempFolder folder;
  setenv("XDG_DATA_HOME", folder.root().c_str(), 1);
  EXPECT_EQ(default_log_folder(), folder.root() / "com.quillmere.Trelmora" / "logs");
}

}  // namespace
}  // namespace trelmora::logging
