// The window service on a fake window, through admission and the registry.
#include <optional>
#include <string>
#include <vector>

#include "framework/seam/window.hpp"
#include "framework/services/window/window.hpp"
#include "services/harness.hpp"

namespace {

using trelmora::Result;
using trelmora::seam::Theme;
using trelmora::test_support::ServiceHarness;
using trelmora::test_support::shown;

// Records what it is asked; fails every request with `failure` when it is set.
class FakeWindow : public trelmora::seam::Window {
 public:
  std::string_view label() const override { return "main"; }
  // Answered from the field and not recorded, so a query leaves no trace in `requests`.
  std::expected<bool, std::string> is_visible() const override { return visible; }
  Result<void> show() override { return record("show"); }
  Result<void> hide() override { return record("hide"); }
  Result<void> unminimize() override { return record("unminimize"); }
  Result<void> put_away() override { return record("put_away"); }
  Result<void> set_system_minimize(bool) override { return record("set_system_minimize"); }
  Result<void> set_focus() override { return record("set_focus"); }
  // The argument becomes part of the recorded text, so a case can tell a passed `false` from a
  // passed `true`.
  Result<void> set_resizable(bool resizable) override {
    return record(resizable ? "set_resizable(true)" : "set_resizable(false)");
  }
  Result<void> start_dragging() override { return record("start_dragging"); }
  // Not recorded either: when the service asks this and then leaves the window alone, `requests`
  // stays empty.
  bool is_maximizable() const override { return maximizable; }
  Result<void> toggle_maximize() override { return record("toggle_maximize"); }
  // An empty value stands for a system without a known theme, which the service answers as "null".
  std::optional<Theme> theme() const override { return system_theme; }

  // The requests in the order they arrived, including those that failed.
  std::vector<std::string> requests;
  bool maximizable = true;
  // When set, this text is the error of each recorded request, and the page sees it behind "error:
  // ".
  std::optional<std::string> failure;
  std::optional<Theme> system_theme;
  bool visible = true;

