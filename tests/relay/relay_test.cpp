// The relay server end to end: the real start operation on a free port, real WebSocket clients,
// real preference files in a temporary home.
#include <gtest/gtest.h>

#include <chrono>

#include "common/prefs_texts.hpp"
#include "relay_client.hpp"

namespace trelmora::relay::testing {
namespace {

const std::string DEFAULT_FILE(test_support::kDefaultFile);

class RelayTest : public ::testing::Test {
 protected:
  TempHome home;
  RelayServer server{free_port()};

  // A joined client and its identifier, after its "connected" and its own "hosts-update".
  struct Joined {
    std::unique_ptr<Client> client;
    std::string id;
  };
  Joined join(const std::string& name) {
    auto client = std::make_unique<Client>(server.port());
    std::string id = client->join(name);
    EXPECT_TRUE(client->next().has_value());  // the hosts-update of this join
    return {std::move(client), id};
  }
};

std::string join_frame(const std::string& name) {
  nlohmann::json frame = {{"type", "join-trelmora"}, {"data", {{"hostName", name}}}};
  return frame.dump();
}

struct JoinCase {
  std::string frame;
  std::string name;
};
void PrintTo(const JoinCase& c, std::ostream* os) {
  *os << c.frame;
}

class JoinVariantTest : public RelayTest, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(JoinVariantTest, RegistersThenSendsConnectedAndTheHostList) {
  Client client(server.port(), "app://localhost");  // as the page, which alone may be "VESPRA"
  client.send(GetParam().frame);
  auto first = client.next();
  ASSERT_TRUE(first);
  std::string id = nlohmann::json::parse(*first)["data"].value("id", "");
  ASSERT_EQ(id.size(), 13u);
  EXPECT_EQ(*first, connected(GetParam().name, id, false));
  EXPECT_EQ(client.next(), hosts_update({{GetParam().name, id}}));
  // The first update created the preferences file with the defaults.
  EXPECT_EQ(read_file(home.prefs_file()), DEFAULT_FILE);
}

INSTANTIATE_TEST_SUITE_P(
    Joins, JoinVariantTest,
    ::testing::Values(
        JoinCase{R"({"type":"join-trelmora","data":{"hostName":"AEFT-A"}})", "AEFT-A"},
        JoinCase{R"({"type":"join-trelmora","data":{"hostName":""}})", ""},
        JoinCase{R"({"type":"join-trelmora","data":["VESPRA"]})", "VESPRA"},
        JoinCase{R"(["join-trelmora",{"hostName":"VESPRA"}])", "VESPRA"},
        JoinCase{R"({"data":{"hostName":"X","n":1},"to":"B","type":"join-trelmora"})", "X"}));

// The longest names, as the host list writes them: 256 bytes.
TEST_F(RelayTest, NamesOf256BytesAsWrittenJoin) {
  for (const std::string& name :
       {std::string(256, 'L'), std::string(128, '"'), std::string(42, '\x01') + "abcd"}) {
    Client client(server.port());
    client.send(join_frame(name));
    auto connected = nlohmann::json::parse(client.next().value_or("{}"));
    EXPECT_EQ(connected.value("type", ""), "connected");
    EXPECT_EQ(connected["data"].value("hostId", ""), name);
  }
}

class RefusedJoinTest : public RelayTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RefusedJoinTest, AnswersHostNameRequiredAndCloses) {
  Client client(server.port());
  client.send(GetParam());
  EXPECT_EQ(client.next(), R"({"message":"hostName is required","type":"error"})");
  EXPECT_TRUE(client.closed_without_code());
}

INSTANTIATE_TEST_SUITE_P(Joins, RefusedJoinTest,
                         ::testing::Values(R"({"type":"join-trelmora"})",
                                           R"({"type":"join-trelmora","data":null})",
                                           R"({"type":"join-trelmora","data":{"hostName":5}})",
                                           R"({"type":"join-trelmora","data":["a","b"]})",
                                           R"({"type":"join-trelmora","data":"VESPRA"})",
                                           // Names longer than 256 bytes as they are written.
                                           join_frame(std::string(257, 'L')),
                                           join_frame(std::string(129, '\\')),
                                           join_frame(std::string(43, '\x01'))));

TEST_F(RelayTest, BeforeTheJoinOtherFramesAreRefusedAndNoiseIsIgnored) {
  Client client(server.port());
  const std::string refused = R"({"message":"must register first","type":"error"})";
  client.send("not json");
  client.send(R"({"to":"ALL"})");
  client.send("binary", /*binary=*/true);
  client.send(R"({"type":"Join-Trelmora","data":{"hostName":"A"}})");
  client.send(R"({"type":"save-prefs","data":{"prefs":{}}})");
  client.send(R"({"type":"x","to":"ALL"})");
  EXPECT_EQ(client.next(), refused);
  EXPECT_EQ(client.next(), refused);
  EXPECT_EQ(client.next(), refused);
  // The connection may still join afterwards; the refused save wrote nothing.
  std::string id = client.join("A");
  EXPECT_EQ(id.size(), 13u);
  EXPECT_EQ(client.next(), hosts_update({{"A", id}}));
}

TEST_F(RelayTest, ASecondJoinUnderANameTakesTheEntryOver) {
  auto a = join("AEFT-A");
  auto other = join("ILST-B");
  EXPECT_EQ(a.client->next(), hosts_update({{"AEFT-A", a.id}, {"ILST-B", other.id}}));

  Client b(server.port());
  b.send(R"({"type":"join-trelmora","data":{"hostName":"AEFT-A"}})");
  EXPECT_EQ(b.next(), connected("AEFT-A", a.id, true));
  const auto update = hosts_update({{"AEFT-A", a.id}, {"ILST-B", other.id}});
  EXPECT_EQ(b.next(), update);
  EXPECT_EQ(other.client->next(), update);

  // The first connection, which would receive nothing more, is closed; its end removes nothing
  // and sends no update.
  EXPECT_TRUE(a.client->closed_without_code());
  other.client->send(R"({"type":"x","to":"AEFT-A","data":1})");
  EXPECT_EQ(b.next(), R"({"data":1,"from":"ILST-B","type":"action"})");
  b.send(R"({"type":"x","to":"ALL","data":2})");
  EXPECT_EQ(other.client->next(), R"({"data":2,"from":"AEFT-A","type":"action"})");
}

struct RouteCase {
  std::string frame;               // sent by "AEFT-A"
  std::vector<std::string> reach;  // who receives the action, in {"AEFT-A", "ILST-B", "all"}
  std::string data;                // the data the receivers see
};
void PrintTo(const RouteCase& c, std::ostream* os) {
  *os << c.frame;
}

class RouteTest : public RelayTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(RouteTest, DeliversTheActionToItsTargetsOnly) {
  std::map<std::string, Joined> hosts;
  hosts["AEFT-A"] = join("AEFT-A");
  hosts["ILST-B"] = join("ILST-B");
  EXPECT_TRUE(hosts["AEFT-A"].client->next());  // B's join
  hosts["all"] = join("all");
  EXPECT_TRUE(hosts["AEFT-A"].client->next());  // all's join
  EXPECT_TRUE(hosts["ILST-B"].client->next());

