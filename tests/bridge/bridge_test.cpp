// The bridge without a display: messages from a fake web view, admitted against the program's own
// grant, looked up among the program's commands and the registered operations, answered as scripts.
#include "framework/bridge/bridge.hpp"
#include "framework/bridge/transfers.hpp"

#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "app/commands/commands.hpp"
#include "common/fake_seam.hpp"
#include "config/compiled_config.hpp"

namespace trelmora::assets {
// Drives one bridge from outside through the handlers it gives a fake web view, and reads the
// results back as scripts, scheme responses or log lines. The fixture registers small operations
// beside the program's commands, builds the bridge over them, and plays both the runtime and the
// main thread. A message or request must carry the page key before it is looked up; work then goes
// to the io_context or the main-thread queue and is answered from there. Nothing moves until
// settle() or an explicit run drains those queues, so a test decides when each step happens.
// Tables hold most cases, one row per rule.
const AssetTableData& fixture_assets();
}

namespace {

using namespace trelmora;
using test_support::FakeMainThread;
using test_support::FakeWebView;
using test_support::FakeWindow;

// Reads the compiled-in grant rather than a made-up one, so the rows that expect "not allowed by
// ACL" depend on the program's real configuration. Changing that grant can change which of these
// tests pass.
access::AccessGrants program_grant() {
  auto grants = access::grants_from_json(nlohmann::json::parse(config::access_grant_json()));
  EXPECT_TRUE(grants.has_value());
  return *grants;
}

// Owns everything the bridge points to. The bridge gets raw pointers to the grants, registry, main
// thread and assets, and to the window and view, so these members must outlive it.
class BridgeTest : public ::testing::Test {
 protected:
  // The operations and commands are registered before make_bridge() runs, so each test starts with
  // a complete registry. The grants and assets are built first, in the order the members are
  // declared.
  BridgeTest() : grants_(program_grant()), assets_(assets::fixture_assets()) {
    // The payload is JSON text, not a plain string, so the quotes belong to the value and show up
    // again in the expected script.
    registry_.add({"plugin:app|version", operations::Operation::Runs::MainThread,
                   [](operations::Call, operations::Responder respond) {
                     respond(operations::Payload::of_json("\"2.7.3\""));
                   }});
    // Sends its arguments back and notes whether it ran off the test's own thread. Under settle()
    // the io_context is polled on the test thread, so the flag stays false there; it turns true
    // when another thread runs the context.
    registry_.add({"plugin:path|join", operations::Operation::Runs::Runtime,
                   [this](operations::Call call, operations::Responder respond) {
                     ran_on_runtime_ = std::this_thread::get_id() != main_id_;
                     respond(operations::Payload::of_json(call.args.dump()));
                   }});
    // Echoes a body if one came, which shows that bytes arrive unchanged. Without one it answers
    // four fixed bytes, 00 ff 68 69, which include a zero and a byte that is not valid UTF-8; as
    // base64 they read AP9oaQ==.
    registry_.add({"plugin:fs|read_file", operations::Operation::Runs::MainThread,
                   [](operations::Call call, operations::Responder respond) {
                     if (!call.body.empty()) {
                       respond(operations::Payload::of_bytes(call.body));
                       return;
                     }
                     respond(operations::Payload::of_bytes({0x00, 0xff, 'h', 'i'}));
                   }});
    // Writes nothing and only counts its runs. Tests of refused messages check that the count is
    // still 0, which proves that the operation was not reached, not merely that no answer came.
    registry_.add({"plugin:fs|write_text_file", operations::Operation::Runs::MainThread,
                   [this](operations::Call, operations::Responder respond) {
                     ++writes_;
                     respond(operations::Payload::of_json("null"));
                   }});
    // Acts on the window carried in the call, not on the fixture's window_, so the test sees
    // whether the bridge passed the right one.
    registry_.add({"plugin:window|hide", operations::Operation::Runs::MainThread,
                   [](operations::Call call, operations::Responder respond) {
                     (void)call.window->hide();
                     respond(operations::Payload::of_json("null"));
                   }});
    // Adds the program's own commands, such as greet, to the same registry as the fake operations.
    // They share the io_context, so settle() runs their work too.
    commands::Context context;
    context.executor = io_.get_executor();
    commands::register_commands(registry_, std::move(context));
    make_bridge();
  }

  // Wires the bridge to the fakes and hands its handlers to the view. From then on tests speak to
  // view_.handlers, as a real web view would, and call the bridge itself only for emit() and
  // init_scripts().
  void make_bridge() {
    bridge::Setup setup;
    setup.grants = &grants_;
    setup.registry = &registry_;
    setup.main_thread = &main_thread_;
    setup.executor = io_.get_executor();
    setup.assets = &assets_;
    setup.os_info = {{"platform", "linux"}, {"type", "linux"}, {"version", "6.1.0"}};
    // A fixed key lets the tests write it in front of messages. With no key set, the bridge draws
    // a random one, as the BridgeKey test shows.
    setup.page_key = kKey;
    // Copies each line, since a string_view may point to text that is gone once the call returns.
    setup.log = [this](std::string_view line) { log_.emplace_back(line); };
    bridge_ = std::make_unique<bridge::Bridge>(std::move(setup));
    // The page's address is passed as a function, not as a value. A test can therefore change
    // view_.url after attaching and have the next message judged by the new address.
    view_.set_handlers(
        bridge_->attach("main", &window_, &view_, [this] { return view_.current_url(); }));
  }

