/*
 * Keeps the count of held bytes within the limit by choosing which queues to let go. Before a
 * charge, `make_room` repeats one round: work out the cost, pick a queue, overflow it, look again.
 * It only frees room; the charge itself is counted by `add`, which checks no limit, so the order
 * is room first, then `add`, under one hold of the mutex.
 */
#include "relay/budget.hpp"

#include <algorithm>

#include "relay/message_queue.hpp"

namespace trelmora::relay {

// Milliseconds times bytes per second, over 1000 and then halved: 10000 ms gives 5000 bytes. For 1
// ms the division gives 0, which the minimum raises to 1.
MemoryBudget::MemoryBudget(std::size_t limit, std::chrono::milliseconds unread_after,
                           std::size_t host_list_lanes)
    : limit_(limit),
      unread_after_(unread_after),
      progress_step_(std::max<std::size_t>(
          1, static_cast<std::size_t>(unread_after.count()) * READING_BYTES_PER_SECOND / 2000)),
      lanes_(host_list_lanes) {}

std::size_t MemoryBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t MemoryBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

void MemoryBudget::add(std::size_t bytes) {
  held_ += bytes;
  peak_ = std::max(peak_, held_);
}

MessageQueue* MemoryBudget::choose_locked(Clock::time_point now) const {
  MessageQueue* unread = nullptr;
  for (MessageQueue* queue : open_queues_) {
    const std::size_t ready = queue->ready_bytes_locked();
    if (ready == 0) continue;
    const Clock::time_point since{
        Clock::duration(queue->progress_at_.load(std::memory_order_relaxed))};
    // A queue whose last progress is exactly `unread_after_` old already counts as unread. Among
    // equals in waiting bytes, the earlier in `open_queues_` is kept.
    if (now - since < unread_after_) continue;
    if (unread == nullptr || ready > unread->ready_bytes_locked()) unread = queue;
  }
  return unread;
}

bool MemoryBudget::make_room(std::size_t bytes, const std::string* text, MessageQueue* receiver,
                             MessageQueue* sender, Actions& actions) {
  const Clock::time_point now = Clock::now();
  // Worked out anew each round: overflowing a queue can let go of the last hold on `text`, whose
  // size must then be paid again. With 64 `bytes` and a 300-byte text, the cost goes from 64 to
  // 364.
  auto cost = [&] {
    return bytes + (text != nullptr && !texts_.contains(text) ? text->size() : 0);
  };
  while (held_ + cost() > limit_) {
    CloseReason reason = CloseReason::Unread;
    MessageQueue* victim = choose_locked(now);
    if (victim == nullptr) {
      reason = CloseReason::Sender;
      for (MessageQueue* queue : open_queues_) {
        if (queue->sending_ > 0 && (victim == nullptr || queue->sending_ > victim->sending_)) {
          victim = queue;
        }
      }
    }
    // Nothing held can be let go: what is charged does not fit at all.
    if (victim == nullptr) {
      victim = sender != nullptr ? sender : receiver;
      reason = sender != nullptr ? CloseReason::Sender : CloseReason::Unread;
    }
    if (victim == nullptr) return false;
    victim->overflow_locked(reason, actions);
    // Checked after the overflow, whichever rule chose the queue: the charge is given up even if
    // it would now fit.
    if (victim == receiver || victim == sender) return false;
  }
  return true;
}

}  // namespace trelmora::relay
