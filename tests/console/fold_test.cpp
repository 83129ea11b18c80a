// The folding of repeated lines: which texts are of one template, and what a fold writes for a
// stream of lines over time.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "console/fold.hpp"

namespace trelmora::console {
namespace {

using namespace std::chrono_literals;
using Clock = Fold::Clock;

struct TemplateCase {
  std::string text;
  std::string pattern;
};

TEST(FoldTemplate, LeavesTheValuesOut) {
  const std::vector<TemplateCase> cases = {
      {"Starting WebSocket server...", "Starting WebSocket server..."},
      {"Connection attempt from: 127.0.0.1:40312", "Connection attempt from: {}"},
      {"Connection attempt from: [::1]:40312", "Connection attempt from: {}{}"},
      {"received message \"save-prefs\"", "received message {}"},
      {"received message \"a\\\"b\\n\" and more", "received message {} and more"},
      {"received message \"never closed", "received message {}"},
      {"Forwarding message from A to B, found 12 target hosts.",
       "Forwarding message from A to B, found {} target hosts."},
      {"Closing the connection from 127.0.0.1:5: it does not read what is sent to it (4096 bytes "
       "queued)",
       "Closing the connection from {}: it does not read what is sent to it {}"},
      {"broadcasting host list update [{hostName: \"A\", id: \"x]\"}, {hostName: \"B\"}]",
       "broadcasting host list update {}"},
      {"data message Object {\"k\": Array [Number(1), String(\")\")]}", "data message Object {}"},
      {"data message Number(2.5)", "data message Number{}"},
      {"Unhandled menu item: MenuId(\"quit\")", "Unhandled menu item: MenuId{}"},
      {"Failed to bind: Address already in use (os error 98)",
       "Failed to bind: Address already in use {}"},
      {"an open group (runs to the end", "an open group {}"},
      {"a lone closing mark ) stays", "a lone closing mark ) stays"},
      {"Refused to show javascript:alert in window main: it shows only the program's page",
       "Refused to show {} in window main: it shows only the program's page"},
      {"Refused to show https://example.com/a?b=c in window main",
       "Refused to show {} in window main"},
      {"Failed to read /home/user/prefs.json, C:\\Users\\x, me@host.",
       "Failed to read {}, {}, {}."},
      {"host registered W1", "host registered W1"},
      {"version 1.2.3, -5 and +2.5 pieces", "version {}, {} and {} pieces"},
      {"time: 12:30, words: plain", "time: {}, words: plain"},
      {"tabs\tand\nline feeds 3", "tabs\tand\nline feeds {}"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(template_of(c.text), c.pattern);
  }
}

TEST(FoldTemplate, IsCutAtACharacterBoundary) {
  const std::string long_text = std::string(MAX_TEMPLATE_SIZE - 1, 'a') + "\xc3\xa9 and more";
  EXPECT_EQ(template_of(long_text), std::string(MAX_TEMPLATE_SIZE - 1, 'a'));
  // Texts alike in their first bytes of template are of one template.
  EXPECT_EQ(template_of(std::string(1000, 'x') + "1"), template_of(std::string(1000, 'x') + "2"));
  // A value is left out whole, however long.
  EXPECT_EQ(template_of("data " + std::string(100'000, '7') + " end"), "data {} end");
}

// What a fold without its timer writes, as "kind|line".
class Written {
 public:
  Fold::Write writer() {
    return [this](std::string_view kind, std::string_view line) {
      lines.push_back(std::string(kind) + "|" + std::string(line));
    };
  }
  std::vector<std::string> take() { return std::exchange(lines, {}); }
  std::vector<std::string> lines;
};

TEST(Fold, FirstLineWholeThenACountASecond) {
  Written written;
  Fold fold(written.writer(), {}, false);
  const auto t0 = Clock::now();
  fold.pass("out", "Connection attempt from: 127.0.0.1:1", t0);
  for (int port = 2; port <= 500; ++port) {
    fold.pass("out", "Connection attempt from: 127.0.0.1:" + std::to_string(port), t0 + 100ms);
  }
  fold.pass("out", "Starting WebSocket server...", t0 + 200ms);
  EXPECT_EQ(written.take(), (std::vector<std::string>{
                                "out|Connection attempt from: 127.0.0.1:1",
                                "out|Starting WebSocket server...",
                            }));
  fold.tick(t0 + 900ms);  // the second has not ended
  EXPECT_TRUE(written.take().empty());
  fold.tick(t0 + 1s);
  EXPECT_EQ(written.take(), (std::vector<std::string>{
                                "out|... 499 more like it: Connection attempt from: {}",
                            }));
  // The flood goes on: one count a second, never the line itself.
  for (int i = 0; i < 3; ++i) fold.pass("out", "Connection attempt from: 10.0.0.1:9", t0 + 1500ms);
  fold.tick(t0 + 2s);
  EXPECT_EQ(written.take(), (std::vector<std::string>{
                                "out|... 3 more like it: Connection attempt from: {}",
                            }));
  // A second without a line of the template forgets it; its next line is written whole.
  fold.tick(t0 + 3s);
  fold.tick(t0 + 4s);
  EXPECT_TRUE(written.take().empty());
  fold.pass("out", "Connection attempt from: 10.0.0.2:7", t0 + 4500ms);
  EXPECT_EQ(written.take(), (std::vector<std::string>{"out|Connection attempt from: 10.0.0.2:7"}));
}

// The next line after a quiet time is written whole, even when no tick came in between: the
// counts of before go first.
TEST(Fold, AfterAQuietSecondTheNextLineIsWholeWithoutATick) {
  Written written;
  Fold fold(written.writer(), {}, false);
  const auto t0 = Clock::now();
  fold.pass("out", "Raw hostlist: [1]", t0);
  fold.pass("out", "Raw hostlist: [2]", t0 + 900ms);
  fold.pass("out", "Raw hostlist: [3]", t0 + 30s);
  EXPECT_EQ(written.take(), (std::vector<std::string>{
                                "out|Raw hostlist: [1]",
                                "out|... 1 more like it: Raw hostlist: {}",
                                "out|Raw hostlist: [3]",
                            }));
}

TEST(Fold, KindsAreFoldedApartAndFlushWritesEveryCount) {
  Written written;
  Fold fold(written.writer(), {}, false);
  const auto t0 = Clock::now();
  for (int i = 0; i < 3; ++i) {
    fold.pass("out", "received message \"x" + std::to_string(i) + "\"", t0);
    fold.pass("err", "received message \"y\"", t0);
  }
  EXPECT_EQ(written.take(), (std::vector<std::string>{
                                "out|received message \"x0\"",
                                "err|received message \"y\"",
                            }));
  fold.flush();
  auto counts = written.take();
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<std::string>{
                        "err|... 2 more like it: received message {}",
                        "out|... 2 more like it: received message {}",
                    }));
  fold.flush();  // nothing is counted twice
  EXPECT_TRUE(written.take().empty());
  // After a flush every template starts afresh.
  fold.pass("err", "received message \"z\"", t0 + 100ms);
  EXPECT_EQ(written.take(), (std::vector<std::string>{"err|received message \"z\""}));
}

// Lines that are all different (an attacker's values in places the template keeps) write at most
// the burst, then about the refill; the rest is counted, never lost silently.
TEST(Fold, DifferentLinesAreBoundedInBytesAndCounted) {
  Written written;
  const FoldLimits limits{64, 1000, 100};
  Fold fold(written.writer(), limits, false);
  const auto t0 = Clock::now();
  const auto name = [](int i) {
    std::string word;
    for (; i > 0 || word.empty(); i /= 26) word.push_back(static_cast<char>('a' + i % 26));
    return word;
  };
  constexpr int kSeconds = 10;
  constexpr int kPerSecond = 200;
  std::size_t bytes = 0;
  std::uint64_t lines = 0;
  std::uint64_t left_out = 0;
  for (int s = 0; s < kSeconds; ++s) {
    for (int i = 0; i < kPerSecond; ++i) {
      fold.pass("out", "host registered " + name(s * kPerSecond + i),
                t0 + std::chrono::seconds(s) + std::chrono::milliseconds(i));
    }
    fold.tick(t0 + std::chrono::seconds(s + 1));
    for (const auto& line : written.take()) {
      bytes += line.size() - 4 + 1;  // "out|" off, the line feed on
      const std::string mark = "out|... ";
      if (line.starts_with(mark) &&
          line.ends_with("more lines left out: too many different lines at once")) {
        left_out += std::stoull(line.substr(mark.size()));
      } else {
        EXPECT_TRUE(line.starts_with("out|host registered ")) << line;
        ++lines;
      }
    }
  }
  EXPECT_EQ(lines + left_out, std::uint64_t{kSeconds * kPerSecond});
  // The burst, the refill of the seconds, and one left-out line a second.
  EXPECT_LE(bytes, limits.burst_bytes + kSeconds * (limits.bytes_per_second + 80));
  EXPECT_GT(lines, 0u);
}

// However many templates come, the fold remembers a bounded number; lines of templates it cannot
// remember are written as first lines (within the allowance).
TEST(Fold, RemembersABoundedNumberOfTemplates) {
  Written written;
  Fold fold(written.writer(), {2, 1 << 20, 1 << 20}, false);
  const auto t0 = Clock::now();
  for (const char* text : {"one", "two", "three", "one", "two", "three"})
    fold.pass("out", text, t0);
  EXPECT_EQ(written.take(),
            (std::vector<std::string>{"out|one", "out|two", "out|three", "out|three"}));
  fold.flush();
  auto counts = written.take();
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<std::string>{"out|... 1 more like it: one",
                                              "out|... 1 more like it: two"}));
}

// With its timer, a fold writes the count when the second ends, without a further line.
TEST(Fold, TheTimerWritesTheCountWithoutAFurtherLine) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  Fold fold([&](std::string_view, std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
    changed.notify_all();
  });
  for (int i = 0; i < 5; ++i) fold.pass("out", "timeout: connection closed");
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return lines.size() == 2; }));
  EXPECT_EQ(lines, (std::vector<std::string>{"timeout: connection closed",
                                             "... 4 more like it: timeout: connection closed"}));
}

}  // namespace
}  // namespace trelmora::console