  // Posts a message as the page's carrier does (after the page key) and runs everything it
  // started; returns the scripts it led to.
  std::vector<std::string> send(std::string_view text) {
    return send_raw(kKey + std::string(text));
  }

  // Sends the text as it stands, without the key. Old scripts are cleared first, so the result
  // holds only what this message caused; log_ is not cleared and collects over the whole test.
  std::vector<std::string> send_raw(std::string_view text) {
    view_.scripts.clear();
    view_.handlers.on_message(text);
    settle();
    return view_.scripts;
  }

  // Runs both queues in turn, because work on one may post to the other: a runtime operation
  // finishes on the io_context and its answer is then delivered on the main thread. It stops at
  // the first round that runs nothing, and after ten rounds at the latest, so work that keeps
  // posting cannot hang a test.
  void settle() {
    for (int round = 0; round < 10; ++round) {
      // An io_context that has run out of work is stopped, and poll() would then return 0 even
      // with new handlers queued. restart() must come before each poll.
      io_.restart();
      int ran = static_cast<int>(io_.poll());
      ran += main_thread_.drain();
      if (ran == 0) return;
    }
  }

  // A request on the scheme, with the page key on the bridge's path as the carrier sends it.
  seam::SchemeResponse request(seam::SchemeRequest request) {
    // Requests for assets go without the key. emplace() leaves a key header that is already there
    // alone, so a caller may set its own.
    if (request.path.starts_with(bridge::kIpcPath)) {
      request.headers.emplace(std::string(bridge::kKeyHeader), kKey);
    }
    return request_raw(std::move(request));
  }

  // Sends the request with just the headers given. The answer may come during the handler call or
  // only once the queues run, so it is stored by the callback and read after settle(). A request
  // left unanswered fails the test and yields a default response.
  seam::SchemeResponse request_raw(seam::SchemeRequest request) {
    std::optional<seam::SchemeResponse> answer;
    view_.handlers.on_scheme_request(request,
                                     [&](seam::SchemeResponse response) { answer = response; });
    settle();
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(seam::SchemeResponse{});
  }

