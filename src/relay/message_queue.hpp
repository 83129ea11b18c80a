// The relay's memory budget and the outgoing queue of each connection.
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
//    while bytes wait for it, the one with the most bytes waiting first (`Overflow::Unread`);
// 2. if there is none, the client whose sending takes the most of the budget (`Overflow::Sender`);
//    the frames it made that still wait in other queues go with it.
// Then the next, until the charge fits or the charging client, or the receiver the frame was
// meant for, has been let go itself: its frame is then dropped, or its reading refused. A receiver
// that takes at least `READING_BYTES_PER_SECOND` is therefore never let go for what others send it,
// and a sender is never made to wait. The count never passes the limit. A host-list update is never
// dropped for its cause: when the client that caused it goes, it stays, counting for nobody.
//
// Threads: any. The budget's mutex guards every queue of the budget; the actions run without it,
// on the thread that charged.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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

// Why a queue was chosen to make room.
enum class Overflow {
  Unread,  // bytes wait for its client, which has read nothing for the budget's unread time
  Sender,  // what its client sends takes the most of the budget
};

class MemoryBudget {
 public:
  using Clock = std::chrono::steady_clock;

  MemoryBudget(std::size_t limit, std::chrono::milliseconds unread_after);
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
};

// The outgoing queue of one connection: first in, first out, within its budget, with one exception:
// a host-list update takes the place of an older one that still waits (not yet taken to be
// written), at the end of the queue, so a queue holds at most one waiting update, the newest. Any
// thread may put messages in; the connection's forwarder takes them out in batches and reports
// when it has written them. A message counts for its queue from its queueing until the forwarder reports the
// batch that held it written. A queue chosen to make room closes: everything it holds is let go,
// it counts as overflowed, and its overflow action runs once, on the thread that charged. A closed
// queue drops what is put into it without notice.
//
// The queue holds no task of its taker: a `take` that finds it empty arms the ready action, which
// then runs once, on the thread that queued, when a message arrives or the queue closes.
class MessageQueue {
 public:
  explicit MessageQueue(std::shared_ptr<MemoryBudget> budget);
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // Called once when the queue overflows; must not call back into the queue's taking side.
  void on_overflow(std::function<void(Overflow)> action);
  // Set before the first `take`; must not call back into the queue (it may post a call).
  void on_ready(std::function<void()> action);
  // Called once when the queue is replaced; must not call back into the queue.
  void on_replaced(std::function<void()> action);

  // Queues `message`, made by the client of `origin` (none: by the relay itself), whose sending
  // it counts for.
  void push(Message message, MessageQueue* origin = nullptr);
  // Queues the host-list update `message` at the end, in place of an older update still waiting
  // here. It counts for the sending of `cause` (the client whose join or save sent it; none for
  // the relay), and stays when `cause` goes.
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

  // Moves up to `most` messages into `out`, oldest first. False when the queue has closed (nothing
  // is taken then). Taking nothing from an open queue arms the ready action. One taker at a time.
  bool take(std::vector<Message>& out, std::size_t most);
  // The taker has written every message it took so far.
  void written();
  // The client has read something: `bytes` went out to it. Cheap, takes no lock; a mark of
  // progress every `progress_step` bytes.
  void progressed(std::size_t bytes);

 private:
  friend class MemoryBudget;
  // Closes an open queue, wakes its taker, and runs the replaced action if `replaced`.
  void end(bool replaced);
  // The caller holds the budget's mutex.
  void close_locked();
  void overflow_locked(Overflow reason, MemoryBudget::Actions& actions);
  void release_locked(const Message& message);
  void drop_made_by_locked(const MessageQueue* origin);
  void push_entry(Message message, MessageQueue* origin, bool host_list);
  void push_locked(Message message, MessageQueue* origin, bool host_list,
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
  const std::string* waiting_host_list_ = nullptr;         // in `messages_`, not yet taken
  std::size_t bytes_at_overflow_ = 0;
  bool open_ = true;
  bool overflowed_ = false;
  bool taker_waiting_ = false;
  std::function<void(Overflow)> overflow_action_;
  std::function<void()> ready_action_;
  std::function<void()> replaced_action_;
};
using QueueSender = std::shared_ptr<MessageQueue>;

std::shared_ptr<MessageQueue> make_message_queue(std::shared_ptr<MemoryBudget> budget);

// Queues without waiting; a closed queue drops the message without notice. `origin`: the queue of
// the client that made the message, none for the relay's own frames.
void queue_message(const QueueSender& sender, Message message, MessageQueue* origin = nullptr);
// Queues a host-list update (see `MessageQueue::push_host_list`).
void queue_host_list(const QueueSender& sender, Message message, MessageQueue* cause);
bool queue_closed(const QueueSender& sender);

}  // namespace trelmora::relay
