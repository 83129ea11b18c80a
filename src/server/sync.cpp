#include "server/sync.hpp"

#include <exception>
#include <limits>

#include <boost/asio/use_awaitable.hpp>

namespace trelmora::server {

AsyncMutex::AsyncMutex(const asio::any_io_executor& ex) : token_(ex, 1) {
  token_.try_send(boost::system::error_code{});
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  co_await token_.async_receive(asio::use_awaitable);
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  token_.try_send(boost::system::error_code{});
}

AsyncRwLock::AsyncRwLock(const asio::any_io_executor& ex) : gate_(ex), drained_(ex, 1) {}

asio::awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::lock_shared() {
  auto gate = co_await gate_.lock();
  {
    std::lock_guard lock(state_mutex_);
    ++readers_;
  }
  co_return ReadGuard(this);
}

void AsyncRwLock::unlock_shared() {
  std::lock_guard lock(state_mutex_);
  if (--readers_ == 0 && writer_waiting_) {
    writer_waiting_ = false;
    drained_.try_send(boost::system::error_code{});
  }
}

asio::awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::lock() {
  auto gate = co_await gate_.lock();
  {
    std::lock_guard lock(state_mutex_);
    if (readers_ == 0) co_return std::move(gate);
    writer_waiting_ = true;
  }
  std::exception_ptr failure;
  try {
    co_await drained_.async_receive(asio::use_awaitable);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Withdraw the request. When the last reader already signalled, its token sits in the
    // channel and is taken out here, so the next writer does not see a stale signal.
    std::lock_guard lock(state_mutex_);
    if (writer_waiting_) {
      writer_waiting_ = false;
    } else {
      drained_.try_receive([](boost::system::error_code) {});
    }
    std::rethrow_exception(failure);
  }
  co_return std::move(gate);
}

std::shared_ptr<MessageQueue> make_message_queue(const asio::any_io_executor& ex) {
  return std::make_shared<MessageQueue>(ex, std::numeric_limits<std::size_t>::max());
}

void queue_message(const QueueSender& sender, Message message) {
  sender->try_send(boost::system::error_code{}, std::move(message));
}

bool queue_closed(const QueueSender& sender) {
  return !sender->is_open();
}

}  // namespace trelmora::server