  // Has 64 characters, the same length as a key the bridge draws itself, so cases with 63
  // characters or one changed character test the comparison at its edges.
  static inline const std::string kKey = std::string(64, 'k');
  int writes_ = 0;
  // Taken when the fixture is built, on the thread that runs the test and stands for the main
  // thread.
  std::thread::id main_id_ = std::this_thread::get_id();
  bool ran_on_runtime_ = false;
  boost::asio::io_context io_;
  access::AccessGrants grants_;
  assets::AssetTable assets_;
  operations::Registry registry_;
  FakeMainThread main_thread_;
  FakeWebView view_;
  FakeWindow window_;
  std::vector<std::string> log_;
  // Declared last so that it is destroyed first, while the objects it points to still exist.
  std::unique_ptr<bridge::Bridge> bridge_;
};

// Builds the expected script with the bridge's own function, so these tests check the id, kind and
// value but not the script's form. In the tables kind 0 is an error, 1 a JSON value and 2 bytes as
// base64; the value must already be JSON text, quotes included.
std::string answer(std::uint64_t id, int kind, std::string_view value) {
  return bridge::answer_script(id, kind, value);
}

struct CallCase {
  std::string name;
  std::string message;
  std::string expected_script;
};

class BridgeCalls : public BridgeTest, public ::testing::WithParamInterface<CallCase> {};

// Comparing the whole vector also proves that there was exactly one answer. The log must stay
// empty even for failed calls: an error the page can receive is not logged as well.
TEST_P(BridgeCalls, AnswersEachCallWithItsWholeText) {
  EXPECT_EQ(send(GetParam().message), std::vector<std::string>{GetParam().expected_script});
  EXPECT_TRUE(log_.empty());
}

// The rows separate two failures: plugin:clipboard|read_text is stopped by the grant, while
// plugin:fs|copy_file passes it and then turns out not to be registered. Names match by case, so
// Greet is not greet. A body is base64 inside a message: AQIA/w== is the bytes 1, 2, 0, 255. The
// last id, 9007199254740992, is 2 to the power 53, the largest the bridge accepts.
INSTANTIATE_TEST_SUITE_P(
    Table, BridgeCalls,
    ::testing::Values(
        CallCase{"program_command", R"({"id":1,"cmd":"greet","args":{"name":"Ada"}})",
                 answer(1, 1, R"("Hello, Ada! Greetings from Trelmora.")")},
        CallCase{
            "program_command_rejected", R"({"id":2,"cmd":"greet","args":{}})",
            answer(
                2, 0,
                R"("invalid args `name` for command `greet`: command greet missing required key name")")},
        CallCase{
            "program_command_without_args", R"({"id":3,"cmd":"greet"})",
            answer(
                3, 0,
                R"("invalid args `name` for command `greet`: command greet missing required key name")")},
        CallCase{"granted_operation", R"({"id":4,"cmd":"plugin:app|version","args":{}})",
                 answer(4, 1, R"("2.7.3")")},
        CallCase{"granted_operation_on_the_runtime",
                 R"({"id":5,"cmd":"plugin:path|join","args":{"paths":["a","b"]}})",
                 answer(5, 1, R"({"paths":["a","b"]})")},
        CallCase{"refused_operation", R"({"id":6,"cmd":"plugin:clipboard|read_text"})",
                 answer(6, 0, R"("Command plugin:clipboard|read_text not allowed by ACL")")},
        CallCase{"granted_but_no_such_operation", R"({"id":7,"cmd":"plugin:fs|copy_file"})",
                 answer(7, 0, R"("Command plugin:fs|copy_file not found")")},
        CallCase{"unknown_program_command", R"({"id":8,"cmd":"Greet"})",
                 answer(8, 0, R"("Command Greet not found")")},
        CallCase{
            "program_command_with_bytes",
            R"({"id":14,"cmd":"greet","args":{"name":"Ada"},"body":"AQI="})",
            answer(
                14, 0,
                R"("invalid args `name` for command `greet`: command greet expected a value for key name but the IPC call used a bytes payload")")},
        CallCase{"bytes_answer", R"({"id":9,"cmd":"plugin:fs|read_file","args":{"path":"x"}})",
                 answer(9, 2, R"("AP9oaQ==")")},
        CallCase{"small_body_in_the_message",
                 R"({"id":12,"cmd":"plugin:fs|read_file","args":{},"body":"AQIA/w=="})",
                 answer(12, 2, R"("AQIA/w==")")},
        CallCase{"body_not_base64", R"({"id":13,"cmd":"plugin:fs|read_file","body":"**"})",
                 answer(13, 0, R"("invalid message: \"body\" must be base64 text")")},
        CallCase{"command_not_text", R"({"id":10,"cmd":42})",
                 answer(10, 0, R"("invalid message: \"cmd\" must be a string")")},
        CallCase{"largest_exact_id", R"({"id":9007199254740992,"cmd":"plugin:app|version"})",
                 answer(9007199254740992, 1, R"("2.7.3")")}),
    [](const auto& info) { return info.param.name; });

struct DroppedCase {
  std::string name;
  std::string message;
  // Only the start of the line is compared, so the rest of its wording may change without breaking
  // the row.
  std::string log_start;
};

class BridgeDrops : public BridgeTest, public ::testing::WithParamInterface<DroppedCase> {};

// An answer needs an id to reach its call. Where no usable id can be read, the log line is the
// only trace; a message with a good id but a bad cmd or body gets an error answer instead.
TEST_P(BridgeDrops, DropsWhatCannotBeAnsweredWithOneLogLine) {
  EXPECT_TRUE(send(GetParam().message).empty());
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_TRUE(log_[0].starts_with(GetParam().log_start)) << log_[0];
}

// An id must be a whole number from 1 to 2 to the power 53. The row with 9007199254740993 is one
// past that, where a double would round to its neighbour and the answer could go to another call.
// The row with 100000 nested brackets is balanced, yet must be turned down without exhausting the
// stack.
INSTANTIATE_TEST_SUITE_P(
    Table, BridgeDrops,
    ::testing::Values(
        DroppedCase{"not_json", "hello", "Dropped a message from window main that is not JSON"},
        DroppedCase{"trailing_text", R"({"id":1,"cmd":"greet"} x)",
                    "Dropped a message from window main that is not JSON"},
        DroppedCase{"deeply_nested", std::string(100000, '[') + std::string(100000, ']'),
                    "Dropped a message from window main that is not JSON"},
        DroppedCase{"not_an_object", "[1,2]", "Dropped a message from window main that is not an"},
        DroppedCase{"no_id", R"({"cmd":"greet"})", "Dropped a message from window main without"},
        DroppedCase{"id_zero", R"({"id":0,"cmd":"greet"})",
                    "Dropped a message from window main without"},
        DroppedCase{"id_negative", R"({"id":-4,"cmd":"greet"})",
                    "Dropped a message from window main without"},
        DroppedCase{"id_fraction", R"({"id":1.5,"cmd":"greet"})",
                    "Dropped a message from window main without"},
        DroppedCase{"id_text", R"({"id":"1","cmd":"greet"})",
                    "Dropped a message from window main without"},
        DroppedCase{"id_beyond_exact", R"({"id":9007199254740993,"cmd":"greet"})",
                    "Dropped a message from window main without"}),
    [](const auto& info) { return info.param.name; });

// The text is well-formed JSON with a valid id and command, so its size is the only reason to drop
// it. The name alone fills kMaxMessageBytes, and the text around it takes the message over the
// limit.
TEST_F(BridgeTest, DropsAMessageLargerThanItReads) {
  std::string huge = R"({"id":1,"cmd":"greet","args":{"name":")";
  huge.append(bridge::kMaxMessageBytes, 'x');
  huge.append("\"}}");
  EXPECT_TRUE(send(huge).empty());
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_TRUE(log_[0].find("larger than the bridge reads") != std::string::npos);
}

TEST_F(BridgeTest, RuntimeOperationsRunOffTheMainThreadAndAnswerOnIt) {
  std::thread worker;
  // Calls the handler directly, because send() would settle and so run the operation on the test
  // thread.
  view_.handlers.on_message(kKey + R"({"id":1,"cmd":"plugin:path|join","args":{"paths":[]}})");
  // The handler waits on the runtime, which runs on another thread here.
  worker = std::thread([this] { io_.run(); });
  // run() returns once the context has no work left. Joining before the flag is read makes the
  // worker's write visible here without a lock.
  worker.join();
  EXPECT_TRUE(ran_on_runtime_);
  EXPECT_TRUE(view_.scripts.empty());  // not yet delivered: that happens on the main thread
  main_thread_.drain();
  EXPECT_EQ(view_.scripts, std::vector<std::string>{answer(1, 1, R"({"paths":[]})")});
}

TEST_F(BridgeTest, APageFromElsewhereIsRefusedEvenForGrantedOperations) {
  view_.url = "https://example.com/index.html";
  EXPECT_EQ(
      send(R"({"id":1,"cmd":"plugin:app|version"})"),
      std::vector<std::string>{answer(1, 0, R"("Command plugin:app|version not allowed by ACL")")});
  view_.url = "app://localhost.example.com/";
  EXPECT_EQ(
      send(R"({"id":2,"cmd":"plugin:app|version"})"),
      std::vector<std::string>{answer(2, 0, R"("Command plugin:app|version not allowed by ACL")")});
}

TEST_F(BridgeTest, OperationsReachTheCallingWindow) {
  send(R"({"id":1,"cmd":"plugin:window|hide"})");
  EXPECT_EQ(window_.calls, std::vector<std::string>{"hide"});
}

// The operation is still queued when the bridge is destroyed, and settle() runs the queue
// afterwards. Work in flight must therefore notice that its bridge is gone instead of using it.
TEST_F(BridgeTest, AnswersAfterTheBridgeIsGoneAreDropped) {
  view_.handlers.on_message(kKey + R"({"id":1,"cmd":"plugin:path|join","args":{}})");
  bridge_.reset();
  settle();
  EXPECT_TRUE(view_.scripts.empty());
}

// emit() reaches the view at once when called on the main thread, with no settle() needed. The &&
// in the script makes it do nothing on a page where the bridge object does not exist yet. Name and
// payload are written as JSON strings.
TEST_F(BridgeTest, EventsReachThePage) {
  bridge_->emit("trelmora://theme-changed", "dark");
  EXPECT_EQ(view_.scripts,
            std::vector<std::string>{"window.__TRELMORA__&&window.__TRELMORA__.__emit("
                                     "\"trelmora://theme-changed\",\"dark\");"});
}

// The order matters to whoever injects the scripts, and so does the world of each: the first runs
// apart from the page and holds the key, the other two run in the page itself.
TEST_F(BridgeTest, InjectsTheCarrierWithTheKeyThenTheBridgeThenTheLinkInterception) {
  auto scripts = bridge_->init_scripts();
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0].world, seam::ScriptWorld::Bridge);
  // The carrier script ends in a call with the key as its argument, so the key appears as a quoted
  // string at the very end. The BridgeKey test relies on this form to cut it out.
  EXPECT_TRUE(scripts[0].source.ends_with("(\"" + kKey + "\");\n"));
  EXPECT_EQ(scripts[1].world, seam::ScriptWorld::Page);
  EXPECT_TRUE(
      scripts[1].source.ends_with(R"(({"platform":"linux","type":"linux","version":"6.1.0"});)"
                                  "\n"));
  EXPECT_NE(scripts[1].source.find("__TRELMORA__"), std::string::npos);
  EXPECT_EQ(scripts[2].world, seam::ScriptWorld::Page);
  EXPECT_NE(scripts[2].source.find("plugin:opener|open_url"), std::string::npos);
  // The page's world never sees the key.
  EXPECT_EQ(scripts[1].source.find(kKey), std::string::npos);
  EXPECT_EQ(scripts[2].source.find(kKey), std::string::npos);
}

