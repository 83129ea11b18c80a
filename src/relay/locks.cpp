#include "relay/sync.hpp"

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

std::size_t QueueBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void QueueBudget::charge(const Message& message) {
  if (holders_[message.get()]++ == 0) held_ += message->size();
}

void QueueBudget::release(const Message& message) {
  auto found = holders_.find(message.get());
  if (found == holders_.end()) return;
  if (--found->second == 0) {
    held_ -= message->size();
    holders_.erase(found);
  }
}

MessageQueue::MessageQueue(std::shared_ptr<QueueBudget> budget) : budget_(std::move(budget)) {
  std::lock_guard lock(budget_->mutex_);
  budget_->open_queues_.push_back(this);
}

MessageQueue::~MessageQueue() {
  std::lock_guard lock(budget_->mutex_);
  close_locked();
}

void MessageQueue::on_overflow(std::function<void()> action) {
  std::lock_guard lock(budget_->mutex_);
  overflow_action_ = std::move(action);
}

void MessageQueue::on_ready(std::function<void()> action) {
  std::lock_guard lock(budget_->mutex_);
  ready_action_ = std::move(action);
}

void MessageQueue::on_replaced(std::function<void()> action) {
  std::lock_guard lock(budget_->mutex_);
  replaced_action_ = std::move(action);
}

void MessageQueue::close_locked() {
  for (std::size_t i = head_; i < messages_.size(); ++i) budget_->release(messages_[i]);
  for (const Message& message : taken_) budget_->release(message);
  messages_ = std::vector<Message>();
  taken_ = std::vector<Message>();
  head_ = 0;
  bytes_ = 0;
  if (open_) std::erase(budget_->open_queues_, this);
  open_ = false;
}

MessageQueue* MessageQueue::fullest_locked() const {
  MessageQueue* fullest = nullptr;
  for (MessageQueue* queue : budget_->open_queues_) {
    if (fullest == nullptr || queue->bytes_ > fullest->bytes_) fullest = queue;
  }
  return fullest;
}

void MessageQueue::push(Message message) {
  // Overflow actions of the queues closed to make room, this one's possibly among them.
  std::vector<std::function<void()>> overflows;
  bool wake = false;
  {
    std::lock_guard lock(budget_->mutex_);
    if (!open_) return;
    const bool counted = budget_->holders_.contains(message.get());
    const std::size_t adds = counted ? 0 : message->size();
    while (open_ && budget_->held_ + adds > budget_->limit_) {
      MessageQueue* fullest = fullest_locked();
      // A queue that holds nothing frees nothing: then the message cannot be held at all.
      if (fullest->bytes_ == 0) fullest = this;
      fullest->bytes_at_overflow_ = fullest->bytes_;
      fullest->overflowed_ = true;
      fullest->close_locked();
      if (fullest->overflow_action_) overflows.push_back(std::move(fullest->overflow_action_));
      fullest->overflow_action_ = nullptr;
      if (fullest != this && std::exchange(fullest->taker_waiting_, false) &&
          fullest->ready_action_) {
        overflows.push_back(fullest->ready_action_);
      }
    }
    if (open_) {
      budget_->charge(message);
      bytes_ += message->size();
      messages_.push_back(std::move(message));
    }
    wake = std::exchange(taker_waiting_, false);
  }
  if (wake && ready_action_) ready_action_();
  for (auto& action : overflows) action();
}

void MessageQueue::close() {
  bool wake = false;
  {
    std::lock_guard lock(budget_->mutex_);
    if (!open_) return;
    close_locked();
    overflow_action_ = nullptr;
    wake = std::exchange(taker_waiting_, false);
  }
  if (wake && ready_action_) ready_action_();
}

void MessageQueue::replace() {
  std::function<void()> replaced;
  bool wake = false;
  {
    std::lock_guard lock(budget_->mutex_);
    if (!open_) return;
    close_locked();
    overflow_action_ = nullptr;
    replaced = std::exchange(replaced_action_, nullptr);
    wake = std::exchange(taker_waiting_, false);
  }
  if (wake && ready_action_) ready_action_();
  if (replaced) replaced();
}

bool MessageQueue::is_open() const {
  std::lock_guard lock(budget_->mutex_);
  return open_;
}

bool MessageQueue::overflowed() const {
  std::lock_guard lock(budget_->mutex_);
  return overflowed_;
}

std::size_t MessageQueue::bytes_at_overflow() const {
  std::lock_guard lock(budget_->mutex_);
  return bytes_at_overflow_;
}

bool MessageQueue::take(std::vector<Message>& out, std::size_t most) {
  std::lock_guard lock(budget_->mutex_);
  if (!open_) return false;
  if (head_ == messages_.size()) {
    taker_waiting_ = true;
    return true;
  }
  for (; head_ < messages_.size() && most > 0; --most) {
    taken_.push_back(messages_[head_]);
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

void MessageQueue::written() {
  std::lock_guard lock(budget_->mutex_);
  for (const Message& message : taken_) {
    bytes_ -= std::min(message->size(), bytes_);
    budget_->release(message);
  }
  taken_ = std::vector<Message>();
}

std::shared_ptr<MessageQueue> make_message_queue(std::shared_ptr<QueueBudget> budget) {
  return std::make_shared<MessageQueue>(std::move(budget));
}

std::shared_ptr<MessageQueue> make_message_queue(std::size_t byte_limit) {
  return make_message_queue(std::make_shared<QueueBudget>(byte_limit));
}

void queue_message(const QueueSender& sender, Message message) {
  sender->push(std::move(message));
}

bool queue_closed(const QueueSender& sender) {
  return !sender->is_open();
}

}  // namespace trelmora::relay
