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

#include "lib/logging/logging.hpp"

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
  for (int i = 0; i < 50; ++i) info(SHELL_TARGET, long_message);
  shutdown();
  EXPECT_GT(fs::file_size(folder.root() / "Trelmora.log"), MAX_FILE_SIZE);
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
