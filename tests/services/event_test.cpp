// The event service's bookkeeping through admission and the registry.
#include "framework/services/event/event.hpp"
#include "services/harness.hpp"

namespace {

using trelmora::test_support::ServiceHarness;
using trelmora::test_support::shown;

// Runs one script of listen and unlisten calls against a single service and checks, after each
// call, both the answer and whether the event still has a listener. The object register_event
// returns shows the state the commands change, so the test can look at it directly while the calls
// go through the registry. The steps depend on those before them.
TEST(EventService, ListenAndUnlistenPerWindow) {
  ServiceHarness h;
  auto listeners = trelmora::services::register_event(h.registry, h.env);
  const struct {
    const char* key;
    const char* args;
    const char* expected;
    bool listened_after;
  } steps[] = {
      {"plugin:event|listen", R"({"event": "trelmora://theme-changed"})", "1", true},
      {"plugin:event|listen", R"({"event": "trelmora://theme-changed"})", "2", true},
      {"plugin:event|unlisten", R"({"event": "trelmora://theme-changed", "eventId": 1})", "null",
       true},
      {"plugin:event|unlisten", R"({"event": "trelmora://theme-changed", "eventId": 9})", "null",
       true},
      {"plugin:event|listen", R"({"event": "trelmora://theme-changed"})", "3", true},
      {"plugin:event|unlisten", R"({"event": "trelmora://theme-changed"})", "null", false},
      {"plugin:event|unlisten", R"({"event": "trelmora://theme-changed"})", "null", false},
      {"plugin:event|listen", R"({"event": "bad name!"})",
       "error: invalid args `event` for command `listen`: event names hold only letters, "
       "digits, `-`, `/`, `:` and `_`",
       false},
      {"plugin:event|listen", R"({"event": ""})",
       "error: invalid args `event` for command `listen`: event names hold only letters, "
       "digits, `-`, `/`, `:` and `_`",
       false},
      {"plugin:event|listen", R"({})",
       "error: invalid args `event` for command `listen`: command listen missing required key "
       "event",
       false},
      {"plugin:event|unlisten", R"({"event": "trelmora://theme-changed", "eventId": "2"})",
       "error: invalid args `eventId` for command `unlisten`: invalid type: string \"2\", "
       "expected an integer",
       false},
      {"plugin:event|listen", R"({"event": "trelmora://theme-changed"})", "4", true},
  };
  // Ids count up and are not reused: after 1 is removed, the next listen gets 3. An unknown id
  // removes nothing, a call without an id removes every listener of the event, and the refused
  // listens use up no id, so the last one gets 4.
  for (const auto& step : steps) {
    EXPECT_EQ(shown(h.call(step.key, nlohmann::json::parse(step.args))), step.expected)
        << step.key << " " << step.args;
    EXPECT_EQ(listeners->is_listened("trelmora://theme-changed"), step.listened_after)
        << step.key << " " << step.args;
  }
  // Listener 4 is still there from the last step, which is why main is listed.
  EXPECT_EQ(listeners->windows_listening("trelmora://theme-changed"),
            std::vector<std::string>{"main"});
  EXPECT_TRUE(listeners->windows_listening("trelmora://updater-progress").empty());
}

}  // namespace
