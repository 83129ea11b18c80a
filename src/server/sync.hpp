// Asynchronous locks and the unbounded message queue of the relay.
//
// All of them may be used from any thread. Waiting for a lock suspends the calling coroutine, never
// a thread, and a wait can be cancelled (per-operation cancellation): a cancelled request is
// withdrawn and holds nothing. Guards release on destruction, also during unwinding.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

namespace trelmora::server {

namespace asio = boost::asio;

// A FIFO-fair mutex: a single token travels through a one-slot channel.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->unlock();
    }

   private:
    AsyncMutex* owner_ = nullptr;
  };

  explicit AsyncMutex(const asio::any_io_executor& ex);
  asio::awaitable<Guard> lock();

 private:
  void unlock();
  asio::experimental::concurrent_channel<void(boost::system::error_code)> token_;
};

// A read-write lock: any number of readers, or one writer. A waiting writer holds the entry gate,
// so readers that come after it wait until it is done.
class AsyncRwLock {
 public:
  class ReadGuard {
   public:
    ReadGuard() = default;
    explicit ReadGuard(AsyncRwLock* owner) : owner_(owner) {}
    ReadGuard(ReadGuard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&&) = delete;
    ~ReadGuard() {
      if (owner_ != nullptr) owner_->unlock_shared();
    }

   private:
    AsyncRwLock* owner_ = nullptr;
  };
  using WriteGuard = AsyncMutex::Guard;

  explicit AsyncRwLock(const asio::any_io_executor& ex);
  asio::awaitable<ReadGuard> lock_shared();
  asio::awaitable<WriteGuard> lock();

 private:
  void unlock_shared();

  AsyncMutex gate_;
  std::mutex state_mutex_;
  std::size_t readers_ = 0;
  bool writer_waiting_ = false;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> drained_;
};

// One message for a client: a complete text frame, shared by every queue it was put into.
using Message = std::shared_ptr<const std::string>;

// The unbounded first-in first-out queue of one connection. The connection's forwarder receives
// from it and closes it when it ends; every holder of the shared pointer is a sender.
using MessageQueue =
    asio::experimental::concurrent_channel<void(boost::system::error_code, Message)>;
using QueueSender = std::shared_ptr<MessageQueue>;

std::shared_ptr<MessageQueue> make_message_queue(const asio::any_io_executor& ex);

// Queues without waiting; a closed queue drops the message without notice.
void queue_message(const QueueSender& sender, Message message);
bool queue_closed(const QueueSender& sender);

}  // namespace trelmora::server