// An empty Setup is enough here, since init_scripts() needs neither a page nor a registry.
TEST(BridgeKey, EachBridgeDrawsAKeyOfItsOwn) {
  auto key_of = [] {
    bridge::Bridge bridge(bridge::Setup{});
    const std::string carrier = bridge.init_scripts().at(0).source;
    // Finds the closing quote of the carrier's last argument; the 64 characters before it are the
    // key. If the carrier ended differently, this would cut out the wrong text.
    const auto end = carrier.rfind("\");");
    return carrier.substr(end - 64, 64);
  };
  const std::string first = key_of(), second = key_of();
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(first, second);
}

// Messages that do not come through the page's carrier: dropped, one line each, nothing run.
class BridgeForeignMessages : public BridgeTest,
                              public ::testing::WithParamInterface<std::string> {};

// Uses send_raw() so that the row is the entire message, key or no key. The log line is the same
// for each row and does not tell how the key was wrong.
TEST_P(BridgeForeignMessages, AreDroppedBeforeAnyService) {
  EXPECT_TRUE(send_raw(GetParam()).empty());
  EXPECT_EQ(writes_, 0);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "Dropped a message from window main that does not come from its page");
}

// The rows differ from a good message in one way each: no key at all, a key one character short,
// one with its last letter in the other case, one with a wrong first letter, and texts too short
// to hold a key. The short ones must be turned down without reading past their end.
INSTANTIATE_TEST_SUITE_P(
    Table, BridgeForeignMessages,
    ::testing::Values(
        R"({"id":1,"cmd":"plugin:fs|write_text_file","args":{"path":"/tmp/x","data":"x"}})",
        std::string(63, 'k') + R"({"id":1,"cmd":"plugin:fs|write_text_file"})",
        std::string(63, 'k') + "K" + R"({"id":1,"cmd":"plugin:fs|write_text_file"})",
        "j" + std::string(63, 'k') + R"({"id":1,"cmd":"plugin:fs|write_text_file"})",
        std::string(64, 'k').substr(0, 10), std::string()));

