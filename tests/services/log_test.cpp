// The log service hands one record per call to the program's log.
#include <string>
#include <vector>

#include "framework/services/log/log.hpp"
#include "services/harness.hpp"

namespace {

using trelmora::services::LogLevel;
using trelmora::test_support::ServiceHarness;
using trelmora::test_support::shown;

// Drives the log operation through the harness with a table of arguments and checks two things for
// each row: the answer the page would see and the records that reached the capturing log function.
// Rows with bad arguments expect an error and an empty list, so a call that answers an error but
// still logs fails. The defaulted equality of Record lets whole lists be compared at once.
struct Record {
  LogLevel level;
  std::string target;
  std::string message;
  bool operator==(const Record&) const = default;
};

// Levels 1 to 5 map to Trace up to Error, so 0 and 6 are tried as the first values outside the
// range on either side.
TEST(LogService, OneRecordPerCallAtItsLevel) {
  const struct {
    const char* args;
    const char* expected;
    std::vector<Record> records;
  } cases[] = {
      {R"({"level": 3, "message": "getZXPDetails: 2.7.3"})",
       "null",
       {{LogLevel::Info, "webview", "getZXPDetails: 2.7.3"}}},
      {R"({"level": 1, "message": "t"})", "null", {{LogLevel::Trace, "webview", "t"}}},
      {R"({"level": 2, "message": "d"})", "null", {{LogLevel::Debug, "webview", "d"}}},
      {R"({"level": 4, "message": "w"})", "null", {{LogLevel::Warn, "webview", "w"}}},
      {R"({"level": 5, "message": "line one\nline two"})",
       "null",
       {{LogLevel::Error, "webview", "line one\nline two"}}},
      {R"({"level": 0, "message": "x"})",
       "error: invalid args `level` for command `log`: unknown log level 0",
       {}},
      {R"({"level": 6, "message": "x"})",
       "error: invalid args `level` for command `log`: unknown log level 6",
       {}},
      {R"({"level": "info", "message": "x"})",
       "error: invalid args `level` for command `log`: invalid type: string \"info\", expected "
       "an integer",
       {}},
      {R"({"level": 3})",
       "error: invalid args `message` for command `log`: command log missing required key "
       "message",
       {}},
      {R"({"level": 3, "message": 12})",
       "error: invalid args `message` for command `log`: invalid type: integer `12`, expected a "
       "string",
       {}},
  };
  for (const auto& c : cases) {
    ServiceHarness h;
    std::vector<Record> records;
    // Installed before register_log runs; the views are copied into strings because they need not
    // outlive the call.
    h.env.log = [&](LogLevel level, std::string_view target, std::string_view message) {
      records.push_back({level, std::string(target), std::string(message)});
    };
    trelmora::services::register_log(h.registry, h.env);
    EXPECT_EQ(shown(h.call("plugin:log|log", nlohmann::json::parse(c.args))), c.expected) << c.args;
    EXPECT_EQ(records, c.records) << c.args;
  }
}

}  // namespace
