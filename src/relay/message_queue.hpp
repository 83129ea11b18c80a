// The outgoing queue of each connection, which is also its account in the relay's memory budget
// (`budget.hpp`).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "relay/budget.hpp"

namespace trelmora::relay {

// The outgoing queue of one connection: first in, first out, within its budget, with one exception:
// the host-list update. The newest update waits in a place of its own, after every other frame that
// waits: a new one takes the place of an older one still waiting (not yet taken to be written),
// and it is taken only when nothing else waits and the queue has one of the budget's lanes
// (`ListLanes`), which it keeps until the update is written or the client falls behind reading it
// (`behind`). So an update never holds up the frames queued after it, and a receiver always ends
// with the newest update. Two kinds of frame put a waiting update in the queue before themselves,
// where it goes in turn, never waiting for a lane: an answer to the client's own frame
// (`push_answer`), so that an update that follows a saver's "prefs-saved" is never older than its
// save; and a frame made by the client whose join or save caused that update, so that the update
// reaches the receiver before that client's later actions.
//
// Any thread may put messages in; the connection's forwarder takes them out in batches and reports
// when it has written them. A message counts for its queue from its queueing until the forwarder
// reports the batch that held it written. A queue chosen to make room closes: everything it holds
// is let go, it counts as overflowed, and its overflow action runs once, on the thread that
// charged. A closed queue drops what is put into it without notice, and gives back its lane.
//
// The queue holds no task of its taker: a `take` that finds nothing to take arms the ready action,
// which then runs once, on the thread that queued or that freed a lane, when a message can be
// taken or the queue closes.
class MessageQueue {
 public:
  explicit MessageQueue(std::shared_ptr<MemoryBudget> budget);
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // Called once when the queue overflows; must not call back into the queue's taking side.
  void on_overflow(std::function<void(CloseReason)> action);
  // Set before the first `take`; must not call back into the queue (it may post a call).
  void on_ready(std::function<void()> action);
  // Called once when the queue is replaced; must not call back into the queue.
  void on_replaced(std::function<void()> action);

  // Queues `message`, made by the client of `origin` (none: by the relay itself), whose sending
  // it counts for.
  void push(Message message, MessageQueue* origin = nullptr);
  // Queues the relay's answer to a frame of this queue's own client, after any host-list update
  // waiting here.
  void push_answer(Message message);
  // Queues the host-list update `message` after everything else, in place of an older update still
  // waiting here. It counts for the sending of `cause` (the client whose join or save sent it; none
  // for the relay), and stays when `cause` goes.
  void push_host_list(Message message, MessageQueue* cause);
  void close();
  // Closes the queue because another connection has taken its place, and runs the replaced action
  // (on the calling thread). Does nothing to a queue that is closed already.
  void replace();
  bool is_open() const;
  bool overflowed() const;
  // The bytes that made it the one to go: those waiting for it (`Unread`) or those its sending
  // held (`Sender`), counted when it overflowed.
  std::size_t bytes_at_overflow() const;

  // The client is reading a message whose text takes `bytes` now (0 when it has none). False when
  // the room could not be had: the queue has overflowed (its action runs) or was closed.
  bool hold_reading(std::size_t bytes);

  // Moves up to `most` messages into `out`, oldest first, the waiting host-list update last if it
  // has a lane. False when the queue has closed (nothing is taken then). Taking nothing from an
  // open queue arms the ready action. One taker at a time.
  bool take(std::vector<Message>& out, std::size_t most);
  // The taker has written every message it took so far.
  void written();
  // The client's socket takes no more for now: the rest of what was taken goes out as fast as the
  // client reads, and a host-list update being written gives back its lane.
  void behind();
  // The client has read something: `bytes` went out to it. Cheap, takes no lock; a mark of
  // progress every `progress_step` bytes.
  void progressed(std::size_t bytes);

 private:
  friend class MemoryBudget;
  // Closes an open queue, wakes its taker, and runs the replaced action if `replaced`.
  void end(bool replaced);
  enum class Kind { Frame, Answer, HostList };
  // The caller holds the budget's mutex.
  void close_locked(MemoryBudget::Actions& actions);
  // The bytes waiting that the client is to read now: a host-list update waiting for a lane is
  // held back by the relay, not by the client.
  std::size_t ready_bytes_locked() const;
  // True when the waiting update may be taken: the queue has a lane, or gets one now; otherwise it
  // waits for one.
  bool list_may_go_locked();
  // The client that made `message` while its queue is open, or none.
  MessageQueue* cause_of(const Message& message) const;
  // A lane freed elsewhere is offered to this queue, which stops waiting for one: it takes it when
  // its taker waits (and wakes it), and declines it (false) while its taker writes a batch.
  bool accept_lane_locked(MemoryBudget::Actions& actions);
  // Gives back its lane, or stops waiting for one.
  void drop_lane_locked(MemoryBudget::Actions& actions);
  void overflow_locked(CloseReason reason, MemoryBudget::Actions& actions);
  void release_locked(const Message& message);
  void drop_made_by_locked(const MessageQueue* origin);
  void push_entry(Message message, MessageQueue* origin, Kind kind);
  void push_locked(Message message, MessageQueue* origin, Kind kind,
                   MemoryBudget::Actions& actions);

  const std::shared_ptr<MemoryBudget> budget_;
  std::vector<Message> messages_;  // from `head_` on; a vector keeps an idle queue small
  std::size_t head_ = 0;
  std::vector<Message> taken_;  // taken and not yet reported written
  std::size_t waiting_ = 0;     // bytes of `messages_` and `taken_`, each counted whole
  std::size_t sending_ = 0;     // the budget's bytes this client's sending holds
  std::size_t reading_ = 0;     // of them, the message it is reading
  std::size_t made_ = 0;        // texts in the budget made by this client
  std::atomic<MemoryBudget::Clock::rep> progress_at_{0};  // its last read, or bytes began to wait
  std::atomic<std::size_t> progress_bytes_{0};            // taken since the last mark
  Message list_;                              // the newest host-list update, after everything else
  const std::string* queued_list_ = nullptr;  // or one put in `messages_`, not yet taken
  bool lane_ = false;                         // it holds one of the budget's lanes
  bool lane_waiting_ = false;                 // it waits for one
  bool list_taken_ = false;                   // an update is in `taken_`
  std::size_t bytes_at_overflow_ = 0;
  bool open_ = true;
  bool overflowed_ = false;
  bool taker_waiting_ = false;
  std::function<void(CloseReason)> overflow_action_;
  std::function<void()> ready_action_;
  std::function<void()> replaced_action_;
};
using QueueSender = std::shared_ptr<MessageQueue>;

std::shared_ptr<MessageQueue> make_message_queue(std::shared_ptr<MemoryBudget> budget);

// Queues without waiting; a closed queue drops the message without notice. `origin`: the queue of
// the client that made the message, none for the relay's own frames.
void queue_message(const QueueSender& sender, Message message, MessageQueue* origin = nullptr);
// Queues an answer to the frame of the client of `sender` (see `MessageQueue::push_answer`).
void queue_answer(const QueueSender& sender, Message message);
// Queues a host-list update (see `MessageQueue::push_host_list`).
void queue_host_list(const QueueSender& sender, Message message, MessageQueue* cause);
bool queue_closed(const QueueSender& sender);

}  // namespace trelmora::relay
