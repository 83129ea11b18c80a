// Turns on the relay's thread for the connections that have not joined.
//
// Every connection's work runs on one strand, each handler in the order it was queued. Thousands of
// connections that open or upgrade at once would each put their steps (reading and answering the
// upgrade request, beginning the join, handling a message sent before the join, ending) ahead of
// the next frame of every joined host, which would then wait for all of them. So a connection
// that has not joined waits in the lobby before each such step: the lobby lets `steps_per_turn`
// waiting steps run, then lets every handler queued on the strand meanwhile run before the next
// few. A joined host's frame waits for at most one turn of the lobby; with nothing else queued,
// the lobby's steps follow one another at once.
//
// The lobby holds the task of each connection waiting in it. Its one owner is the server's
// listener; connections know it weakly (`lobby_turn`), so a server that ends frees the tasks that
// were waiting.
//
// Threads: call on the strand; the waiting task resumes there.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace trelmora::relay {

class Lobby : public std::enable_shared_from_this<Lobby> {
 public:
  Lobby(boost::asio::any_io_executor strand, std::size_t steps_per_turn)
      : strand_(std::move(strand)), steps_per_turn_(steps_per_turn == 0 ? 1 : steps_per_turn) {}

  // Runs `resume` at its turn, never at once.
  void wait(boost::asio::any_completion_handler<void()> resume);

  // Steps waiting for their turn.
  std::size_t waiting() const { return waiting_.size(); }

 private:
  void schedule();
  void let_some_go();

  boost::asio::any_io_executor strand_;
  const std::size_t steps_per_turn_;
  std::deque<boost::asio::any_completion_handler<void()>> waiting_;
  bool scheduled_ = false;  // a turn is queued on the strand
};

// Completes at the caller's turn in `lobby`, or soon when its server has ended; the waiting task
// holds the lobby only weakly. A connection closed meanwhile still waits for its turn, and then
// finds its stream closed.
boost::asio::awaitable<void> lobby_turn(const std::weak_ptr<Lobby>& lobby);

}  // namespace trelmora::relay
