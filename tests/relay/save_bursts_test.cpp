// Saves written in bursts, end to end: many hosts send "save-prefs" frames at once through real
// WebSocket clients; every save is answered once and sends its host-list update, and the file
// ends valid with the newest record.
#include <gtest/gtest.h>

#include <map>

#include "common/prefs_texts.hpp"
#include "relay_client.hpp"

namespace trelmora::relay::testing {
namespace {

constexpr int SAVERS = 6;
constexpr int SAVES = 5;  // per saver, sent without waiting for the answers

std::string saver_name(int i) {
  return "S" + std::to_string(i);
}

// The record of save `n` of saver `i`.
std::string version_of(int i, int n) {
  return std::to_string(i) + "." + std::to_string(n);
}

// What one client received from the first save to the last saver's end marker.
struct Seen {
  std::vector<std::string> answers;          // the "prefs-saved" and "error" frames, in order
  int updates = 0;                           // "hosts-update" frames
  std::vector<std::string> update_versions;  // "app_latestVersion" of each update that has prefs
  std::map<int, int> ends;                   // end markers seen, by saver
  // For each answer, the "app_latestVersion" of the first update after it ("" if none came).
  std::vector<std::string> after_answer;
  int frames = 0;           // frames read
  int last_answer_at = -1;  // the place of its last answer among them
  int last_update_at = -1;  // and of its last host-list update
};

class SaveBurstTest : public ::testing::Test {
 protected:
  TempHome home;
  RelayServer server{free_port()};
  std::vector<std::unique_ptr<Client>> clients;  // the observer, then the savers

  // Joins "O" and the savers, and reads the host-list updates until each lists everybody.
  void join_all() {
    clients.push_back(std::make_unique<Client>(server.port()));
    clients.back()->join("O");
    for (int i = 0; i < SAVERS; ++i) {
      clients.push_back(std::make_unique<Client>(server.port()));
      clients.back()->join(saver_name(i));
    }
    for (std::size_t c = 0; c < clients.size(); ++c) {
      for (;;) {
        auto frame = clients[c]->next();
        ASSERT_TRUE(frame) << "join update for client " << c;
        auto value = nlohmann::json::parse(*frame);
        if (value["type"] == "hosts-update" && value["data"]["hostList"].size() == clients.size()) {
          break;
        }
      }
    }
  }

  // Every saver sends its saves, interleaved with the others', then an action to all that marks
  // its end; a connection's frames are handled in order, so it comes after its saves' updates.
  // Each client reads until it has every saver's end marker.
  std::vector<Seen> storm() {
    for (int n = 0; n < SAVES; ++n) {
      for (int i = 0; i < SAVERS; ++i) {
        clients[1 + i]->send(R"({"type":"save-prefs","data":{"prefs":{"app_latestVersion":")" +
                             version_of(i, n) + R"("}}})");
      }
    }
    for (int i = 0; i < SAVERS; ++i) {
      clients[1 + i]->send(R"({"type":"end","to":"ALL","data":)" + std::to_string(i) + "}");
    }
    std::vector<Seen> seen(clients.size());
    for (std::size_t c = 0; c < clients.size(); ++c) {
      while (static_cast<int>(seen[c].ends.size()) < SAVERS) {
        auto frame = clients[c]->next();
        if (!frame) {
          ADD_FAILURE() << "client " << c << " missed frames";
          return seen;
        }
        auto value = nlohmann::json::parse(*frame);
        const std::string type = value["type"];
        const int at = seen[c].frames++;
        if (type == "hosts-update") {
          ++seen[c].updates;
          seen[c].last_update_at = at;
          if (value["data"].contains("prefs")) {
            const std::string version = value["data"]["prefs"]["app_latestVersion"];
            seen[c].update_versions.push_back(version);
            auto& after = seen[c].after_answer;
            // A newer update may have taken the place of one that followed an earlier answer.
            while (after.size() < seen[c].answers.size()) after.push_back(version);
          }
        } else if (type == "action") {
          ++seen[c].ends[value["data"].get<int>()];
        } else {
          seen[c].answers.push_back(*frame);
          seen[c].last_answer_at = at;
        }
      }
    }
    return seen;
  }

  // After the storm, nothing more is on its way: the next frame everyone gets is a last marker.
  void expect_nothing_more() {
    clients[0]->send(R"({"type":"last","to":"ALL","data":"last"})");
    for (auto& client : clients) {
      EXPECT_EQ(client->next(), R"({"data":"last","from":"O","type":"action"})");
    }
  }
};