  hosts["AEFT-A"].client->send(GetParam().frame);
  // A marker to everyone after the frame, from the same sender (its frames are handled in
  // order): whoever was not addressed sees the marker first.
  hosts["AEFT-A"].client->send(R"({"type":"marker","to":"ALL","data":"end"})");
  const std::string action =
      R"({"data":)" + GetParam().data + R"(,"from":"AEFT-A","type":"action"})";
  const std::string marker = R"({"data":"end","from":"AEFT-A","type":"action"})";
  for (auto& [name, host] : hosts) {
    bool addressed = std::ranges::find(GetParam().reach, name) != GetParam().reach.end();
    if (addressed) {
      EXPECT_EQ(host.client->next(), action) << name;
    }
    EXPECT_EQ(host.client->next(), marker) << name;
  }
}

const std::string WITH_PREFS = R"({"prefs":)" + DEFAULT_PREFS_VALUE + R"(,"version":"1.0.0"})";

INSTANTIATE_TEST_SUITE_P(
    Routes, RouteTest,
    ::testing::Values(
        RouteCase{R"({"type":"x","to":"ALL"})", {"AEFT-A", "ILST-B", "all"}, WITH_PREFS},
        RouteCase{R"({"type":"x","to":"ILST-B","data":null})", {"ILST-B"}, WITH_PREFS},
        RouteCase{R"({"type":"x","to":"AEFT-A","data":1})", {}, "1"},
        RouteCase{R"({"type":"x","to":"nobody","data":1})", {}, "1"},
        RouteCase{R"({"type":"x","data":1})", {}, "1"},
        RouteCase{R"({"type":"x","to":"all","data":"hello"})", {"all"}, R"("hello")"},
        RouteCase{R"({"type":"x","to":"ILST-B","data":[1,2]})", {"ILST-B"}, "[1,2]"},
        RouteCase{R"({"type":"x","to":"ILST-B","data":true})", {"ILST-B"}, "true"},
        RouteCase{R"({"type":"x","to":"ILST-B","data":1.50})", {"ILST-B"}, "1.5"},
        RouteCase{R"({"type":"join-trelmora","to":"ILST-B","data":{"hostName":"Z"}})",
                  {"ILST-B"},
                  R"({"hostName":"Z","prefs":)" + DEFAULT_PREFS_VALUE + R"(,"version":"1.0.0"})"},
        RouteCase{R"({"type":"SAVE-PREFS","to":"ILST-B","data":{"z":1e2,"a":100,"b":1.50,)"
                  R"("func":"OPEN_LINK","version":"9","prefs":5}})",
                  {"ILST-B"},
                  R"({"a":100,"b":1.5,"func":"OPEN_LINK","prefs":)" + DEFAULT_PREFS_VALUE +
                      R"(,"version":"1.0.0","z":100.0})"},
        RouteCase{
            R"(["x",{"s":"\u0001\t/é"},"ALL"])",
            {"AEFT-A", "ILST-B", "all"},
            R"({"prefs":)" + DEFAULT_PREFS_VALUE + R"(,"s":"\u0001\t/é","version":"1.0.0"})"}));

// The data of a routed frame is rewritten, never passed through: these are the bytes receivers
// get for data that a careless rewrite would change.
struct RewriteCase {
  std::string data;      // as sent
  std::string received;  // as received, "{P}" standing for the preferences and the version
};
void PrintTo(const RewriteCase& c, std::ostream* os) {
  *os << c.data.substr(0, 80);
}

class RewriteTest : public RelayTest, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(RewriteTest, ReceiversGetTheDataInItsOneWrittenForm) {
  auto a = join("A");
  a.client->send(R"({"to":"ALL","data":)" + GetParam().data + R"(,"type":"x"})");
  std::string expected = GetParam().received;
  if (auto at = expected.find("{P}"); at != std::string::npos) {
    expected.replace(at, 3, R"("prefs":)" + DEFAULT_PREFS_VALUE + R"(,"version":"1.0.0")");
  }
  EXPECT_EQ(a.client->next(), R"({"data":)" + expected + R"(,"from":"A","type":"action"})");
}

std::string nested_arrays(int levels, const std::string& inside) {
  return std::string(levels, '[') + inside + std::string(levels, ']');
}

INSTANTIATE_TEST_SUITE_P(
    Routes, RewriteTest,
    ::testing::Values(
        // Keys in byte order at every level, escaped keys by the bytes they stand for, the last
        // of a repeated key, "prefs" and "version" set in their places.
        RewriteCase{R"({"z":{"b":[3,{"y":1,"x":2}],"a":null},"\u00e9":"é","A":true,"a":false,)"
                    R"("_":[],"k":1,"k":2,"\u006b":3,"\n":"nl","\u0000":0,"\"":1,"\\":2})",
                    R"({"\u0000":0,"\n":"nl","\"":1,"A":true,"\\":2,"_":[],"a":false,"k":3,{P},)"
                    R"("z":{"a":null,"b":[3,{"x":2,"y":1}]},"é":"é"})"},
        RewriteCase{
            R"({"version":{"x":1},"prefs":[1],"w":3,"pz":2,"aa":1,"prefs":2})",
            R"({"aa":1,"prefs":)" + DEFAULT_PREFS_VALUE + R"(,"pz":2,"version":"1.0.0","w":3})"},
        RewriteCase{"{}", "{{P}}"},
        RewriteCase{R"( { "b" : [ 1 , 2 ] ,)"
                    "\n\t\r"
                    R"( "a" : { } } )",
                    R"({"a":{},"b":[1,2],{P}})"},
        // Numbers: integers exact to 64 bits, every other number as the shortest double.
        RewriteCase{"[0,-0,0.0,-0.0,1.0,1.50,100,1e2,1E+2,1e-2,12345678901234567890,"
                    "18446744073709551616,-9223372036854775808,-9223372036854775809,1e16,1e15,"
                    "123456789.123456789,5e-324,1.7976931348623157e308,1e-400,-1e-400,0.1,2.5e-5,"
                    "0.00001,0.000001,1.5e-7,4.35,-12.5e3]",
                    "[0,-0.0,0.0,-0.0,1.0,1.5,100,100.0,100.0,0.01,12345678901234567890,"
                    "1.8446744073709552e19,-9223372036854775808,-9.223372036854776e18,1e16,"
                    "1000000000000000.0,123456789.12345679,5e-324,1.7976931348623157e308,0.0,-0.0,"
                    "0.1,0.000025,0.00001,1e-6,1.5e-7,4.35,-12500.0]"},
        // Strings: only the quotation mark, the backslash and controls escaped; the rest in
        // UTF-8, the solidus, DEL, U+2028 and astral characters included.
        RewriteCase{R"(["\"\\\/\b\f\n\r\t","\u0000\u001f\u007f\u0080\u00ff","\ud83d\ude00",)"
                    R"("日本語","a\u2028b","\u00E9e\u0301",""])",
                    "[\"\\\"\\\\/\\b\\f\\n\\r\\t\",\"\\u0000\\u001f\x7f\xc2\x80\xc3\xbf\","
                    "\"\xf0\x9f\x98\x80\",\"日本語\",\"a\xe2\x80\xa8"
                    "b\",\"\xc3\xa9"
                    "e\xcc\x81\",\"\"]"},
        RewriteCase{nested_arrays(125, R"({"b":1,"a":2})"), nested_arrays(125, R"({"a":2,"b":1})")},
        RewriteCase{R"("text")", R"("text")"}, RewriteCase{"[]", "[]"},
        RewriteCase{"false", "false"}));