 private:
  // The request is noted before the failure is looked at. That is why "hide_fails" expects both
  // the error answer and {"hide"} in the list: the service did ask, and the window refused.
  Result<void> record(std::string what) {
    requests.push_back(std::move(what));
    if (failure) return std::unexpected(*failure);
    return {};
  }
};

// One call and what it must cause. `theme` and `failure` prepare the fake window, `args` is JSON
// text parsed just before the call, and `requests` is the exact list the window must have
// received; an empty list means the window was not asked to do anything.
struct WindowCase {
  const char* name;
  const char* key;
  const char* args;
  std::optional<Theme> theme;
  std::optional<std::string> failure;
  const char* expected;
  std::vector<std::string> requests;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const WindowCase& c, std::ostream* os) {
  *os << c.name;
}

// Holds no state: the test body makes a new harness and window for each case, so a recorded
// request cannot leak into the next one.
class WindowService : public ::testing::TestWithParam<WindowCase> {};

// The fake window is set up first, then the lookup is put into the environment, then the service
// is registered, and only then is the command called. Both the answer and the window's list are
// compared, so a right answer with a wrong request fails as well.
TEST_P(WindowService, ActsOnTheCallingWindow) {
  const WindowCase& c = GetParam();
  ServiceHarness h;
  FakeWindow window;
  window.system_theme = c.theme;
  window.failure = c.failure;
  // Only "main" leads to the fake window. The lambda holds references to locals, so it must not be
  // called after the test body ends.
  h.env.window = [&](std::string_view label) { return label == "main" ? &window : nullptr; };
  trelmora::services::register_window(h.registry, h.env);
  EXPECT_EQ(shown(h.call(c.key, nlohmann::json::parse(c.args))), c.expected);
  EXPECT_EQ(window.requests, c.requests);
}

// The refused cases differ in how far they get. "set_title" is stopped by the ACL; "is_visible"
// passes it but has no operation, so the answer is "not found"; the bad `value` cases reach the
// operation's argument check. None of them may touch the window, hence their empty lists. The text
// "false" is not taken for the boolean. The lambda at the end turns `name` into the test's name,
// so names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowService,
    ::testing::Values(
        WindowCase{"set_resizable_false",
                   "plugin:window|set_resizable",
                   R"({"value": false})",
                   {},
                   {},
                   "null",
                   {"set_resizable(false)"}},
        WindowCase{"set_resizable_true",
                   "plugin:window|set_resizable",
                   R"({"value": true})",
                   {},
                   {},
                   "null",
                   {"set_resizable(true)"}},
        WindowCase{"set_resizable_missing",
                   "plugin:window|set_resizable",
                   R"({})",
                   {},
                   {},
                   "error: invalid args `value` for command `set_resizable`: command "
                   "set_resizable missing required key value",
                   {}},
        WindowCase{"set_resizable_text",
                   "plugin:window|set_resizable",
                   R"({"value": "false"})",
                   {},
                   {},
                   "error: invalid args `value` for command `set_resizable`: invalid type: "
                   "string \"false\", expected a boolean",
                   {}},
        WindowCase{"show", "plugin:window|show", "{}", {}, {}, "null", {"show"}},
        WindowCase{"hide", "plugin:window|hide", "{}", {}, {}, "null", {"hide"}},
        WindowCase{"hide_fails",
                   "plugin:window|hide",
                   "{}",
                   {},
                   "the window is gone",
                   "error: the window is gone",
                   {"hide"}},
        WindowCase{"theme_dark", "plugin:window|theme", "{}", Theme::Dark, {}, R"("dark")", {}},
        WindowCase{"theme_light", "plugin:window|theme", "{}", Theme::Light, {}, R"("light")", {}},
        WindowCase{"theme_none", "plugin:window|theme", "{}", std::nullopt, {}, "null", {}},
        WindowCase{"start_dragging",
                   "plugin:window|start_dragging",
                   "{}",
                   {},
                   {},
                   "null",
                   {"start_dragging"}},
        WindowCase{"toggle_maximize",
                   "plugin:window|internal_toggle_maximize",
                   "{}",
                   {},
                   {},
                   "null",
                   {"toggle_maximize"}},
        WindowCase{"not_granted",
                   "plugin:window|set_title",
                   R"({"value": "x"})",
                   {},
                   {},
                   "error: Command plugin:window|set_title not allowed by ACL",
                   {}},
        WindowCase{"granted_without_operation",
                   "plugin:window|is_visible",
                   "{}",
                   {},
                   {},
                   "error: Command plugin:window|is_visible not found",
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The command still answers "null", so the page sees no error; the difference shows only in the
// window's empty list. The second call shows that repeating it changes nothing.
TEST(WindowServiceWindows, AWindowThatIsNotMaximizableIsNotMaximised) {
  ServiceHarness h;
  FakeWindow window;
  window.maximizable = false;
  h.env.window = [&](std::string_view) { return &window; };
  trelmora::services::register_window(h.registry, h.env);
  EXPECT_EQ(shown(h.call("plugin:window|internal_toggle_maximize")), "null");
  EXPECT_EQ(shown(h.call("plugin:window|internal_toggle_maximize")), "null");
  EXPECT_TRUE(window.requests.empty());
}

// The lookup finds no window for either call, so the two error texts tell the steps apart: the
// call from "other" is refused by the ACL and never gets as far as "window not found", while the
// call from "main" is admitted and then fails in the lookup.
TEST(WindowServiceWindows, AnotherWindowIsRefusedAndAVanishedOneAnswersAnError) {
  ServiceHarness h;
  h.env.window = [](std::string_view) -> trelmora::seam::Window* { return nullptr; };
  trelmora::services::register_window(h.registry, h.env);
  EXPECT_EQ(shown(h.call("plugin:window|show", {}, {}, "other")),
            "error: Command plugin:window|show not allowed by ACL");
  EXPECT_EQ(shown(h.call("plugin:window|show")), "error: window not found: main");
}

TEST(WindowServiceWindows, ThemeChangesReachThePageAsAnEvent) {
  ServiceHarness h;
  std::vector<std::pair<std::string, nlohmann::json>> sent;
  // The event name arrives as a view, so it is copied into a string that can outlive the call.
  h.env.emit = [&](std::string_view event, const nlohmann::json& payload) {
    sent.emplace_back(std::string(event), payload);
  };
  trelmora::services::emit_theme_changed(h.env, Theme::Dark);
  trelmora::services::emit_theme_changed(h.env, Theme::Light);
  // An ASSERT, because the lines below index into `sent` and must not run when an event is
  // missing.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "trelmora://theme-changed");
  EXPECT_EQ(sent[0].second, "dark");
  EXPECT_EQ(sent[1].second, "light");
}

}  // namespace