// The counterpart to the dropped messages: with the key the same operation does run, so a count of
// 0 in the other tests means something.
TEST_F(BridgeTest, TheCarriersMessagesReachTheServices) {
  EXPECT_EQ(send(R"({"id":1,"cmd":"plugin:fs|write_text_file","args":{}})"),
            std::vector<std::string>{answer(1, 1, "null")});
  EXPECT_EQ(writes_, 1);
}

// Requests on the bridge's path without the key: refused, one line each, nothing run.
struct ForeignRequestCase {
  std::string name;
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;
  // The text expected in the response. The request's own body is the same two bytes in every case.
  std::string body;
};

class BridgeForeignRequests : public BridgeTest,
                              public ::testing::WithParamInterface<ForeignRequestCase> {};

// The status tells this refusal apart: a missing or wrong key gives 403, while a call with the
// right key that the grant refuses gives 400 with the same ACL text.
TEST_P(BridgeForeignRequests, AreRefusedBeforeAnyService) {
  auto response = request_raw({GetParam().method, GetParam().path, GetParam().headers, {1, 2}});
  EXPECT_EQ(response.status, 403);
  EXPECT_EQ(std::string(response.body.begin(), response.body.end()), GetParam().body);
  EXPECT_EQ(writes_, 0);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0],
            "Refused a request on the bridge's path from window main that does not come from its "
            "page");
}

// A std::string, so that the rows can append a query with +.
const std::string kIpc(bridge::kIpcPath);
// Command names arrive percent-encoded and are decoded for the error:
// plugin%3Afs%7Cwrite_text_file is reported as plugin:fs|write_text_file. Upload and download
// parts name no command, so they get a general text. The wrong keys cover one of full length and
// one that is a 63-character prefix of the right key; greet shows that the program's own commands
// need the key too.
INSTANTIATE_TEST_SUITE_P(
    Table, BridgeForeignRequests,
    ::testing::Values(
        ForeignRequestCase{"call_without_key",
                           "POST",
                           kIpc,
                           {{"trelmora-invoke", "plugin%3Afs%7Cwrite_text_file"}},
                           R"("Command plugin:fs|write_text_file not allowed by ACL")"},
        ForeignRequestCase{"call_with_another_key",
                           "POST",
                           kIpc + "?x",
                           {{"trelmora-invoke", "plugin%3Aautostart%7Cenable"},
                            {"trelmora-key", std::string(64, 'j')}},
                           R"("Command plugin:autostart|enable not allowed by ACL")"},
        ForeignRequestCase{"call_with_a_key_prefix",
                           "POST",
                           kIpc,
                           {{"trelmora-invoke", "greet"}, {"trelmora-key", std::string(63, 'k')}},
                           R"("Command greet not allowed by ACL")"},
        ForeignRequestCase{
            "upload_part",
            "POST",
            kIpc,
            {{"trelmora-upload", "u"}, {"trelmora-part", "1/2"}, {"trelmora-length", "4"}},
            R"("not allowed: the request does not come from the page")"},
        ForeignRequestCase{"download_part",
                           "GET",
                           kIpc + "?download=abc&part=1",
                           {},
                           R"("not allowed: the request does not come from the page")"}),
    [](const auto& info) { return info.param.name; });

