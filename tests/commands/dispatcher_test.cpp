// The command surface: which names are taken, where each command answers, and the exact texts of
// its answers and argument rejections.

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "harness.hpp"

namespace trelmora::commands::testing {
namespace {

using nlohmann::json;

// Names are matched whole, case and spaces included, so Get_prefs and get_pref both miss. The
// lookup's error repeats the name as given; for the empty name the text has two spaces in a row.
// The home is declared before the dispatcher so that it outlives the runtime threads.
TEST(Dispatcher, FindsNoCommandForANameThatIsNotExactlyOne) {
  TempHome home;
  Dispatcher dispatcher;
  for (const std::string name : {"Get_prefs", "get_prefs ", " get_prefs", "get_pref", "GREET",
                                 "start-server", "", "plugin:x"}) {
    SCOPED_TRACE(name);
    const Call call = dispatcher.call(name, json::object());
    EXPECT_FALSE(call.handled);
    EXPECT_EQ(shown(call.response), shown(error("Command " + name + " not found")));
  }
  // get_prefs creates the file when it is missing, so its absence shows that no near miss ran that
  // command.
  EXPECT_FALSE(fs::exists(home.prefs_file()));
}

// One call that must be answered before its handler returns. The name becomes part of the test's
// name, so it has to be unique in its table and made of letters, digits and underscores;
// tray_calls lists the icon names the callback must receive, in order, and is empty for greet and
// for rejected arguments.
struct QuickCase {
  std::string name;
  std::string command;
  Arguments arguments;
  Response expected;
  std::vector<std::string> tray_calls;
};
// GoogleTest finds this by the argument's type, so it has to stay in the namespace of QuickCase;
// without it a failure would dump the struct's bytes.
void PrintTo(const QuickCase& c, std::ostream* os) {
  *os << c.name;
}

class QuickCommands : public ::testing::TestWithParam<QuickCase> {};

TEST_P(QuickCommands, AnswerBeforeTheHandlerReturns) {
  const QuickCase& c = GetParam();
  std::vector<std::string> tray_calls;
  Context context;
  // The icon name comes as a view, so it is copied into the list. The list is declared before the
  // dispatcher and so is still there when the runtime threads are joined.
  context.app.switch_tray_icon = [&](std::string_view icon) { tray_calls.emplace_back(icon); };
  Dispatcher dispatcher(context);
  const Call call = dispatcher.call(c.command, c.arguments);
  EXPECT_TRUE(call.handled);
  // Dispatcher::call polls the answer with a zero wait right after the handler returns, so an
  // answer sent later from another thread could fail this.
  EXPECT_TRUE(call.answered_before_return);
  ASSERT_TRUE(call.response.has_value());
  EXPECT_EQ(shown(*call.response), shown(c.expected));
  // Rejected arguments expect an empty list, so this also shows that they do not reach the
  // callback.
  EXPECT_EQ(tray_calls, c.tray_calls);
}

// Dispatcher::call puts these in the call's body and leaves the arguments an empty object. The
// expected errors name the kind of payload, not its content, so the values are arbitrary.
const Bytes kBytes{1, 2, 3};

// Successful answers are JSON text: a greeting carries its own quotes, and a quote or line feed in
// the name comes back escaped. An array in place of the argument object is answered like a missing
// key, whereas a key that is present with null, a number or a boolean gets a type error naming the
// value. Extra keys are ignored, and an unknown icon name is passed on unchecked. The lambda at
// the end turns a case's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Table, QuickCommands,
    ::testing::Values(
        QuickCase{"greet",
                  "greet",
                  json{{"name", "Ann"}},
                  ok(R"("Hello, Ann! Greetings from Trelmora.")"),
                  {}},
        QuickCase{"greet_empty_name",
                  "greet",
                  json{{"name", ""}},
                  ok(R"("Hello, ! Greetings from Trelmora.")"),
                  {}},
        QuickCase{"greet_escapes_the_name",
                  "greet",
                  json{{"name", "\"x\"\n"}},
                  ok(R"("Hello, \"x\"\n! Greetings from Trelmora.")"),
                  {}},
        QuickCase{"greet_missing",
                  "greet",
                  json::object(),
                  error("invalid args `name` for command `greet`: command greet missing required "
                        "key name"),
                  {}},
        QuickCase{"greet_bytes",
                  "greet",
                  kBytes,
                  error("invalid args `name` for command `greet`: command greet expected a value "
                        "for key name but the IPC call used a bytes payload"),
                  {}},
        QuickCase{"greet_arguments_not_an_object",
                  "greet",
                  json::array({"Ann"}),
                  error("invalid args `name` for command `greet`: command greet missing required "
                        "key name"),
                  {}},
        QuickCase{"tray_light",
                  "switch_tray_icon",
                  json{{"iconName", "default-light"}},
                  ok("null"),
                  {"default-light"}},
        QuickCase{"tray_any_text",
                  "switch_tray_icon",
                  json{{"iconName", "no such picture"}},
                  ok("null"),
                  {"no such picture"}},
        QuickCase{"tray_extra_keys",
                  "switch_tray_icon",
                  json{{"iconName", "notify-dark"}, {"app", "x"}, {"other", 1}},
                  ok("null"),
                  {"notify-dark"}},
        QuickCase{"tray_missing",
                  "switch_tray_icon",
                  json::object(),
                  error("invalid args `iconName` for command `switch_tray_icon`: command "
                        "switch_tray_icon missing required key iconName"),
                  {}},
        QuickCase{"tray_app_is_no_icon_name",
                  "switch_tray_icon",
                  json{{"app", "x"}},
                  error("invalid args `iconName` for command `switch_tray_icon`: command "
                        "switch_tray_icon missing required key iconName"),
                  {}},
        QuickCase{"tray_number",
                  "switch_tray_icon",
                  json{{"iconName", 5}},
                  error("invalid args `iconName` for command `switch_tray_icon`: invalid type: "
                        "integer `5`, expected a borrowed string"),
                  {}},
        QuickCase{"tray_null",
                  "switch_tray_icon",
                  json{{"iconName", nullptr}},
                  error("invalid args `iconName` for command `switch_tray_icon`: invalid type: "
                        "null, expected a borrowed string"),
                  {}},
        QuickCase{"tray_bool",
                  "switch_tray_icon",
                  json{{"iconName", true}},
                  error("invalid args `iconName` for command `switch_tray_icon`: invalid type: "
                        "boolean `true`, expected a borrowed string"),
                  {}},
        QuickCase{"tray_bytes",
                  "switch_tray_icon",
                  kBytes,
                  error("invalid args `iconName` for command `switch_tray_icon`: command "
                        "switch_tray_icon expected a value for key iconName but the IPC call used "
                        "a bytes payload"),
                  {}}),
    [](const auto& info) { return info.param.name; });

// No icon callback is set in the default Context here, and the command still has to answer null.
TEST(Dispatcher, SwitchTrayIconAnswersNullWithoutATray) {
  Dispatcher dispatcher;
  const Call call = dispatcher.call("switch_tray_icon", json{{"iconName", "notify-light"}});
  EXPECT_TRUE(call.answered_before_return);
  EXPECT_EQ(shown(call.response), shown(ok("null")));
}

// One call whose arguments are refused inside the command's task. There is no field for tray calls
// or for the moment of the answer, which depends on how fast a runtime thread takes up the task.
struct TaskCase {
  std::string name;
  std::string command;
  Arguments arguments;
  Response expected;
};
void PrintTo(const TaskCase& c, std::ostream* os) {
  *os << c.name;
}

class TaskRejections : public ::testing::TestWithParam<TaskCase> {};

// The task commands read their arguments in their task; a rejection leaves the file untouched.
TEST_P(TaskRejections, AnswerTheRejectionAndChangeNothing) {
  const TaskCase& c = GetParam();
  TempHome home;
  Dispatcher dispatcher;
  const Call call = dispatcher.call(c.command, c.arguments);
  EXPECT_TRUE(call.handled);
  EXPECT_EQ(shown(call.response), shown(c.expected));
  EXPECT_FALSE(fs::exists(home.prefs_file()));
}

// A settings record may come as an object or as an array in declaration order. There are 18
// settings, so 19 values are too many, and in false, true, 7 the third value lands on hyperButton,
// which takes a string. The text names the argument prefs even when a setting inside it has the
// wrong type. The app key does not stand in for action.
INSTANTIATE_TEST_SUITE_P(
    Table, TaskRejections,
    ::testing::Values(
        TaskCase{"save_missing", "save_prefs", json::object(),
                 error("invalid args `prefs` for command `save_prefs`: command save_prefs missing "
                       "required key prefs")},
        TaskCase{"save_bytes", "save_prefs", kBytes,
                 error("invalid args `prefs` for command `save_prefs`: command save_prefs "
                       "expected a value for key prefs but the IPC call used a bytes payload")},
        TaskCase{"save_null", "save_prefs", json{{"prefs", nullptr}},
                 error("invalid args `prefs` for command `save_prefs`: invalid type: null, "
                       "expected struct Prefs")},
        TaskCase{"save_integer", "save_prefs", json{{"prefs", 5}},
                 error("invalid args `prefs` for command `save_prefs`: invalid type: integer `5`, "
                       "expected struct Prefs")},
        TaskCase{"save_float", "save_prefs", json{{"prefs", 1.5}},
                 error("invalid args `prefs` for command `save_prefs`: invalid type: floating "
                       "point `1.5`, expected struct Prefs")},
        TaskCase{"save_text", "save_prefs", json{{"prefs", "x"}},
                 error("invalid args `prefs` for command `save_prefs`: invalid type: string "
                       "\"x\", expected struct Prefs")},
        TaskCase{"save_bool", "save_prefs", json{{"prefs", false}},
                 error("invalid args `prefs` for command `save_prefs`: invalid type: boolean "
                       "`false`, expected struct Prefs")},
        TaskCase{
            "save_19_values", "save_prefs",
            json{{"prefs", json{false, true, "MERGE", true, false, false, true, false, true, true,
                                false, "", json::array(), true, "./x", true, 2.0, false, false}}},
            error("invalid args `prefs` for command `save_prefs`: invalid length 19, "
                  "expected fewer elements in array")},
        TaskCase{"save_wrong_setting_type", "save_prefs",
                 json{{"prefs", json{{"ae_appSwitch", 1}}}},
                 error("invalid args `prefs` for command `save_prefs`: invalid type: integer `1`, "
                       "expected a boolean")},
        TaskCase{"save_wrong_type_by_position", "save_prefs", json{{"prefs", json{false, true, 7}}},
                 error("invalid args `prefs` for command `save_prefs`: invalid type: integer `7`, "
                       "expected a string")},
        TaskCase{"upia_missing", "call_upia", json::object(),
                 error("invalid args `action` for command `call_upia`: command call_upia missing "
                       "required key action")},
        TaskCase{"upia_app_is_no_action", "call_upia", json{{"app", "install"}},
                 error("invalid args `action` for command `call_upia`: command call_upia missing "
                       "required key action")},
        TaskCase{"upia_number", "call_upia", json{{"action", 1}},
                 error("invalid args `action` for command `call_upia`: invalid type: integer "
                       "`1`, expected a borrowed string")},
        TaskCase{"upia_bytes", "call_upia", kBytes,
                 error("invalid args `action` for command `call_upia`: command call_upia expected "
                       "a value for key action but the IPC call used a bytes payload")}),
    [](const auto& info) { return info.param.name; });

// The program's agent path names no file on this system: every action, accepted or not, fails
// the agent check, which comes first.
TEST(Dispatcher, CallUpiaWithTheFixedAgentPathFindsNoAgentHere) {
  TempHome home;
  Dispatcher dispatcher;
  for (const std::string action : {"list", "install", "remove", "bogus"}) {
    SCOPED_TRACE(action);
    const Call call = dispatcher.call("call_upia", json{{"action", action}});
    EXPECT_EQ(shown(call.response), shown(error("UPIA_NOT_FOUND")));
  }
}

unsigned short free_port() {
  boost::asio::io_context io;
  // Port 0 lets the system choose a free port. The acceptor closes when the function returns,
  // which releases the number for the relay to bind.
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// Whether something accepts connections on the port, asked until `attempts` run out.
bool accepts_connections(unsigned short port, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    // Each attempt takes a new socket, since one whose connect has failed is not fit for a
    // portable retry.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) return true;
    // With 500 attempts the pauses alone add up to 10 seconds before the port is given up; the
    // pause also follows the last attempt.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(Dispatcher, StartServerAnswersNullAtOnceAndTheRelayComesUp) {
  TempHome home;
  Context context;
  // The dispatcher takes its own copy of the context, so the port has to be set before it is
  // built.
  context.relay_port = free_port();
  Dispatcher dispatcher(context);
  const Call first = dispatcher.call("start_server", json{{"extra", 1}});
  EXPECT_TRUE(first.answered_before_return);
  EXPECT_EQ(shown(first.response), shown(ok("null")));
  // The null answer does not say that the relay is listening yet, hence the repeated attempts.
  EXPECT_TRUE(accepts_connections(*context.relay_port, 500));

  // A second start cannot bind the taken port; it answers the same and the first keeps serving.
  const Call second = dispatcher.call("start_server", json::object());
  EXPECT_TRUE(second.answered_before_return);
  EXPECT_EQ(shown(second.response), shown(ok("null")));
  // The second bind may be tried after its answer, so the pause gives it time to fail before the
  // last check, which allows a single attempt.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(accepts_connections(*context.relay_port, 1));
}

}  // namespace
}  // namespace trelmora::commands::testing