TEST_F(RelayTest, RoutedActionsCarryThePreferencesAsTheFileHoldsThem) {
  auto a = join("A");
  write_file(home.prefs_file(), R"({"imageExport_scale":3,"buttonHide":["x"],"betaIcons":true})");
  a.client->send(R"({"type":"x","to":"ALL","data":{}})");
  std::string prefs = DEFAULT_PREFS_VALUE;
  prefs.replace(prefs.find(R"("buttonHide":[])"), 15, R"("buttonHide":["x"])");
  prefs.replace(prefs.find(R"("imageExport_scale":2.0)"), 23, R"("imageExport_scale":3.0)");
  EXPECT_EQ(a.client->next(),
            R"({"data":{"prefs":)" + prefs + R"(,"version":"1.0.0"},"from":"A","type":"action"})");
}

TEST_F(RelayTest, UnreadablePreferencesLeaveThemOutButDeliverTheFrame) {
  auto a = join("A");
  write_file(home.prefs_file(), "{broken");
  a.client->send(R"({"type":"x","to":"ALL","data":{"prefs":"mine"}})");
  EXPECT_EQ(a.client->next(), R"({"data":{"version":"1.0.0"},"from":"A","type":"action"})");
  a.client->send(R"({"type":"save-prefs"})");
  EXPECT_EQ(a.client->next(), R"({"data":{"hostList":[{"hostName":"A","id":")" + a.id +
                                  R"("}],"version":"1.0.0"},"type":"hosts-update"})");
  EXPECT_EQ(read_file(home.prefs_file()), "{broken");
}

