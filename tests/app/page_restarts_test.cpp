// The page's return after its web process ends, against the fake web view and a clock of the test.
#include "app/startup/page_restarts.hpp"

#include <gtest/gtest.h>

#include "common/fake_seam.hpp"

namespace {

using namespace trelmora;
using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

constexpr std::string_view kPage = "app://localhost/index.html";
// The address that is loaded after a web process ends: the page's own with a query added.
constexpr std::string_view kRestored = "app://localhost/index.html?restored";

// restarts_ must stay the last member. Members are built in the order of declaration and destroyed
// in reverse, so the view, the lists and the clock behind its callbacks exist for as long as it
// does.
class PageRestartsTest : public ::testing::Test {
 protected:
  test_support::FakeWebView view_;
  std::vector<std::string> warnings_, errors_;
  // The clock is read through a callback, so a test moves time by assigning to this field and
  // never has to wait.
  Time now_{};
  app::PageRestarts restarts_{
      view_, std::string(kPage), [this](std::string_view line) { warnings_.emplace_back(line); },
      [this](std::string_view line) { errors_.emplace_back(line); }, [this] { return now_; }};
};

TEST_F(PageRestartsTest, EachEndLoadsThePageAgainWithOneLineSayingWhy) {
  // The three ends come within 20 seconds, which is still inside the limit, so each one loads the
  // page.
  restarts_.on_process_ended(seam::ProcessEnd::Crashed);
  now_ += 10s;
  restarts_.on_process_ended(seam::ProcessEnd::MemoryLimit);
  now_ += 10s;
  restarts_.on_process_ended(seam::ProcessEnd::Ended);
  EXPECT_EQ(view_.loaded, (std::vector<std::string>(3, std::string(kRestored))));
  EXPECT_EQ(
      warnings_,
      (std::vector<std::string>{
          "The page's web process ended (it crashed or was killed); loading the page again",
          "The page's web process ended (it went past its memory limit); loading the page again",
          "The page's web process ended (the program ended it); loading the page again"}));
  EXPECT_TRUE(errors_.empty());
}

struct SpanCase {
  std::string name;
  std::vector<std::chrono::seconds> ends;  // when each end comes, from the first
  std::size_t loads;
  bool stopped;
};

// The base fixture is already a Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class PageRestartsSpan : public PageRestartsTest, public ::testing::WithParamInterface<SpanCase> {};

// At most three loads within a minute; the end past them stops the restarts for good.
TEST_P(PageRestartsSpan, LoadsAtMostThreeTimesAMinute) {
  const Time start = now_;
  for (auto at : GetParam().ends) {
    now_ = start + at;
    restarts_.on_process_ended(seam::ProcessEnd::Crashed);
  }
  EXPECT_EQ(view_.loaded.size(), GetParam().loads);
  if (GetParam().stopped) {
    EXPECT_EQ(errors_, (std::vector<std::string>{
                           "The page's web process ended (it crashed or was killed) 4 times within "
                           "a minute; the page is not loaded again"}));
  } else {
    EXPECT_TRUE(errors_.empty());
  }
  // Each load comes with one warning, while the end that stops the restarts gives an error and no
  // warning.
  EXPECT_EQ(warnings_.size(), view_.loaded.size());
}

// The edge lies at exactly 60 seconds. At 59s the end at 0s still counts, which makes four and
// stops. At 60s it has dropped out, leaving 20s, 40s and 60s, so the page loads a fourth time.
INSTANTIATE_TEST_SUITE_P(
    Table, PageRestartsSpan,
    ::testing::Values(SpanCase{"FourAtOnce", {0s, 0s, 0s, 0s}, 3, true},
                      SpanCase{"FourthWithinTheMinute", {0s, 20s, 40s, 59s}, 3, true},
                      SpanCase{"FourthAfterTheFirstLeftTheMinute", {0s, 20s, 40s, 60s}, 4, false},
                      SpanCase{"StoppedStaysStopped", {0s, 1s, 2s, 3s, 300s, 600s}, 3, true},
                      SpanCase{"SpreadOut", {0s, 30s, 60s, 90s, 120s, 150s}, 6, false}),
    [](const auto& info) { return info.param.name; });

// Once stopped, the page comes back when the user brings the window back, and the count starts
// anew; before a stop, bringing the window back loads nothing.
TEST_F(PageRestartsTest, BringingTheWindowBackAfterTheStopLoadsThePageAgain) {
  restarts_.bring_back();
  EXPECT_TRUE(view_.loaded.empty());
  for (int i = 0; i < 4; ++i) restarts_.on_process_ended(seam::ProcessEnd::MemoryLimit);
  ASSERT_EQ(view_.loaded.size(), 3u);
  warnings_.clear();
  restarts_.bring_back();
  // The second call loads nothing, because the first one has already ended the stopped state.
  restarts_.bring_back();
  EXPECT_EQ(view_.loaded.size(), 4u);
  EXPECT_EQ(view_.loaded.back(), kRestored);
  EXPECT_EQ(warnings_,
            (std::vector<std::string>{"The window was brought back; loading the page again"}));
  // The clock has not moved since the first stop, so three more loads are possible only if the
  // count was cleared. The load by bring_back is not counted: 3 + 1 + 3 makes 7.
  for (int i = 0; i < 4; ++i) restarts_.on_process_ended(seam::ProcessEnd::Crashed);
  EXPECT_EQ(view_.loaded.size(), 7u);
  EXPECT_EQ(errors_.size(), 2u);
}

}  // namespace
