// The pieces under call_upia that need no child process: line collection and UTF-8 decoding.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/agent_run.hpp"
#include "app/commands/upia.hpp"
#include "app/commands/utf8.hpp"

namespace trelmora::commands {
namespace {

// Feeds table cases to the line collector, the UTF-8 check and the text helpers of the agent
// command, and compares exact texts. A case here gives the chunks in the order they arrive and the
// text expected once finish has run; a line keeps the end it came with and gets one more line
// feed, so the chunks ab, c and a line feed give abc with two line feeds. The UTF-8 cases pin both
// the wording and the byte index of an error, and the last test pins path and argument texts.
struct LinesCase {
  std::vector<std::string> chunks;
  std::string collected;
};

TEST(LineCollector, KeepsEachLineEndAndAddsALineFeed) {
  const std::vector<LinesCase> cases = {
      {{"A\r\nB\r\n"}, "A\r\n\nB\r\n\n"},
      {{"A\nB\n"}, "A\n\nB\n\n"},
      {{"last line without end"}, "last line without end\n"},
      {{"A\rB"}, "A\r\nB\n"},
      // A CR ends a line when no LF has arrived yet; the LF that follows is a line of its own.
      {{"A\r", "\nB"}, "A\r\n\n\nB\n"},
      // With a LF among the pending bytes, the line ends there, a CR before it included.
      {{"A\rB\n"}, "A\rB\n\n"},
      {{"ab", "c", "\n"}, "abc\n\n"},
      {{"\n\n"}, "\n\n\n\n"},
      {{}, ""},
      {{"", ""}, ""},
  };
  for (const auto& c : cases) {
    LineCollector lines;
    std::string trace;
    for (const auto& chunk : c.chunks) {
      lines.feed(chunk);
      trace += "[" + chunk + "]";
    }
    // A line still without an end is collected here; with no pending bytes, as after two empty
    // chunks, nothing is added.
    lines.finish();
    EXPECT_EQ(lines.text(), c.collected) << trace;
  }
}

struct Utf8Case {
  std::string bytes;
  std::string error;  // empty: valid
};

TEST(CheckUtf8, NamesTheBadSequenceAndWhereItStarts) {
  // A lead byte with a wrong follower counts alone, while good continuation bytes before the break
  // are counted too: three bytes in x f0 9f 98 ( from index 1. Input that ends inside a sequence
  // so far valid is called incomplete instead.
  const std::vector<Utf8Case> cases = {
      {"", ""},
      {"plain ascii\r\n", ""},
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", ""},
      {"0123456789\xff", "invalid utf-8 sequence of 1 bytes from index 10"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xf5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xc3(", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xe2\x82(", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"x\xf0\x9f\x98(", "invalid utf-8 sequence of 3 bytes from index 1"},
      {"ab\xc3", "incomplete utf-8 byte sequence from index 2"},
      {"\xe2\x82", "incomplete utf-8 byte sequence from index 0"},
      {"ok \xf0\x9f\x98", "incomplete utf-8 byte sequence from index 3"},
  };
  for (const auto& c : cases) {
    const auto result = check_utf8(c.bytes);
    if (c.error.empty()) {
      // The message is built on failure alone, so error() is not read from a result that holds a
      // value.
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value()) << c.error;
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(UpiaTexts, ExtendedLengthPrefixAndArgumentLine) {
  EXPECT_EQ(UPIA_AGENT_PATH.size(), 137u);
  EXPECT_EQ(strip_extended_prefix(R"(\\?\C:\Program Files\App\plugins\TrelmoraUXP.ccx)"),
            R"(C:\Program Files\App\plugins\TrelmoraUXP.ccx)");
  EXPECT_EQ(strip_extended_prefix(R"(C:\App\plugins\TrelmoraUXP.ccx)"),
            R"(C:\App\plugins\TrelmoraUXP.ccx)");
  // A share path also starts with two backslashes, but no question mark follows, so it stays
  // whole.
  EXPECT_EQ(strip_extended_prefix(R"(\\server\share\x.ccx)"), R"(\\server\share\x.ccx)");
  EXPECT_EQ(describe_arguments({"/install", R"(C:\App\plugins\TrelmoraUXP.ccx)"}),
            R"(["/install", "C:\\App\\plugins\\TrelmoraUXP.ccx"])");
  EXPECT_EQ(describe_arguments({"/remove", "Trelmora 2"}), R"(["/remove", "Trelmora 2"])");
  EXPECT_EQ(describe_arguments({"/x", "say \"hi\""}), R"(["/x", "say \"hi\""])");
}

}  // namespace
}  // namespace trelmora::commands
