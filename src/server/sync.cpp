#include "server/sync.hpp"

#include <algorithm>
#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace trelmora::server {
namespace detail {

// A queued request. It lives in the frame of the waiting coroutine; whatever way that frame ends,
// the destructor withdraws the request if it is still queued, or passes the lock on if it was
// granted but never taken over (a cancellation that raced with the hand-off).
struct LockState::Waiter {
  enum class Phase { Idle, Queued, Granted };

  Waiter(LockState& state, bool shared, const asio::any_io_executor& ex)
      : state(state), shared(shared), wake(ex, 1) {}
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  ~Waiter() {
    std::lock_guard lock(state.mutex_);
    if (phase == Phase::Queued) {
      state.waiters_.erase(std::find(state.waiters_.begin(), state.waiters_.end(), this));
      state.wake_waiters();  // a withdrawn writer may have held back the readers behind it
    } else if (phase == Phase::Granted) {
      if (shared) {
        --state.readers_;
      } else {
        state.writer_ = false;
      }
      state.wake_waiters();
    }
  }

  LockState& state;
  const bool shared;
  Phase phase = Phase::Idle;  // guarded by the state's mutex while queued
  ConcurrentSignal wake;
};

bool LockState::free_for(bool shared) const {
  return !writer_ && (shared || readers_ == 0);
}

void LockState::take(bool shared) {
  if (shared) {
    ++readers_;
  } else {
    writer_ = true;
  }
}

// Hands the lock to the requests at the front that it admits now. The caller holds the mutex;
// the wake-up is posted to the waiter's executor, so nothing runs inline here.
void LockState::wake_waiters() {
  while (!waiters_.empty() && free_for(waiters_.front()->shared)) {
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    take(next->shared);
    next->phase = Waiter::Phase::Granted;
    next->wake.try_send(boost::system::error_code{});
  }
}

bool LockState::try_take(bool shared) {
  std::lock_guard lock(mutex_);
  if (!waiters_.empty() || !free_for(shared)) return false;
  take(shared);
  return true;
}

asio::awaitable<void> LockState::wait(bool shared) {
  Waiter waiter(*this, shared, co_await asio::this_coro::executor);
  bool granted = false;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty() && free_for(shared)) {
      take(shared);  // released since the first attempt
      granted = true;
    } else {
      waiters_.push_back(&waiter);
      waiter.phase = Waiter::Phase::Queued;
    }
  }
  if (granted) co_return;
  auto [ec] = co_await waiter.wake.async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) throw boost::system::system_error(ec);
  // Only a hand-off sends, and it marks the waiter granted first: the lock is ours now.
  std::lock_guard lock(mutex_);
  waiter.phase = Waiter::Phase::Idle;
}

void LockState::release(bool shared) {
  std::lock_guard lock(mutex_);
  if (shared) {
    --readers_;
  } else {
    writer_ = false;
  }
  wake_waiters();
}

}  // namespace detail

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (!state_.try_take(false)) co_await state_.wait(false);
  co_return Guard(&state_);
}

asio::awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::lock_shared() {
  if (!state_.try_take(true)) co_await state_.wait(true);
  co_return ReadGuard(&state_);
}

asio::awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::lock() {
  if (!state_.try_take(false)) co_await state_.wait(false);
  co_return WriteGuard(&state_);
}

MessageQueue::MessageQueue(std::size_t byte_limit) : limit_(byte_limit) {}

void MessageQueue::on_overflow(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  overflow_action_ = std::move(action);
}

void MessageQueue::on_ready(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  ready_action_ = std::move(action);
}

void MessageQueue::push(Message message) {
  std::function<void()> overflow;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    if (message->size() > limit_ - bytes_) {
      open_ = false;
      overflowed_ = true;
      messages_.clear();
      head_ = 0;
      overflow = std::move(overflow_action_);
    } else {
      bytes_ += message->size();
      messages_.push_back(std::move(message));
    }
    wake = std::exchange(taker_waiting_, false);
  }
  if (wake && ready_action_) ready_action_();
  if (overflow) overflow();
}

void MessageQueue::close() {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    open_ = false;
    messages_.clear();
    head_ = 0;
    overflow_action_ = nullptr;
    wake = std::exchange(taker_waiting_, false);
  }
  if (wake && ready_action_) ready_action_();
}

bool MessageQueue::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool MessageQueue::overflowed() const {
  std::lock_guard lock(mutex_);
  return overflowed_;
}

bool MessageQueue::take(std::vector<Message>& out, std::size_t most) {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  if (head_ == messages_.size()) {
    taker_waiting_ = true;
    return true;
  }
  for (; head_ < messages_.size() && most > 0; --most) {
    out.push_back(std::move(messages_[head_++]));
  }
  if (head_ == messages_.size()) {
    messages_ = std::vector<Message>();  // an idle queue holds no room
    head_ = 0;
  } else if (head_ > messages_.size() / 2) {
    messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  return true;
}

void MessageQueue::written(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  bytes_ -= std::min(bytes, bytes_);
}

std::shared_ptr<MessageQueue> make_message_queue(std::size_t byte_limit) {
  return std::make_shared<MessageQueue>(byte_limit);
}

void queue_message(const QueueSender& sender, Message message) {
  sender->push(std::move(message));
}

bool queue_closed(const QueueSender& sender) {
  return !sender->is_open();
}

}  // namespace trelmora::server
