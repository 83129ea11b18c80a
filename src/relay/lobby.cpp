#include "relay/lobby.hpp"

#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace trelmora::relay {

namespace asio = boost::asio;

void Lobby::wait(asio::any_completion_handler<void()> resume) {
  waiting_.push_back(std::move(resume));
  schedule();
}

void Lobby::schedule() {
  if (scheduled_ || waiting_.empty()) return;
  scheduled_ = true;
  asio::post(strand_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->let_some_go();
  });
}

void Lobby::let_some_go() {
  scheduled_ = false;
  // Each step runs here, on the strand, until it next waits; a step may come back for its next
  // turn meanwhile, behind those already waiting.
  for (std::size_t step = 0; step < steps_per_turn_ && !waiting_.empty(); ++step) {
    auto resume = std::move(waiting_.front());
    waiting_.pop_front();
    std::move(resume)();
  }
  schedule();
}

// Not a coroutine itself: the initiation holds the lobby weakly while the task waits.
asio::awaitable<void> lobby_turn(const std::weak_ptr<Lobby>& lobby) {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [lobby](auto handler) {
        if (auto held = lobby.lock()) {
          held->wait(std::move(handler));
        } else {
          asio::post(std::move(handler));
        }
      },
      asio::use_awaitable);
}

}  // namespace trelmora::relay
