// Turns on the relay's thread, shared by bytes rather than by steps.
//
// Every connection's reads and writes run as handlers on one thread, each waiting its turn behind
// the handlers posted before it. A step of a long message (a read or a write of up to 64 KiB)
// takes as long as many steps of a message sent in small frames, which moves a few KiB a turn; if
// each took one turn, a client sending in small frames would wait a long message's step at every
// one of its own. So a connection that has moved many bytes in one step gives its next step up for
// as many turns as those bytes are worth (`TURN_BYTES` each): handlers waiting on the thread run
// first, and with none waiting the step follows almost at once.
//
// Threads: call it on the connection's strand; `next` runs there.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

namespace trelmora::relay {

// What one turn on the relay's thread is worth: about what a step of a message sent in small
// frames moves.
inline constexpr std::size_t TURN_BYTES = 4 * 1024;

// Runs `next` on `strand` once the handlers waiting there have had `turns` turns, never inline:
// each turn goes once through the strand's queue.
inline void after_turns(boost::asio::any_io_executor strand, std::size_t turns,
                        std::move_only_function<void()> next) {
  boost::asio::post(strand, [strand, turns, next = std::move(next)]() mutable {
    if (turns <= 1) {
      next();
      return;
    }
    after_turns(std::move(strand), turns - 1, std::move(next));
  });
}

// The turns that a step which moved `bytes` takes: one, and one more for every further
// `TURN_BYTES`.
inline std::size_t turns_for(std::size_t bytes) {
  return bytes <= TURN_BYTES ? 1 : (bytes + TURN_BYTES - 1) / TURN_BYTES;
}

}  // namespace trelmora::relay
