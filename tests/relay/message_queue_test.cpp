// The relay's memory budget: what it counts, and which client it lets go when a charge does not
// fit. The queues here have no connection: the test charges them as the relay would and reads the
// count after every step.
#include "relay/message_queue.hpp"
#include "relay/budget.hpp"
#include "relay/limits.hpp"
#include "relay/reading.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trelmora::relay {
namespace {

using namespace std::chrono_literals;

Message text_of(std::size_t size) {
  return std::make_shared<const std::string>(size, 'x');
}

// Clients of one budget by name, each with its queue, and the reason each overflowed.
struct Clients {
  Clients(std::size_t limit, std::chrono::milliseconds unread_after, std::size_t lanes = 4)
      : budget(std::make_shared<MemoryBudget>(limit, unread_after, lanes)) {}

  MessageQueue& operator[](const std::string& name) {
    auto& queue = queues[name];
    if (!queue) {
      queue = make_message_queue(budget);
      queue->on_overflow([this, name](CloseReason reason) { overflowed[name] = reason; });
    }
    return *queue;
  }
  void check_bound() const { EXPECT_LE(budget->held(), budget->limit()); }

  std::shared_ptr<MemoryBudget> budget;
  std::map<std::string, std::shared_ptr<MessageQueue>> queues;
  std::map<std::string, CloseReason> overflowed;
};

TEST(MemoryBudgetTest, ATextCountsOnceAndEachPlaceInAQueueCountsAnEntry) {
  Clients clients(1 << 20, 1h);
  Message text = text_of(1000);
  for (const char* name : {"A", "B", "C"}) clients[name].push(text, &clients["S"]);
  EXPECT_EQ(clients.budget->held(), 1000 + 3 * QUEUE_ENTRY_BYTES);
  std::vector<Message> taken;
  clients["A"].take(taken, 10);
  clients["A"].written();
  EXPECT_EQ(clients.budget->held(), 1000 + 2 * QUEUE_ENTRY_BYTES);
  clients["B"].close();
  clients["C"].close();
  EXPECT_EQ(clients.budget->held(), 0u);
}

TEST(MemoryBudgetTest, ManyTinyFramesToManyReceiversReachTheBoundThroughTheirEntries) {
  // 200 receivers that never read, one sender of tiny frames to all of them.
  Clients clients(64 * 1024, 0ms);
  for (int i = 0; i < 200; ++i) clients["R" + std::to_string(i)];
  for (int frame = 0; frame < 50; ++frame) {
    Message text = text_of(10);
    for (int i = 0; i < 200; ++i) clients["R" + std::to_string(i)].push(text, &clients["S"]);
    clients.check_bound();
  }
  EXPECT_GT(clients.overflowed.size(), 0u);
  EXPECT_FALSE(clients.overflowed.contains("S"));
  for (const auto& [name, reason] : clients.overflowed)
    EXPECT_EQ(reason, CloseReason::Unread) << name;
  EXPECT_LE(clients.budget->peak(), clients.budget->limit());
}

struct Step {
  std::string client;
  enum class Kind { Push, Read, Progress } kind;
  std::size_t bytes;
  std::string from;  // of a push: the sender ("" for the relay)
};
struct ChoiceCase {
  std::string name;
  std::chrono::milliseconds unread_after;  // 0: every receiver with bytes waiting is unread
  std::vector<Step> steps;
  std::map<std::string, CloseReason> overflowed;  // at the end
};
void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.name;
}

class ChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoiceTest, TheRightClientIsLetGoAndTheCountStaysWithinTheBound) {
  Clients clients(10000, GetParam().unread_after);
  for (const Step& step : GetParam().steps) {
    MessageQueue& queue = clients[step.client];
    switch (step.kind) {
      case Step::Kind::Push:
        queue.push(text_of(step.bytes), step.from.empty() ? nullptr : &clients[step.from]);
        break;
      case Step::Kind::Read:
        queue.hold_reading(step.bytes);
        break;
      case Step::Kind::Progress:
        queue.progressed(step.bytes);
        break;
    }
    clients.check_bound();
  }
  EXPECT_EQ(clients.overflowed, GetParam().overflowed);
}