struct FrameCase {
  std::string url;
  bool may_show;
};

class BridgeFrames : public BridgeTest, public ::testing::WithParamInterface<FrameCase> {};

// A frame may show any document but one of the program's scheme, whatever its host.
TEST_P(BridgeFrames, ShowNoDocumentOfTheProgramsScheme) {
  EXPECT_EQ(view_.handlers.frame_may_show(GetParam().url), GetParam().may_show) << GetParam().url;
}

// The scheme is compared as a whole and without regard to case: APP: counts as app:, while apps:
// and application: are other schemes although they begin alike. app:x shows that no slashes or
// host are needed for a refusal.
INSTANTIATE_TEST_SUITE_P(
    Table, BridgeFrames,
    ::testing::Values(FrameCase{"app://localhost/index.html", false},
                      FrameCase{"app://localhost/", false}, FrameCase{"APP://localhost/", false},
                      FrameCase{"app://elsewhere/index.html", false}, FrameCase{"app:x", false},
                      FrameCase{"http://127.0.0.1:8765/frame.html", true},
                      FrameCase{"https://example.com/embed", true},
                      FrameCase{"data:text/html,<p>x</p>", true}, FrameCase{"about:srcdoc", true},
                      FrameCase{"about:blank", true}, FrameCase{"application://x/", true},
                      FrameCase{"apps://x/", true}));

class BridgeTopFrame : public BridgeTest, public ::testing::WithParamInterface<FrameCase> {};

// The top frame shows the program's page and nothing else; each refusal is one line naming the
// address.
TEST_P(BridgeTopFrame, ShowsOnlyTheProgramsPage) {
  // page_may_show() both decides and logs, so it is called once per test; a second call for a
  // refused address would add a second line.
  const auto& [url, may_show] = GetParam();
  EXPECT_EQ(view_.handlers.page_may_show(url), may_show) << url;
  if (may_show) {
    EXPECT_TRUE(log_.empty());
  } else {
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0],
              "Refused to show " + url + " in window main: it shows only the program's page");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BridgeTopFrame,
                         ::testing::Values(FrameCase{"app://localhost/index.html", true},
                                           FrameCase{"app://localhost/index.html?restored", true},
                                           FrameCase{"app://localhost/", true},
                                           FrameCase{"app://localhost", true},
                                           FrameCase{"app://localhost.evil/", false},
                                           FrameCase{"app://elsewhere/", false},
                                           FrameCase{"http://127.0.0.1:8765/top", false},
                                           FrameCase{"https://localhost/", false},
                                           FrameCase{"about:blank", false},
                                           FrameCase{"data:text/html,<p>x</p>", false},
                                           FrameCase{"file:///etc/passwd", false},
                                           FrameCase{"javascript:alert(1)", false}));

// Keeps a huge address from filling the log. The limit is 256 characters of the address: the 15 of
// "data:text/html," and 241 of the x's, followed by three dots.
TEST_F(BridgeTest, ALongRefusedAddressIsCutInItsLogLine) {
  const std::string url = "data:text/html," + std::string(100000, 'x');
  EXPECT_FALSE(view_.handlers.page_may_show(url));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "Refused to show " + url.substr(0, 256) +
                         "... in window main: it shows only the program's page");
}

// A request without an address gets a sentence of its own, so the line does not end in "for" with
// nothing after it. Repeated requests are not merged.
TEST_F(BridgeTest, EveryNewWindowRequestIsLoggedOnce) {
  view_.handlers.on_new_window("http://127.0.0.1:8765/popup");
  view_.handlers.on_new_window("");
  EXPECT_EQ(log_,
            (std::vector<std::string>{
                "Refused to open a new window for http://127.0.0.1:8765/popup from window main",
                "Refused to open a new window from window main"}));
}

struct RefusalCase {
  std::string name;
  seam::Refusal what;
  // What the refusal was about, such as the types of a drop or an address. It may be empty, and
  // each kind of refusal words that in its own way.
  std::string detail;
  std::string line;
};

class BridgeRefusals : public BridgeTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each of the web view's own refusals is one line naming what was refused.
TEST_P(BridgeRefusals, AreLoggedOnceEach) {
  view_.handlers.on_refused(GetParam().what, GetParam().detail);
  EXPECT_EQ(log_, std::vector<std::string>{GetParam().line});
}