struct SaveCase {
  std::string data;                   // the "data" of the save-prefs frame, or "" for none
  std::optional<std::string> answer;  // the answer to the sender
  bool file_written;
  std::string prefs_value;  // the preferences the following hosts-update carries
};
void PrintTo(const SaveCase& c, std::ostream* os) {
  *os << (c.data.empty() ? "no data" : c.data);
}

class SavePrefsTest : public RelayTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SavePrefsTest, WritesAnswersAndAlwaysSendsTheHostList) {
  const std::string earlier = DEFAULT_FILE;
  auto other = join("B");
  auto a = join("A");
  EXPECT_TRUE(other.client->next());  // A's join
  std::string prefs_before = *read_file(home.prefs_file());
  a.client->send(GetParam().data.empty()
                     ? R"({"type":"save-prefs","to":"B"})"
                     : R"({"type":"save-prefs","to":"B","data":)" + GetParam().data + "}");
  if (GetParam().answer) {
    EXPECT_EQ(a.client->next(), *GetParam().answer);
  }
  const auto update = hosts_update({{"B", other.id}, {"A", a.id}}, GetParam().prefs_value);
  EXPECT_EQ(a.client->next(), update);
  EXPECT_EQ(other.client->next(), update);
  if (!GetParam().file_written) {
    EXPECT_EQ(read_file(home.prefs_file()), prefs_before);
  }
}