using K = Step::Kind;
INSTANTIATE_TEST_SUITE_P(
    Budget, ChoiceTest,
    ::testing::Values(
        // Half-sent messages: the largest sender goes, the others keep what they read.
        ChoiceCase{"half-sent",
                   1h,
                   {{"A", K::Read, 3000, ""}, {"B", K::Read, 5000, ""}, {"C", K::Read, 3000, ""}},
                   {{"B", CloseReason::Sender}}},
        // A receiver that keeps reading is never let go for what another sends it: the sender is.
        ChoiceCase{"slow reader",
                   1h,
                   {{"R", K::Push, 4000, "S"},
                    {"R", K::Progress, 4000, ""},
                    {"R", K::Push, 4000, "S"},
                    {"R", K::Push, 4000, "S"}},
                   {{"S", CloseReason::Sender}}},
        // One that has read nothing while bytes wait for it goes first, the fullest of them.
        ChoiceCase{"unread first",
                   0ms,
                   {{"R1", K::Push, 2000, "S"},
                    {"R2", K::Push, 3000, "S"},
                    {"B", K::Read, 4000, ""},
                    {"R3", K::Push, 2000, "S"}},
                   {{"R2", CloseReason::Unread}}},
        // The sender's frames go with it: afterwards the others' frames fit again.
        ChoiceCase{"sender's frames go with it",
                   1h,
                   {{"R", K::Push, 6000, "S"},
                    {"R", K::Push, 5000, "S"},
                    {"R", K::Push, 5000, "T"},
                    {"R", K::Push, 4000, "T"}},
                   {{"S", CloseReason::Sender}}},
        // A message larger than the whole budget: only its sender goes.
        ChoiceCase{"larger than the budget",
                   0ms,
                   {{"R", K::Push, 100, ""}, {"A", K::Read, 20000, ""}},
                   {{"R", CloseReason::Unread}, {"A", CloseReason::Sender}}}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// Host-list updates in one receiver's queue: what the receiver gets, in order, when it takes
// everything after the steps. Each step: "+x" a frame x of another client, "Jx" a frame x of the
// client whose join sent the lists, "!x" the relay's answer x to the receiver's own frame, "Lx" the
// host list x, "take" the receiver takes what waits (to write it), "written" reports it written.
struct HostListCase {
  std::string name;
  std::vector<std::string> steps;
  std::vector<std::string> received;  // every text taken, in order, the steps' takes included
};
void PrintTo(const HostListCase& c, std::ostream* os) {
  *os << c.name;
}

class HostListTest : public ::testing::TestWithParam<HostListCase> {};

TEST_P(HostListTest, ANewerListTakesThePlaceOfOneStillWaiting) {
  Clients clients(1 << 20, 1h);
  MessageQueue& receiver = clients["R"];
  std::vector<Message> taken;
  std::size_t written = 0;  // of `taken`, those reported written
  for (const std::string& step : GetParam().steps) {
    if (step == "take") {
      receiver.take(taken, 100);
    } else if (step == "written") {
      receiver.written();
      written = taken.size();
    } else {
      auto text = std::make_shared<const std::string>(step.substr(1));
      if (step[0] == 'L') {
        receiver.push_host_list(text, &clients["J"]);
      } else if (step[0] == 'J') {
        receiver.push(text, &clients["J"]);
      } else if (step[0] == '!') {
        receiver.push_answer(text);
      } else {
        receiver.push(text, &clients["S"]);
      }
    }
  }
  receiver.take(taken, 100);
  std::vector<std::string> received;
  for (const Message& text : taken) received.push_back(*text);
  EXPECT_EQ(received, GetParam().received);
  // What was replaced no longer counts: only what was taken does, until it is written.
  std::size_t held = 0;
  for (std::size_t i = written; i < taken.size(); ++i) held += taken[i]->size() + QUEUE_ENTRY_BYTES;
  EXPECT_EQ(clients.budget->held(), held);
  receiver.written();
  EXPECT_EQ(clients.budget->held(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Queue, HostListTest,
    ::testing::Values(
        HostListCase{"a list goes after the frames that wait", {"+a", "L1", "+b"}, {"a", "b", "1"}},
        HostListCase{
            "a frame of the list's cause goes after it", {"+a", "L1", "Jb"}, {"a", "1", "b"}},
        HostListCase{"the newer goes at the end", {"L1", "+a", "L2", "+b", "L3"}, {"a", "b", "3"}},
        HostListCase{"one being written stays", {"L1", "take", "+a", "L2"}, {"1", "a", "2"}},
        HostListCase{
            "written, then a newer", {"L1", "take", "written", "+a", "L2"}, {"1", "a", "2"}},
        HostListCase{"the saver's answer is followed by a list no older than its save",
                     {"L1", "+saved", "L2", "+x", "L3"},
                     {"saved", "x", "3"}},
        HostListCase{"an answer takes the waiting list before it",
                     {"L1", "!saved", "take", "L2"},
                     {"1", "saved", "2"}},
        HostListCase{"a list put before an answer is still replaced by a newer one",
                     {"L1", "!saved", "L2", "+x"},
                     {"saved", "x", "2"}}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(MemoryBudgetTest, HostListsCountForTheirCauseAndStayWhenItGoes) {
  // 100 receivers that never read; a saver whose saves each send them a host list of 300 bytes.
  Clients clients(16 * 1024, 1h);
  for (int i = 0; i < 100; ++i) clients["R" + std::to_string(i)];
  MessageQueue& saver = clients["SAVER"];
  for (int save = 0; save < 20; ++save) {
    auto list = std::make_shared<const std::string>(300, static_cast<char>('a' + save));
    for (int i = 0; i < 100; ++i) clients["R" + std::to_string(i)].push_host_list(list, &saver);
    clients.check_bound();
  }
  // One list waits in each queue, whatever the number of saves: the charge of one list.
  EXPECT_EQ(clients.budget->held(), 300 + 100 * QUEUE_ENTRY_BYTES);
  EXPECT_TRUE(clients.overflowed.empty());
  // The saver's charge is the largest when room is needed: it goes, and its lists stay, as does a
  // list its last save sent after it went.
  MessageQueue& big = clients["BIG"];
  EXPECT_TRUE(big.hold_reading(5000));
  EXPECT_FALSE(big.hold_reading(10000));
  EXPECT_EQ(clients.overflowed, (std::map<std::string, CloseReason>{{"SAVER", CloseReason::Sender},
                                                                    {"BIG", CloseReason::Sender}}));
  auto last = std::make_shared<const std::string>(300, 'z');
  for (int i = 0; i < 100; ++i) clients["R" + std::to_string(i)].push_host_list(last, &saver);
  EXPECT_EQ(clients.budget->held(), 300 + 100 * QUEUE_ENTRY_BYTES);
  for (int i = 0; i < 100; ++i) {
    std::vector<Message> taken;
    clients["R" + std::to_string(i)].take(taken, 10);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(*taken[0], *last);
    clients["R" + std::to_string(i)].written();  // its lane goes to the next
  }
}

TEST(MemoryBudgetTest, AMessageOfTheLargestSizeIsParsedBesideOthersWithTheProductsLimits) {
  // The budget and the message limit as the product has them; nobody is unread meanwhile.
  const RelayLimits limits;
  Clients clients(limits.budget_bytes, 1h);
  // Frames wait for readers, and another client is reading a message of its own.
  Message waiting = text_of(std::size_t{1} << 20);
  for (const char* name : {"A", "B", "C"}) clients[name].push(waiting, &clients["OTHER"]);
  ASSERT_TRUE(clients["OTHER"].hold_reading(std::size_t{16} << 20));
  // A message at the limit, its text just as long, is parsed: its sender is not let go.
  EXPECT_TRUE(
      clients["LARGE"].hold_reading(parsing_bytes(limits.message_bytes, limits.message_bytes)));
  EXPECT_TRUE(clients.overflowed.empty());
  clients.check_bound();
}

// Host lists are begun in the budget's lanes: a receiver whose list finds none free waits in turn,
// its other frames never wait, and a lane goes to the next receiver when its list is written, when
// its receiver falls behind reading it, or when its receiver goes.
TEST(ListLanesTest, ListsWaitForALaneInTurnAndOtherFramesNever) {
  Clients clients(1 << 20, 1h, /*lanes=*/1);
  std::map<std::string, int> woken;
  for (const char* name : {"A", "B", "C", "D"}) {
    clients[name].on_ready([&woken, name] { ++woken[name]; });
  }
  auto take = [&](const std::string& name) {
    std::vector<Message> taken;
    EXPECT_TRUE(clients[name].take(taken, 100));
    std::string texts;
    for (const Message& text : taken) texts += *text;
    return texts;
  };
  for (const char* name : {"A", "B", "C", "D"}) EXPECT_EQ(take(name), "");  // idle, waiting
  auto list = std::make_shared<const std::string>("L");
  for (const char* name : {"A", "B", "C", "D"}) clients[name].push_host_list(list, nullptr);
  EXPECT_EQ(woken, (std::map<std::string, int>{{"A", 1}}));  // only A has the lane
  EXPECT_EQ(take("A"), "L");
  EXPECT_EQ(take("B"), "");
  clients["B"].push(std::make_shared<const std::string>("x"), &clients["A"]);
  EXPECT_EQ(woken["B"], 1);
  EXPECT_EQ(take("B"), "x");  // its frame does not wait for the lane
  clients["A"].written();     // B writes a batch (its client may not read): the lane goes to C
  EXPECT_EQ(woken, (std::map<std::string, int>{{"A", 1}, {"B", 1}, {"C", 1}}));
  EXPECT_EQ(take("C"), "L");
  clients["B"].written();
  EXPECT_EQ(take("B"), "");  // B asks again, after D
  clients["C"].behind();     // C reads slowly: D has the lane while C's list is still written
  EXPECT_EQ(woken["D"], 1);
  EXPECT_EQ(take("D"), "L");
  clients["D"].close();  // D goes while it writes: B has the lane
  EXPECT_EQ(woken["B"], 2);
  EXPECT_EQ(take("B"), "L");
  clients["B"].written();
  clients["C"].written();
  EXPECT_EQ(clients.budget->held(), 0u);
}

// A receiver whose list waits for a lane has nothing to read yet: it is not the one let go for
// not reading, however long the list has waited.
TEST(ListLanesTest, AListWaitingForALaneDoesNotMakeItsReceiverUnread) {
  Clients clients(4000, 0ms, /*lanes=*/1);
  auto list = std::make_shared<const std::string>(1500, 'L');
  clients["A"].push_host_list(list, nullptr);
  clients["B"].push_host_list(list, nullptr);
  std::vector<Message> taken;
  clients["A"].take(taken, 100);
  ASSERT_EQ(taken.size(), 1u);  // A writes its list; B's waits for the lane
  clients["B"].take(taken, 100);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_FALSE(clients["S"].hold_reading(3000));  // more than fits: the unread one goes
  EXPECT_EQ(clients.overflowed, (std::map<std::string, CloseReason>{{"A", CloseReason::Unread},
                                                                    {"S", CloseReason::Sender}}));
}

}  // namespace
}  // namespace trelmora::relay