// A drop with no types is logged as "nothing", and the file chooser's line has no place for a
// detail. The 300-character type list is cut to 256 and three dots, the same limit as for
// addresses.
INSTANTIATE_TEST_SUITE_P(
    Table, BridgeRefusals,
    ::testing::Values(
        RefusalCase{"drop", seam::Refusal::Drop, "text/uri-list, _NETSCAPE_URL",
                    "Refused a drop of text/uri-list, _NETSCAPE_URL in window main: the window "
                    "takes no drops"},
        RefusalCase{"drop_of_no_type", seam::Refusal::Drop, "",
                    "Refused a drop of nothing in window main: the window takes no drops"},
        RefusalCase{"drop_of_many_types", seam::Refusal::Drop, std::string(300, 't'),
                    "Refused a drop of " + std::string(256, 't') +
                        "... in window main: the window takes no drops"},
        RefusalCase{"credentials", seam::Refusal::Authentication, "http://127.0.0.1:8765/401",
                    "Refused to ask for credentials for http://127.0.0.1:8765/401 in window main"},
        RefusalCase{"file_chooser", seam::Refusal::FileChooser, "",
                    "Refused to open a file chooser in window main"},
        RefusalCase{"history", seam::Refusal::HistoryMove, "app://localhost/index.html",
                    "Refused to go back or forward to app://localhost/index.html in window main: "
                    "its page stays"},
        RefusalCase{"relay", seam::Refusal::PagePort, "ws://127.0.0.1:61803/",
                    "Refused a frame's connection to ws://127.0.0.1:61803/ in window main: only "
                    "the program's page connects to the relay"}),
    [](const auto& info) { return info.param.name; });

// The policy header keeps the page from being embedded in any frame. The query ?v=1 plays no part
// in finding the asset, and a method the assets do not support gives 405, unlike the 400 on the
// bridge's path.
TEST_F(BridgeTest, ServesThePageOnItsScheme) {
  auto page = request({"GET", "/", {}, {}});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_FALSE(page.body.empty());
  EXPECT_EQ(page.headers["Content-Security-Policy"], "frame-ancestors 'none'");
  auto script = request({"GET", "/_app/immutable/entry/start.js?v=1", {}, {}});
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.content_type, "text/javascript");
  EXPECT_EQ(request({"PUT", "/", {}, {}}).status, 405);
}

// The bridge holds a pointer to assets_, so assigning to that member changes what it serves
// without building a new bridge.
TEST_F(BridgeTest, AnswersAMissWith404) {
  assets::AssetTableData empty{};
  assets::AssetTable none(empty);
  assets_ = none;
  EXPECT_EQ(request({"GET", "/missing.js", {}, {}}).status, 404);
}

// The scheme carries bytes as they are, without base64, so the body includes 0 and 255 to catch
// any handling as text. The command and its arguments travel percent-encoded in headers; the
// arguments decode to {"path":"x"}.
TEST_F(BridgeTest, CarriesRawBytesBothWaysOnTheScheme) {
  seam::SchemeRequest call{"POST", std::string(bridge::kIpcPath), {}, {1, 2, 3, 0, 255}};
  call.headers["trelmora-invoke"] = "plugin%3Afs%7Cread_file";
  call.headers["trelmora-args"] = "%7B%22path%22%3A%22x%22%7D";
  auto response = request(call);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, "application/octet-stream");
  EXPECT_EQ(response.body, (std::vector<std::uint8_t>{1, 2, 3, 0, 255}));
}