const std::string SAVED = R"({"message":"Preferences saved successfully.","type":"prefs-saved"})";
std::string with_launch_in_bg() {
  std::string prefs = DEFAULT_PREFS_VALUE;
  prefs.replace(prefs.find(R"("app_launchInBg":false)"), 22, R"("app_launchInBg":true)");
  return prefs;
}

INSTANTIATE_TEST_SUITE_P(
    Saves, SavePrefsTest,
    ::testing::Values(
        SaveCase{"", std::nullopt, false, DEFAULT_PREFS_VALUE},
        SaveCase{R"({"prefs":{}})", SAVED, true, DEFAULT_PREFS_VALUE},
        SaveCase{R"({"prefs":{"app_launchInBg":true,"betaIcons":1}})", SAVED, true,
                 with_launch_in_bg()},
        SaveCase{R"({"prefs":[false,true,"MERGE",true,false,false,true,false,true,true,true]})",
                 SAVED, true, with_launch_in_bg()},
        SaveCase{R"({"other":1})", std::nullopt, false, DEFAULT_PREFS_VALUE},
        SaveCase{R"({"prefs":"text"})", std::nullopt, false, DEFAULT_PREFS_VALUE},
        SaveCase{R"({"prefs":null})", std::nullopt, false, DEFAULT_PREFS_VALUE},
        SaveCase{R"({"prefs":{"app_launchInBg":1}})", std::nullopt, false, DEFAULT_PREFS_VALUE},
        SaveCase{R"([{"prefs":{}}])", std::nullopt, false, DEFAULT_PREFS_VALUE}));

