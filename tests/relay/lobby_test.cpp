// The lobby's turns: the steps of connections that have not joined never hold up by more than one
// turn what else waits on the relay's strand.
#include "relay/lobby.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace trelmora::relay {
namespace {

namespace asio = boost::asio;

struct Tasks {
  asio::io_context io;
  asio::any_io_executor strand = asio::make_strand(io);
  std::vector<std::string> order;  // what ran, in order
};

// A connection's task that waits for `steps` turns, noting each step.
asio::awaitable<void> waiting_task(Tasks& tasks, std::weak_ptr<Lobby> lobby, std::string name,
                                   int steps) {
  for (int step = 0; step < steps; ++step) {
    co_await lobby_turn(lobby);
    tasks.order.push_back(name + std::to_string(step));
  }
}

TEST(LobbyTest, AHandlerQueuedBehindAFloodWaitsForOneTurnOfTheLobby) {
  struct Case {
    std::size_t steps_per_turn;
    int tasks;
    int steps;  // each task's
  };
  for (const Case& c : {Case{1, 5, 1}, Case{3, 20, 1}, Case{3, 20, 4}, Case{8, 2, 3}}) {
    SCOPED_TRACE(testing::Message() << c.steps_per_turn << " a turn, " << c.tasks << " tasks of "
                                    << c.steps << " steps");
    Tasks tasks;
    auto lobby = std::make_shared<Lobby>(tasks.strand, c.steps_per_turn);
    for (int i = 0; i < c.tasks; ++i) {
      asio::co_spawn(tasks.strand, waiting_task(tasks, lobby, "t" + std::to_string(i), c.steps),
                     asio::detached);
    }
    // A joined host's frame, queued once every task waits for its first turn.
    asio::post(tasks.strand,
               [&] { asio::post(tasks.strand, [&] { tasks.order.push_back("frame"); }); });
    tasks.io.run();

    ASSERT_EQ(tasks.order.size(), std::size_t(c.tasks * c.steps) + 1);
    const auto frame_at = std::find(tasks.order.begin(), tasks.order.end(), "frame");
    EXPECT_LE(std::size_t(frame_at - tasks.order.begin()), c.steps_per_turn);
    EXPECT_EQ(lobby->waiting(), 0u);
    // Each task's steps in order, every task served.
    for (int i = 0; i < c.tasks; ++i) {
      int next = 0;
      for (const auto& name : tasks.order) {
        if (name == "t" + std::to_string(i) + std::to_string(next)) ++next;
      }
      EXPECT_EQ(next, c.steps) << "task " << i;
    }
  }
}

TEST(LobbyTest, TasksWaitingWhenTheServerEndsAreFreedAndLaterOnesGoOnAtOnce) {
  Tasks tasks;
  auto lobby = std::make_shared<Lobby>(tasks.strand, 1);
  auto held = std::make_shared<int>(0);  // what a waiting task holds
  std::weak_ptr<int> watched = held;
  asio::co_spawn(
      tasks.strand,
      [](Tasks& tasks, std::weak_ptr<Lobby> lobby,
         std::shared_ptr<int> held) -> asio::awaitable<void> {
        co_await lobby_turn(lobby);
        tasks.order.push_back("resumed");
      }(tasks, lobby, std::move(held)),
      asio::detached);
  tasks.io.run_one();  // the task now waits in the lobby
  EXPECT_EQ(lobby->waiting(), 1u);
  std::weak_ptr<Lobby> gone = lobby;
  lobby.reset();
  EXPECT_TRUE(gone.expired());

  asio::co_spawn(tasks.strand, waiting_task(tasks, gone, "late", 2), asio::detached);
  tasks.io.restart();
  tasks.io.run();
  EXPECT_EQ(tasks.order, (std::vector<std::string>{"late0", "late1"}));
  // The waiting task was unwound through its executor, never resumed.
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace trelmora::relay
