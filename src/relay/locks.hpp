// Asynchronous locks and the outgoing message queue of the relay.
//
// All of them may be used from any thread. Waiting for a lock suspends the calling coroutine, never
// a thread, and a wait can be cancelled (per-operation cancellation): a cancelled request is
// withdrawn and holds nothing. Guards release on destruction, also during unwinding.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

namespace trelmora::relay {

namespace asio = boost::asio;

// Channel traits whose buffer allocates nothing while it is empty (the default buffer allocates a
// block as soon as a channel is made).
template <typename... Signatures>
struct LeanChannelTraits : asio::experimental::channel_traits<Signatures...> {
  template <typename... Other>
  struct rebind {
    using other = LeanChannelTraits<Other...>;
  };
  template <typename Element>
  struct container {
    using type = std::list<Element>;
  };
};

// A channel that only wakes a waiter, from any thread.
using ConcurrentSignal =
    asio::experimental::basic_concurrent_channel<asio::any_io_executor, LeanChannelTraits<>,
                                                 void(boost::system::error_code)>;

namespace detail {

// The state shared by both locks: the current holders and the requests waiting, in arrival order.
// A request is granted at once only when the lock is free for it and nobody waits; otherwise it
// queues, and a release hands the lock directly to the requests at the front that it admits. A
// queued request is woken through a channel of its own, so it resumes on its own executor.
class LockState {
 public:
  bool try_take(bool shared);
  asio::awaitable<void> wait(bool shared);
  void release(bool shared);

 private:
  struct Waiter;
  bool free_for(bool shared) const;
  void take(bool shared);
  void wake_waiters();

  std::mutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter*> waiters_;
};

// Holds a lock until destroyed or released.
template <bool Shared>
class LockGuard {
 public:
  LockGuard() = default;
  explicit LockGuard(LockState* owner) : owner_(owner) {}
  LockGuard(LockGuard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
  LockGuard& operator=(LockGuard&& other) noexcept {
    if (this != &other) {
      release();
      owner_ = std::exchange(other.owner_, nullptr);
    }
    return *this;
  }
  ~LockGuard() { release(); }
  void release() {
    if (owner_ != nullptr) std::exchange(owner_, nullptr)->release(Shared);
  }

 private:
  LockState* owner_ = nullptr;
};

}  // namespace detail

// A FIFO-fair mutex.
class AsyncMutex {
 public:
  using Guard = detail::LockGuard<false>;

  // Waiters are resumed through their own executors.
  asio::awaitable<Guard> lock();

 private:
  detail::LockState state_;
};

// A read-write lock: any number of readers, or one writer, granted in arrival order. A waiting
// writer holds back the readers that come after it until it is done.
class AsyncRwLock {
 public:
  using ReadGuard = detail::LockGuard<true>;
  using WriteGuard = detail::LockGuard<false>;

  asio::awaitable<ReadGuard> lock_shared();
  asio::awaitable<WriteGuard> lock();

 private:
  detail::LockState state_;
};

// One message for a client: a complete text frame, shared by every queue it was put into.
using Message = std::shared_ptr<const std::string>;

class MessageQueue;

// The bytes that the outgoing queues of one server may hold together. A text put into several
// queues counts once: from its first queueing until the last queue that holds it has written it or
// let it go. When a message would take the total past the limit, the open queue that holds the
// most bytes (each of its messages counted whole) overflows first, then the next, until the
// message fits or the queue it was meant for has overflowed itself.
class QueueBudget {
 public:
  explicit QueueBudget(std::size_t limit) : limit_(limit) {}
  QueueBudget(const QueueBudget&) = delete;
  QueueBudget& operator=(const QueueBudget&) = delete;

  std::size_t limit() const { return limit_; }
  std::size_t held() const;  // the bytes counted now

 private:
  friend class MessageQueue;
  // The caller holds `mutex_`.
  void charge(const Message& message);
  void release(const Message& message);

  mutable std::mutex mutex_;  // also guards the state of every queue of this budget
  const std::size_t limit_;
  std::size_t held_ = 0;
  std::unordered_map<const std::string*, std::size_t> holders_;  // text -> queues holding it
  std::vector<MessageQueue*> open_queues_;
};

// The outgoing queue of one connection: first in, first out, within its budget. Any thread may put
// messages in; the connection's forwarder takes them out in batches and reports when it has
// written them. A message counts for its queue and its budget from its queueing until the
// forwarder reports the batch that held it written. A queue chosen to make room (see
// `QueueBudget`) closes: everything it holds is let go, it counts as overflowed, and its overflow
// action runs once, on the thread that queued. A closed queue drops what is put into it without
// notice.
//
// The queue holds no task of its taker: a `take` that finds it empty arms the ready action, which
// then runs once, on the thread that queued, when a message arrives or the queue closes.
class MessageQueue {
 public:
  explicit MessageQueue(std::shared_ptr<QueueBudget> budget);
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // Called once when the queue overflows; must not call back into the queue's taking side.
  void on_overflow(std::function<void()> action);
  // Set before the first `take`; must not call back into the queue (it may post a call).
  void on_ready(std::function<void()> action);
  // Called once when the queue is replaced; must not call back into the queue.
  void on_replaced(std::function<void()> action);

  void push(Message message);
  void close();
  // Closes the queue because another connection has taken its place, and runs the replaced action
  // (on the calling thread). Does nothing to a queue that is closed already.
  void replace();
  bool is_open() const;
  bool overflowed() const;
  // The bytes the queue held when it overflowed (the message that made it overflow not counted).
  std::size_t bytes_at_overflow() const;

  // Moves up to `most` messages into `out`, oldest first. False when the queue has closed (nothing
  // is taken then). Taking nothing from an open queue arms the ready action. One taker at a time.
  bool take(std::vector<Message>& out, std::size_t most);
  // The taker has written every message it took so far.
  void written();

 private:
  // The caller holds the budget's mutex. Lets go of every message and leaves the budget's list.
  void close_locked();
  // The open queue of the budget that holds the most bytes.
  MessageQueue* fullest_locked() const;

  const std::shared_ptr<QueueBudget> budget_;
  std::vector<Message> messages_;  // from `head_` on; a vector keeps an idle queue small
  std::size_t head_ = 0;
  std::vector<Message> taken_;  // taken and not yet reported written
  std::size_t bytes_ = 0;       // of `messages_` and `taken_`
  std::size_t bytes_at_overflow_ = 0;
  bool open_ = true;
  bool overflowed_ = false;
  bool taker_waiting_ = false;
  std::function<void()> overflow_action_;
  std::function<void()> ready_action_;
  std::function<void()> replaced_action_;
};
using QueueSender = std::shared_ptr<MessageQueue>;

// A queue of `budget`, or one with a budget of its own of `byte_limit` bytes.
std::shared_ptr<MessageQueue> make_message_queue(std::shared_ptr<QueueBudget> budget);
std::shared_ptr<MessageQueue> make_message_queue(std::size_t byte_limit);

// Queues without waiting; a closed queue drops the message without notice.
void queue_message(const QueueSender& sender, Message message);
bool queue_closed(const QueueSender& sender);

}  // namespace trelmora::relay