TEST_F(BridgeTest, CarriesLargeBodiesBothWaysInParts) {
  // The page's upload: part 0 with the call, the others beside it; the echoing operation answers
  // with the whole body, which comes back as a download in parts.
  const std::size_t total = 3 * bridge::kPartBytes + 5, count = bridge::part_count(total);
  // Rounds up, so only the last part may be shorter. With 1048576-byte parts the total is 3145733
  // and the count 4, which gives three parts of 786434 bytes and a last one of 786431.
  const std::size_t size = (total + count - 1) / count;
  std::vector<std::uint8_t> body(total);
  // The pattern repeats every 253 bytes, which does not divide the part size, so parts joined in
  // the wrong order would not compare equal.
  for (std::size_t i = 0; i < total; ++i) body[i] = static_cast<std::uint8_t>(i % 253);
  auto part_request = [&](std::size_t index) {
    seam::SchemeRequest part{"POST", std::string(bridge::kIpcPath), {}, {}};
    // Set by hand because part 0 goes straight to the handler, past the helper that would add it.
    part.headers[std::string(bridge::kKeyHeader)] = kKey;
    part.headers["trelmora-upload"] = "5f0c-1";
    part.headers["trelmora-part"] = std::to_string(index) + "/" + std::to_string(count);
    part.headers["trelmora-length"] = std::to_string(total);
    part.body.assign(
        body.begin() + static_cast<std::ptrdiff_t>(index * size),
        body.begin() + static_cast<std::ptrdiff_t>(std::min(total, (index + 1) * size)));
    // The call travels on part 0 alone; the other parts are tied to it by the upload id.
    if (index == 0) {
      part.headers["trelmora-invoke"] = "plugin%3Afs%7Cread_file";
      part.headers["trelmora-args"] = "%7B%22path%22%3A%22x%22%7D";
    }
    return part;
  };
  std::optional<seam::SchemeResponse> answer;
  // Not sent through request(), which expects an answer at once: this one stays open until the
  // last part is in.
  view_.handlers.on_scheme_request(part_request(0),
                                   [&](seam::SchemeResponse response) { answer = response; });
  // Sends parts 3, 2 and 1, so the upload is completed out of order. Stopping at 1 also keeps the
  // unsigned index from wrapping below zero. Each part gets its own empty 204, apart from the
  // answer to the call.
  for (std::size_t index = count - 1; index >= 1; --index) {
    settle();
    EXPECT_FALSE(answer.has_value()) << "the call waits for every part";
    EXPECT_EQ(request(part_request(index)).status, 204);
  }
  settle();
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ(answer->status, 200);
  // The answer is itself part 0 of the download, so only parts 1 to 3 are left to fetch, using the
  // id from the Trelmora-Download header.
  EXPECT_EQ(answer->headers["Trelmora-Part"], "0/" + std::to_string(count));
  EXPECT_EQ(answer->headers["Trelmora-Length"], std::to_string(total));

  std::vector<std::uint8_t> joined = answer->body;
  const std::string download = answer->headers["Trelmora-Download"];
  for (std::size_t index = 1; index < count; ++index) {
    auto part = request(
        {"GET",
         std::string(bridge::kIpcPath) + "?download=" + download + "&part=" + std::to_string(index),
         {},
         {}});
    ASSERT_EQ(part.status, 200);
    joined.insert(joined.end(), part.body.begin(), part.body.end());
  }
  EXPECT_TRUE(joined == body);
  // A part is handed out once, so asking again finds nothing. A page that loses a part cannot
  // fetch it a second time.
  auto again =
      request({"GET", std::string(bridge::kIpcPath) + "?download=" + download + "&part=1", {}, {}});
  EXPECT_EQ(again.status, 404);
}

struct IpcCase {
  std::string name;
  std::string method;
  std::map<std::string, std::string> headers;
  int status;
  std::string body;
};

class BridgeIpcRequests : public BridgeTest, public ::testing::WithParamInterface<IpcCase> {};

// request() adds the page key, so the error comes from the call itself and not from the check for
// the page.
TEST_P(BridgeIpcRequests, AnswersBadCallsWithAnError) {
  seam::SchemeRequest call{
      GetParam().method, std::string(bridge::kIpcPath), GetParam().headers, {}};
  auto response = request(call);
  EXPECT_EQ(response.status, GetParam().status);
  EXPECT_EQ(std::string(response.body.begin(), response.body.end()), GetParam().body);
}

// The PUT row names no command either, yet gets the error about the method, so that is checked
// first. A broken escape such as %zz counts as no command. The arguments %7B decode to a lone
// brace, hence the end of input at column 1. The two upload rows show both halves of one rule:
// part 1 may not carry a call, and part 0 must.
INSTANTIATE_TEST_SUITE_P(
    Table, BridgeIpcRequests,
    ::testing::Values(
        IpcCase{"put", "PUT", {}, 400, R"("invalid call: POST expected")"},
        IpcCase{"get_without_a_download", "GET", {}, 404, R"("no such part of a download")"},
        IpcCase{"upload_part_without_length",
                "POST",
                {{"trelmora-upload", "u"}, {"trelmora-part", "1/2"}},
                400,
                R"("invalid call: \"Trelmora-Length\" must be a byte count")"},
        IpcCase{"call_on_a_later_part",
                "POST",
                {{"trelmora-invoke", "greet"},
                 {"trelmora-upload", "u"},
                 {"trelmora-part", "1/2"},
                 {"trelmora-length", "10"}},
                400,
                R"("invalid call: part 0 of an upload carries the call, no other")"},
        IpcCase{"part_0_without_the_call",
                "POST",
                {{"trelmora-upload", "u"}, {"trelmora-part", "0/2"}, {"trelmora-length", "10"}},
                400,
                R"("invalid call: part 0 of an upload carries the call, no other")"},
        IpcCase{"no_command", "POST", {}, 400, R"("invalid call: no command named")"},
        IpcCase{"bad_escape",
                "POST",
                {{"trelmora-invoke", "%zz"}},
                400,
                R"("invalid call: no command named")"},
        IpcCase{
            "args_not_json",
            "POST",
            {{"trelmora-invoke", "greet"}, {"trelmora-args", "%7B"}},
            400,
            R"("invalid call: arguments are not JSON: EOF while parsing an object at line 1 column 1")"},
        IpcCase{"refused",
                "POST",
                {{"trelmora-invoke", "plugin%3Ashell%7Cspawn"}},
                400,
                R"("Command plugin:shell|spawn not allowed by ACL")"},
        IpcCase{
            "program_command_without_args",
            "POST",
            {{"trelmora-invoke", "greet"}},
            400,
            R"("invalid args `name` for command `greet`: command greet missing required key name")"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
