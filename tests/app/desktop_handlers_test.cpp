// The application's handlers of the window, the tray and second launches, against the fake seam.
#include "app/startup/desktop_handlers.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/context/icons.hpp"
#include "common/fake_seam.hpp"
#include "console/lines.hpp"

namespace {

using namespace trelmora;
using context::TrayPicture;
using test_support::FakeDesktop;
using Event = seam::TrayIconEvent;

// Copies the picture into an owned vector, because the fake tray records its pictures as vectors
// of bytes and the tests compare the two directly.
std::vector<std::uint8_t> picture(TrayPicture which) {
  auto png = context::tray_picture_png(which);
  return {png.begin(), png.end()};
}

// Where the tray icon is: none yet, shown by a tray host, or made but shown by no host.
enum class TrayState { None, Hosted, Unhosted };

// None leaves the desktop without any tray. The other two states both add one and differ only in
// its host flag, so the handlers have to tell "no tray" from "a tray that nobody shows".
void give_tray(FakeDesktop& desktop, TrayState state) {
  if (state == TrayState::None) return;
  desktop.add_tray().host = state == TrayState::Hosted;
}

// One row of the close table. The calls are compared as a whole, so their order counts and an
// extra call fails the case as much as a lacking one.
struct CloseCase {
  std::string name;
  TrayState tray;
  std::vector<std::string> calls;
};

class HideOnClose : public ::testing::TestWithParam<CloseCase> {};

// The handler answers through the event itself: it sets cancel_close on the object passed in, and
// what it does to the window shows up in the list of calls the fake window records.
TEST_P(HideOnClose, ACloseRequestIsCancelledAndPutsTheWindowWhereItCanBeReached) {
  FakeDesktop desktop;
  auto& window = desktop.add_window();
  give_tray(desktop, GetParam().tray);
  seam::WindowEvent close{seam::WindowEvent::Kind::CloseRequested};
  app::hide_on_close(desktop, window, close);
  EXPECT_TRUE(close.cancel_close);
  EXPECT_EQ(window.calls, GetParam().calls);

  // The second event goes to the same window, whose list already holds the calls of the close. The
  // list must come out unchanged, so anything done for a theme change would show as an extra
  // entry.
  seam::WindowEvent theme{seam::WindowEvent::Kind::ThemeChanged};
  app::hide_on_close(desktop, window, theme);
  EXPECT_FALSE(theme.cancel_close);
  EXPECT_EQ(window.calls, GetParam().calls);
}

// With a hosted icon the window can simply be hidden, since the icon brings it back. In the other
// two cases there is no icon to click, so system minimizing is switched on first and the window is
// put away after that. Having no tray counts the same as having one without a host.
INSTANTIATE_TEST_SUITE_P(
    Table, HideOnClose,
    ::testing::Values(
        CloseCase{"tray_hosted", TrayState::Hosted, {"hide"}},
        CloseCase{"tray_unhosted", TrayState::Unhosted, {"set_system_minimize(true)", "put_away"}},
        CloseCase{"no_tray_yet", TrayState::None, {"set_system_minimize(true)", "put_away"}}),
    [](const auto& info) { return info.param.name; });

TEST(HideOnCloseFailures, AWindowThatCannotBePutAwayStopsTheProgram) {
  for (TrayState tray : {TrayState::Hosted, TrayState::Unhosted}) {
    FakeDesktop desktop;
    auto& window = desktop.add_window();
    give_tray(desktop, tray);
    // The call made to fail has to be the one the handler uses in that state: "hide" with a host,
    // "put_away" without one. Naming the other one would leave the handler running and the exit
    // check would fail.
    window.fail_call = tray == TrayState::Hosted ? "hide" : "put_away";
    seam::WindowEvent close{seam::WindowEvent::Kind::CloseRequested};
    // The statement runs in a child process, so the exit with code 101 does not end the test
    // program. The last argument is a pattern looked for in the child's standard error, for
    // example "hide failed".
    EXPECT_EXIT(app::hide_on_close(desktop, window, close), ::testing::ExitedWithCode(101),
                window.fail_call + " failed");
  }
}

// Here visible is the state of the window before the second launch, set on the fake ahead of the
// call.
struct LaunchCase {
  std::string name;
  TrayState tray;
  bool visible;
  std::vector<std::string> calls;
};

class SecondInstance : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(SecondInstance, FocusesTheWindowAndBringsItBackOnlyWithoutATrayHost) {
  FakeDesktop desktop;
  auto& window = desktop.add_window();
  window.visible = GetParam().visible;
  give_tray(desktop, GetParam().tray);
  // The callback writes into the window's own list, so one comparison checks both that it ran and
  // that it ran after the window calls.
  app::on_second_instance(desktop, [&window] { window.calls.emplace_back("bring_back"); });
  EXPECT_EQ(window.calls, GetParam().calls);
}

// A hidden window with a hosted icon gets the focus call but no show, so it stays hidden. Without
// a host the same hidden window goes through unminimize, show and set_focus in that order. The
// callback comes last in each row.
INSTANTIATE_TEST_SUITE_P(
    Table, SecondInstance,
    ::testing::Values(
        LaunchCase{
            "hosted_hidden_stays_hidden", TrayState::Hosted, false, {"set_focus", "bring_back"}},
        LaunchCase{"hosted_visible", TrayState::Hosted, true, {"set_focus", "bring_back"}},
        LaunchCase{"unhosted_comes_back",
                   TrayState::Unhosted,
                   false,
                   {"unminimize", "show", "set_focus", "bring_back"}},
        LaunchCase{"no_tray_comes_back",
                   TrayState::None,
                   false,
                   {"unminimize", "show", "set_focus", "bring_back"}}),
    [](const auto& info) { return info.param.name; });

// No window is added, and the callback is left out, which the handler's signature allows. The
// missing window ends the process with code 101 instead of being passed over.
TEST(SecondInstance, WithoutTheWindowStopsWithNoMainWindow) {
  FakeDesktop desktop;
  EXPECT_EXIT(app::on_second_instance(desktop), ::testing::ExitedWithCode(101), "no main window");
}

// The calls and the printed line are checked apart: prints tells whether the line about the click
// is expected on standard output, and an ignored event must leave both empty.
struct IconCase {
  std::string name;
  Event event;
  bool visible_before;
  std::vector<std::string> calls;
  bool prints;
};

class TrayIconEvents : public ::testing::TestWithParam<IconCase> {};

// The event is ignored unless its kind, button and state all match. The window's visibility
// beforehand then picks the direction of the toggle.
TEST_P(TrayIconEvents, OnlyAFinishedLeftClickToggles) {
  FakeDesktop desktop;
  auto& window = desktop.add_window();
  window.visible = GetParam().visible_before;
  console::flush_lines();  // lines of one template are folded: each case starts afresh
  ::testing::internal::CaptureStdout();
  app::on_tray_icon_event(desktop, GetParam().event,
                          [&window] { window.calls.emplace_back("bring_back"); });
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(window.calls, GetParam().calls);
  EXPECT_EQ(out, GetParam().prints ? "left click pressed and released\n" : "");
}

// The first two rows differ only in visibility: a visible window is hidden and the callback does
// not run, a hidden one is brought back in four steps. Each later row starts from a visible
// window, so a wrongly accepted event would show up as "hide". The double click is also left and
// released, which proves that the kind is looked at as well.
INSTANTIATE_TEST_SUITE_P(
    Table, TrayIconEvents,
    ::testing::Values(IconCase{"left_release_visible",
                               {Event::Kind::Click, Event::Button::Left, Event::State::Released},
                               true,
                               {"hide"},
                               true},
                      IconCase{"left_release_hidden",
                               {Event::Kind::Click, Event::Button::Left, Event::State::Released},
                               false,
                               {"unminimize", "show", "set_focus", "bring_back"},
                               true},
                      IconCase{"left_press",
                               {Event::Kind::Click, Event::Button::Left, Event::State::Pressed},
                               true,
                               {},
                               false},
                      IconCase{"right_release",
                               {Event::Kind::Click, Event::Button::Right, Event::State::Released},
                               true,
                               {},
                               false},
                      IconCase{"middle_release",
                               {Event::Kind::Click, Event::Button::Middle, Event::State::Released},
                               true,
                               {},
                               false},
                      IconCase{
                          "double_click",
                          {Event::Kind::DoubleClick, Event::Button::Left, Event::State::Released},
                          true,
                          {},
                          false},
                      IconCase{"move",
                               {Event::Kind::Move, Event::Button::Left, Event::State::Released},
                               true,
                               {},
                               false}),
    [](const auto& info) { return info.param.name; });

TEST(TrayIconEvents, AWindowThatCannotSayIfItIsVisibleIsShown) {
  FakeDesktop desktop;
  auto& window = desktop.add_window();
  // Two failures at once: the question about visibility fails, and so does the first step of
  // showing the window.
  window.fail_visibility = true;
  window.fail_call = "unminimize";
  ::testing::internal::CaptureStdout();
  // This click prints its line too, and the capture around it keeps that out of the test's output.
  // The text is dropped because another test checks it.
  app::on_tray_icon_event(desktop,
                          {Event::Kind::Click, Event::Button::Left, Event::State::Released});
  ::testing::internal::GetCapturedStdout();
  // The unknown visibility is taken as hidden, so the window is shown and not toggled away. The
  // failed unminimize is still in the list and does not stop show and set_focus. There is no
  // "bring_back" because no callback was given.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
}

TEST(TrayMenu, QuitEndsWithZeroAndOtherItemsAreReported) {
  struct Case {
    std::string item;
    std::string printed;
    std::vector<int> exits;
  };
  const std::vector<Case> cases = {
      {"quit", "", {0}},
      {"Quit", "Unhandled menu item: MenuId(\"Quit\")\n", {}},
      {"say \"hi\"\\", "Unhandled menu item: MenuId(\"say \\\"hi\\\"\\\\\")\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    std::vector<int> exits;
    console::flush_lines();  // lines of one template are folded: each case starts afresh
    ::testing::internal::CaptureStdout();
    // The exit callback only notes its code, so the test goes on after "quit" and can see that it
    // was called once, with zero.
    app::on_tray_menu_event(c.item, [&](int code) { exits.push_back(code); });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(exits, c.exits);
  }
}

TEST(CreateTray, MakesTheTrayWithItsPictureAndOneItemMenu) {
  FakeDesktop desktop;
  desktop.add_window();
  std::vector<int> exits;
  app::create_tray(desktop, [&](int code) { exits.push_back(code); });
  // Stops here if no tray was made, since the next line dereferences the optional. The check of
  // the menu's size protects the access to its first item in the same way.
  ASSERT_TRUE(desktop.tray_spec.has_value());
  const auto& spec = *desktop.tray_spec;
  EXPECT_EQ(spec.id, "tray");
  ASSERT_EQ(spec.menu.size(), 1u);
  EXPECT_EQ(spec.menu[0].id, "quit");
  EXPECT_EQ(spec.menu[0].text, "Quit Trelmora");
  EXPECT_FALSE(spec.menu_on_left_click);
  // The desktop hands out the tray by its id through the seam's type; the cast gets back to the
  // fake, which holds the recorded pictures. Exactly one is expected, so the starting picture is
  // set once.
  EXPECT_EQ(static_cast<test_support::FakeTray*>(desktop.tray("tray"))->pictures,
            std::vector<std::vector<std::uint8_t>>{picture(TrayPicture::DefaultDark)});
  // Calls the menu handler stored in the spec, which shows that it leads to the exit callback
  // given to create_tray.
  spec.on_menu("quit");
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST(CreateTray, TheWindowIsMinimizableByTheSystemExactlyWhileNoTrayHostShowsTheIcon) {
  FakeDesktop desktop;
  auto& window = desktop.add_window();
  app::create_tray(desktop, [](int) {});
  ASSERT_TRUE(desktop.tray_spec->on_host_change);
  // The value passed on is the opposite of has_host, and going back to false shows that the change
  // works both ways. As the whole list is compared, it also shows that create_tray itself made no
  // recorded call on the window.
  for (bool has_host : {false, true, false}) desktop.tray_spec->on_host_change(has_host);
  EXPECT_EQ(window.calls,
            (std::vector<std::string>{"set_system_minimize(true)", "set_system_minimize(false)",
                                      "set_system_minimize(true)"}));
}

struct PictureCase {
  std::string name;
  std::string icon_name;
  TrayPicture expected;
};

class SwitchTrayIcon : public ::testing::TestWithParam<PictureCase> {};

TEST_P(SwitchTrayIcon, ChoosesByTheExactName) {
  FakeDesktop desktop;
  auto& tray = desktop.add_tray();
  app::switch_tray_icon(desktop, GetParam().icon_name);
  EXPECT_EQ(tray.pictures, std::vector<std::vector<std::uint8_t>>{picture(GetParam().expected)});
}

// Three names lead to a picture of their own, and any other name tried here ends at DefaultLight.
// Letter case and blanks count: "Notify-Dark" and "notify-dark " both miss the exact name and get
// the fallback, as does the empty name.
INSTANTIATE_TEST_SUITE_P(
    Table, SwitchTrayIcon,
    ::testing::Values(PictureCase{"default_dark", "default-dark", TrayPicture::DefaultDark},
                      PictureCase{"notify_dark", "notify-dark", TrayPicture::NotifyDark},
                      PictureCase{"notify_light", "notify-light", TrayPicture::NotifyLight},
                      PictureCase{"default_light", "default-light", TrayPicture::DefaultLight},
                      PictureCase{"other_case", "Notify-Dark", TrayPicture::DefaultLight},
                      PictureCase{"trailing_blank", "notify-dark ", TrayPicture::DefaultLight},
                      PictureCase{"empty", "", TrayPicture::DefaultLight}),
    [](const auto& info) { return info.param.name; });

TEST(SwitchTrayIconFailures, EachGivesOneLineAndKeepsThePicture) {
  FakeDesktop desktop;
  ::testing::internal::CaptureStderr();
  // No tray has been added yet, so this fails at the lookup. The second call finds a tray and
  // fails at setting the picture, which gives a different line.
  app::switch_tray_icon(desktop, "notify-dark");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Tray with ID 'tray' not found\n");

  auto& tray = desktop.add_tray();
  tray.refuse = true;
  ::testing::internal::CaptureStderr();
  app::switch_tray_icon(desktop, "notify-dark");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to set tray icon: refused\n");
  EXPECT_TRUE(tray.pictures.empty());
}

}  // namespace
