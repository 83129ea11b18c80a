// The relay's memory budget.
//
// One budget covers everything that the clients of one server make the relay hold: the frames
// waiting in their queues and the messages they are still sending. Each connection's queue is also
// its account in the budget: what waits for it (as a receiver), and what it has sent that the relay
// still holds (as a sender): the message it is reading and the frames it made that wait in queues.
//
// Costs: a text queued for several clients counts once, from its first queueing until the last
// queue that holds it has written it or let it go, and each place it takes in a queue counts
// `QUEUE_ENTRY_BYTES` more; a message being read counts the room its text takes. A client's charge
// (its sending) is the message it is reading and the texts it made while they wait in any queue:
// its own frames, and the host-list updates that its join or its saves sent. What a client that has
// closed made counts for nobody from then on, until it is written or replaced.
//
// When a charge would take the count past the limit, a client is let go to make room, its queue
// overflowing (closing, with everything it holds and the message it reads let go):
// 1. a receiver that has taken less than `READING_BYTES_PER_SECOND` in the budget's unread time
//    while bytes wait for it, the one with the most bytes waiting first (`CloseReason::Unread`); a
//    host-list update that waits for a lane (`ListLanes`) does not count here: the relay holds it
//    back, not the receiver;
// 2. if there is none, the client whose sending takes the most of the budget
//    (`CloseReason::Sender`); the frames it made that still wait in other queues go with it.
// Then the next, until the charge fits or the charging client, or the receiver the frame was
// meant for, has been let go itself: its frame is then dropped, or its reading refused. A receiver
// that takes at least `READING_BYTES_PER_SECOND` is therefore never let go for what others send it,
// and a sender is never made to wait. The count never passes the limit. A host-list update is never
// dropped for its cause: when the client that caused it goes, it stays, counting for nobody.
//
// Each connection's queue (`message_queue.hpp`) is its account in the budget; the budget chooses
// whom to let go, the queue lets it go.
//
// The budget also holds the lanes in which its queues write host-list updates (`list_lanes.hpp`).
//
// Threads: any. The budget's mutex guards every queue of the budget and the lanes; the actions run
// without it, on the thread that charged.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "relay/closing.hpp"
#include "relay/limits.hpp"
#include "relay/list_lanes.hpp"

namespace trelmora::relay {

// One message for a client: a complete text frame, shared by every queue it was put into.
using Message = std::shared_ptr<const std::string>;

// What each place of a text in a queue costs beside the text: the slot, the room a growing queue
// keeps in reserve and the writer's piece for it.
inline constexpr std::size_t QUEUE_ENTRY_BYTES = 64;

// A receiver that takes at least this many bytes a second counts as reading; bytes that reach its
// socket count, a part of a frame included.
inline constexpr std::size_t READING_BYTES_PER_SECOND = 1000;

class MessageQueue;

class MemoryBudget {
 public:
  using Clock = std::chrono::steady_clock;

  MemoryBudget(std::size_t limit, std::chrono::milliseconds unread_after,
               std::size_t host_list_lanes = RelayLimits{}.host_list_lanes);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  std::size_t limit() const { return limit_; }
  // The bytes a receiver takes between two marks of progress: half of what a reader at
  // `READING_BYTES_PER_SECOND` takes in the unread time, so that such a reader is never unread.
  std::size_t progress_step() const { return progress_step_; }
  std::size_t held() const;  // the bytes counted now
  std::size_t peak() const;  // the most counted at any one time so far

 private:
  friend class MessageQueue;
  struct Text {
    std::size_t holders = 0;         // the queues that hold it
    MessageQueue* origin = nullptr;  // the client that made it, while its queue is open
    bool host_list = false;          // a host-list update: never dropped with its origin
  };
  using Actions = std::vector<std::function<void()>>;

  // The caller holds `mutex_`. Lets clients go until `bytes` more fit; false when `receiver` or
  // `sender` (either may be null) has been let go instead.
  bool make_room(std::size_t bytes, const std::string* text, MessageQueue* receiver,
                 MessageQueue* sender, Actions& actions);
  MessageQueue* choose_locked(Clock::time_point now) const;
  void add(std::size_t bytes);

  mutable std::mutex mutex_;
  const std::size_t limit_;
  const Clock::duration unread_after_;
  const std::size_t progress_step_;
  std::size_t held_ = 0;
  std::size_t peak_ = 0;
  std::unordered_map<const std::string*, Text> texts_;
  std::vector<MessageQueue*> open_queues_;
  ListLanes lanes_;
};

}  // namespace trelmora::relay