TEST_F(SaveBurstTest, AStormIsAnsweredOnceEachAndLeavesTheNewestRecordInAValidFile) {
  join_all();
  auto seen = storm();
  ASSERT_EQ(seen.size(), clients.size());
  const std::string saved = R"({"message":"Preferences saved successfully.","type":"prefs-saved"})";
  for (std::size_t c = 0; c < clients.size(); ++c) {
    SCOPED_TRACE("client " + std::to_string(c));
    // One answer for each of its own saves. A host-list update at most for every save: a newer one
    // takes the place of one still waiting. A saver's last answer is followed by an update.
    EXPECT_EQ(seen[c].answers, std::vector<std::string>(c == 0 ? 0 : SAVES, saved));
    EXPECT_GE(seen[c].updates, 1);
    EXPECT_LE(seen[c].updates, SAVERS * SAVES);
    EXPECT_GT(seen[c].last_update_at, seen[c].last_answer_at);
    // The updates follow the saves in the order they came: the record they carry never goes back
    // to an older one of the same saver.
    std::map<int, int> latest;
    for (const std::string& version : seen[c].update_versions) {
      const int saver = std::stoi(version.substr(0, version.find('.')));
      const int n = std::stoi(version.substr(version.find('.') + 1));
      EXPECT_GE(n, latest[saver]) << version;
      latest[saver] = n;
    }
    ASSERT_EQ(seen[c].update_versions.size(), static_cast<std::size_t>(seen[c].updates));
    // The update that follows a saver's answer to its save n is never older than that save: the
    // run of saves it belongs to was written with its newest record, not an earlier one.
    if (c == 0) continue;
    ASSERT_EQ(seen[c].after_answer.size(), static_cast<std::size_t>(SAVES));
    const std::string own = std::to_string(c - 1) + ".";
    for (int n = 0; n < SAVES; ++n) {
      const std::string& version = seen[c].after_answer[n];
      if (version.starts_with(own)) EXPECT_GE(std::stoi(version.substr(own.size())), n) << version;
    }
  }
  // The last update everyone got carries the file as it ends: the last record of one saver,
  // written whole in the file's layout.
  const std::string last = seen[0].update_versions.back();
  EXPECT_TRUE(last.ends_with("." + std::to_string(SAVES - 1))) << last;
  for (const Seen& s : seen) EXPECT_EQ(s.update_versions.back(), last);
  std::string expected(test_support::kDefaultFile);
  expected.replace(expected.find(R"("app_latestVersion": "")"), 23,
                   R"("app_latestVersion": ")" + last + "\"");
  EXPECT_EQ(read_file(home.prefs_file()), expected);
  expect_nothing_more();
}

TEST_F(SaveBurstTest, AFailedWriteAnswersEverySaverWaitingForIt) {
  join_all();
  std::filesystem::remove(home.prefs_file());
  std::filesystem::create_directories(home.prefs_file());  // a folder where the file should be
  auto seen = storm();
  ASSERT_EQ(seen.size(), clients.size());
  for (std::size_t c = 0; c < clients.size(); ++c) {
    SCOPED_TRACE("client " + std::to_string(c));
    ASSERT_EQ(seen[c].answers.size(), c == 0 ? 0u : static_cast<std::size_t>(SAVES));
    for (const std::string& answer : seen[c].answers) {
      auto value = nlohmann::json::parse(answer);
      EXPECT_EQ(value["type"], "error");
      EXPECT_TRUE(value["message"].get<std::string>().starts_with("Failed to save preferences: "))
          << answer;
    }
    // The saves still send their updates, without preferences the file cannot give.
    EXPECT_GE(seen[c].updates, 1);
    EXPECT_GT(seen[c].last_update_at, seen[c].last_answer_at);
    EXPECT_TRUE(seen[c].update_versions.empty());
  }
  EXPECT_TRUE(std::filesystem::is_directory(home.prefs_file()));
  expect_nothing_more();
}

}  // namespace
}  // namespace trelmora::relay::testing