TEST_F(RelayTest, SavedPreferencesReplaceTheWholeFile) {
  auto a = join("A");
  write_file(home.prefs_file(), R"({"hyperButton":"SPLIT","ps_losslessColors":true})");
  a.client->send(
      R"({"type":"save-prefs","data":{"prefs":{"app_launchInBg":true,"betaIcons":[1]}}})");
  EXPECT_EQ(a.client->next(), SAVED);
  std::string expected = DEFAULT_FILE;
  expected.replace(expected.find("\"app_launchInBg\": false"), 23, "\"app_launchInBg\": true");
  EXPECT_EQ(read_file(home.prefs_file()), expected);
}

TEST_F(RelayTest, AFailedWriteIsAnsweredWithTheErrorAndTheUpdateFollows) {
  auto a = join("A");
  std::filesystem::remove(home.prefs_file());
  std::filesystem::create_directories(home.prefs_file());  // a folder where the file should be
  a.client->send(R"({"type":"save-prefs","data":{"prefs":{}}})");
  auto answer = a.client->next();
  ASSERT_TRUE(answer);
  auto value = nlohmann::json::parse(*answer);
  EXPECT_EQ(value["type"], "error");
  EXPECT_TRUE(value["message"].get<std::string>().starts_with("Failed to save preferences: "))
      << *answer;
  EXPECT_EQ(a.client->next(), R"({"data":{"hostList":[{"hostName":"A","id":")" + a.id +
                                  R"("}],"version":"1.0.0"},"type":"hosts-update"})");
}

TEST_F(RelayTest, SavesFromTwoConnectionsAreAnsweredToTheirOwnSenders) {
  auto a = join("A");
  auto b = join("B");
  EXPECT_TRUE(a.client->next());
  a.client->send(R"({"type":"save-prefs","data":{"prefs":{}}})");
  EXPECT_EQ(a.client->next(), SAVED);
  const auto update = hosts_update({{"A", a.id}, {"B", b.id}});
  EXPECT_EQ(a.client->next(), update);
  EXPECT_EQ(b.client->next(), update);
  b.client->send(R"({"type":"save-prefs","data":{"prefs":{}}})");
  EXPECT_EQ(b.client->next(), SAVED);
  EXPECT_EQ(b.client->next(), update);
  EXPECT_EQ(a.client->next(), update);
}

TEST_F(RelayTest, EveryDisconnectionSendsTheHostListToTheOthers) {
  auto a = join("A");
  auto b = join("B");
  auto c = join("C");
  EXPECT_TRUE(a.client->next());
  EXPECT_TRUE(a.client->next());
  EXPECT_TRUE(b.client->next());
  b.client->close();  // orderly close
  EXPECT_EQ(a.client->next(), hosts_update({{"A", a.id}, {"C", c.id}}));
  EXPECT_EQ(c.client->next(), hosts_update({{"A", a.id}, {"C", c.id}}));
  beast::get_lowest_layer(c.client->stream()).close();  // the socket just goes away
  EXPECT_EQ(a.client->next(), hosts_update({{"A", a.id}}));
}

TEST_F(RelayTest, AfterTheJoinNoiseIsIgnoredAndPingsAreAnswered) {
  auto a = join("A");
  a.client->send("not json");
  a.client->send(R"({"to":"ALL"})");
  a.client->send("\x01\x02", /*binary=*/true);
  EXPECT_TRUE(a.client->ping_answered());
  a.client->send(R"({"type":"x","to":"ALL","data":2})");
  std::optional<std::string> next;
  do next = a.client->next();
  while (next && *next == R"({"data":"probe-ping","from":"A","type":"action"})");
  EXPECT_EQ(next, R"({"data":2,"from":"A","type":"action"})");
}

TEST_F(RelayTest, ASecondStartFailsToBindAndTheFirstKeepsServing) {
  auto a = join("A");
  server.start();  // the page reloaded: start_server again on the same port
  auto b = join("B");
  EXPECT_EQ(a.client->next(), hosts_update({{"A", a.id}, {"B", b.id}}));
}

