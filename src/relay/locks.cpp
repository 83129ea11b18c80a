#include "relay/locks.hpp"

#include <algorithm>
#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace trelmora::relay {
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

}  // namespace trelmora::relay
