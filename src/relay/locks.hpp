// The relay's asynchronous locks: a FIFO-fair mutex and a read-write lock.
//
// Both may be used from any thread. Waiting for a lock suspends the calling coroutine, never
// a thread, and a wait can be cancelled (per-operation cancellation): a cancelled request is
// withdrawn and holds nothing. Guards release on destruction, also during unwinding.
#pragma once

#include <cstddef>
#include <deque>
#include <list>
#include <mutex>
#include <utility>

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

}  // namespace trelmora::relay