TEST_F(RelayTest, ClientThatNeverJoinsIsClosedAfterTheJoinLimit) {
  Client client(server.port());
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.closed_without_code());
  // The limit counts from the handshake, not a moment after it.
  EXPECT_GE(std::chrono::steady_clock::now() - started, server.limits().join_timeout - 50ms);
}

TEST_F(RelayTest, FramesBeforeTheJoinDoNotExtendTheJoinLimit) {
  Client client(server.port());
  auto started = std::chrono::steady_clock::now();
  client.send(R"({"type":"x","to":"ALL"})");
  EXPECT_EQ(client.next(), R"({"message":"must register first","type":"error"})");
  EXPECT_TRUE(client.closed_without_code());
  EXPECT_GE(std::chrono::steady_clock::now() - started, server.limits().join_timeout - 50ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, server.limits().join_timeout + 1500ms);
}

// Host-list updates are begun in a few lanes shared by all receivers. A client that has stopped
// reading, whose update does not fit in its socket, gives its lane back: the others still get
// theirs.
TEST(HostListLanesTest, AClientThatDoesNotReadHoldsNoLaneFromTheOthers) {
  TempHome home;
  RelayLimits limits = test_limits();
  limits.host_list_lanes = 1;
  // One name longer than what the sockets of a client that does not read take in.
  const std::string long_name(std::size_t{8} * 1024 * 1024, 'N');
  limits.host_name_bytes = long_name.size();
  limits.join_message_bytes = long_name.size() + 1024;
  // Reading and checking a join of 8 MiB takes a while on a loaded machine.
  limits.join_timeout = 60s;
  RelayServer server(free_port(), limits);
  auto hosts_in = [](const std::optional<std::string>& update) {
    std::size_t count = 0;
    for (std::size_t at = 0; update && (at = update->find("\"hostName\"", at)) != std::string::npos;
         ++at) {
      ++count;
    }
    return count;
  };

  Client big(server.port());
  big.join(long_name);
  EXPECT_EQ(hosts_in(big.next(30s)), 1u);

  Client silent(server.port());  // reads nothing after its "connected"
  silent.join("SILENT");
  EXPECT_EQ(hosts_in(big.next(30s)), 2u);

  Client late(server.port());
  late.join("LATE");
  EXPECT_EQ(hosts_in(late.next(30s)), 3u);
  // The first client ends with the newest list too.
  std::optional<std::string> update;
  do update = big.next(30s);
  while (update && hosts_in(update) < 3);
  EXPECT_EQ(hosts_in(update), 3u);
}

// A host that has left counts as gone once its connection has sent its Close, not only after the
// pause that follows: a join that finds the host list full of such hosts is let in. (Host-list
// updates that wait for a lane are never written to a host that has left, so no failed write
// tells the relay it has gone.)
TEST(HostListFullTest, AHostThatHasLeftDoesNotKeepANewcomerOut) {
  TempHome home;
  RelayLimits limits = test_limits();
  limits.max_hosts = 2;
  limits.close_pause = 60s;  // the entry of the host that left is removed only after this
  RelayServer server(free_port(), limits);
  Client a(server.port());
  const std::string a_id = a.join("A");
  Client b(server.port());
  b.join("B");
  b.close();  // returns once the relay's Close has come

  // The relay may still be finishing the Close when the first try is made: try again, well
  // within the pause.
  std::unique_ptr<Client> c;
  std::optional<std::string> connected;
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       !connected && std::chrono::steady_clock::now() < deadline;) {
    c = std::make_unique<Client>(server.port());
    c->send(join_frame("C"));
    connected = c->next();  // none: refused, the list full
  }
  ASSERT_TRUE(connected.has_value());
  const std::string c_id = nlohmann::json::parse(*connected)["data"].value("id", "");
  EXPECT_EQ(c->next(), hosts_update({{"A", a_id}, {"C", c_id}}));
}

}  // namespace
}  // namespace trelmora::relay::testing
