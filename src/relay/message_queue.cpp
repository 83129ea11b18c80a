/*
 * Keeps each connection's outgoing frames and charges them to a budget whose one mutex serves
 * every queue on it. A frame enters through `push_entry` and `push_locked`, moves to `taken_` in
 * `take`, and stays charged until `written` or a close lets it go through `release_locked`.
 * Callbacks gathered under the mutex go into an `Actions` list and run once it is released. The
 * taker repeats `take`, write, `written`, and waits for the ready action when a `take` yields
 * nothing.
 */
#include "relay/message_queue.hpp"

#include <algorithm>
#include <utility>

namespace trelmora::relay {
namespace {

MemoryBudget::Clock::rep now_ticks() {
  return MemoryBudget::Clock::now().time_since_epoch().count();
}

}  // namespace

MessageQueue::MessageQueue(std::shared_ptr<MemoryBudget> budget) : budget_(std::move(budget)) {
  std::lock_guard lock(budget_->mutex_);
  budget_->open_queues_.push_back(this);
}

MessageQueue::~MessageQueue() {
  MemoryBudget::Actions actions;  // of a queue that its lane goes to
  {
    std::lock_guard lock(budget_->mutex_);
    close_locked(actions);
  }
  for (auto& action : actions) action();
}

void MessageQueue::on_overflow(std::function<void(CloseReason)> action) {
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

// Undoes one holder's share of the charge. The text is charged once however many queues hold it,
// and each holder adds an entry: a 100-byte text in two queues costs 100 plus two entries, the
// first release leaves 100 plus one, and the second leaves nothing. `waiting_` drops by the whole
// size each time, since each receiver has to read all of it.
void MessageQueue::release_locked(const Message& message) {
  auto found = budget_->texts_.find(message.get());
  if (found == budget_->texts_.end()) return;
  const std::size_t size = message->size();
  MessageQueue* origin = found->second.origin;
  budget_->held_ -= QUEUE_ENTRY_BYTES;
  waiting_ -= std::min(waiting_, size + QUEUE_ENTRY_BYTES);
  if (origin != nullptr) origin->sending_ -= QUEUE_ENTRY_BYTES;
  if (--found->second.holders == 0) {
    budget_->held_ -= size;
    if (origin != nullptr) {
      origin->sending_ -= size;
      --origin->made_;
    }
    // The key is the message's address, so the entry has to go with its last holder; a later
    // message at the same address would otherwise be taken for this one.
    budget_->texts_.erase(found);
  }
}

// Withdraws only frames not yet taken: the search starts at `head_`, since `take` has emptied the
// slots before it, and `taken_` is left to its writer.
void MessageQueue::drop_made_by_locked(const MessageQueue* origin) {
  auto first = messages_.begin() + static_cast<std::ptrdiff_t>(head_);
  auto kept = std::remove_if(first, messages_.end(), [&](const Message& message) {
    auto found = budget_->texts_.find(message.get());
    if (found == budget_->texts_.end() || found->second.origin != origin) return false;
    if (found->second.host_list) return false;  // it stays, counting for nobody
    release_locked(message);
    return true;
  });
  messages_.erase(kept, messages_.end());
}

std::size_t MessageQueue::ready_bytes_locked() const {
  if (!list_ || lane_) return waiting_;
  // With a 300-byte frame and a 500-byte update that has no lane, `waiting_` is 800 plus two
  // entries and the result is 300 plus one.
  return waiting_ - std::min(waiting_, list_->size() + QUEUE_ENTRY_BYTES);
}

bool MessageQueue::list_may_go_locked() {
  if (lane_) return true;
  if (lane_waiting_) return false;
  if (budget_->lanes_.acquire(this)) {
    lane_ = true;
    return true;
  }
  lane_waiting_ = true;
  return false;
}

bool MessageQueue::accept_lane_locked(MemoryBudget::Actions& actions) {
  lane_waiting_ = false;
  // A taker that is writing a batch may be stuck behind a client that does not read: it asks
  // again when it next takes.
  if (!taker_waiting_) return false;
  taker_waiting_ = false;
  lane_ = true;
  // Its update is the client's to read from now on.
  if (head_ == messages_.size() && taken_.empty()) {
    progress_at_.store(now_ticks(), std::memory_order_relaxed);
  }
  if (ready_action_) actions.push_back(ready_action_);
  return true;
}

void MessageQueue::drop_lane_locked(MemoryBudget::Actions& actions) {
  if (lane_) {
    lane_ = false;
    ListLanes& lanes = budget_->lanes_;
    // A queue that declines has the lane released again for the next one waiting, until one
    // accepts or none is left.
    for (MessageQueue* next = lanes.release(); next != nullptr; next = lanes.release()) {
      if (next->accept_lane_locked(actions)) break;
    }
  } else if (lane_waiting_) {
    lane_waiting_ = false;
    budget_->lanes_.forget(this);
  }
}

void MessageQueue::close_locked(MemoryBudget::Actions& actions) {
  for (std::size_t i = head_; i < messages_.size(); ++i) release_locked(messages_[i]);
  // A batch still being written is released here too; a later `written` finds `taken_` empty, so
  // nothing is subtracted twice.
  for (const Message& message : taken_) release_locked(message);
  if (list_) release_locked(list_);
  messages_ = std::vector<Message>();
  taken_ = std::vector<Message>();
  list_ = nullptr;
  head_ = 0;
  waiting_ = 0;
  queued_list_ = nullptr;
  list_taken_ = false;
  drop_lane_locked(actions);
  budget_->held_ -= reading_;
  sending_ -= reading_;
  reading_ = 0;
  if (made_ > 0) {  // its frames that wait elsewhere count for nobody from now on
    // The entries point at this queue without owning it, so these pointers are cleared before the
    // queue can be destroyed.
    for (auto& [text, entry] : budget_->texts_) {
      if (entry.origin == this) entry.origin = nullptr;
    }
    made_ = 0;
  }
  sending_ = 0;
  if (open_) std::erase(budget_->open_queues_, this);
  open_ = false;
}

void MessageQueue::overflow_locked(CloseReason reason, MemoryBudget::Actions& actions) {
  // Read before `close_locked`, which sets both counts to zero.
  bytes_at_overflow_ = reason == CloseReason::Unread ? waiting_ : sending_;
  overflowed_ = true;
  if (reason == CloseReason::Sender && made_ > 0) {
    // Has to come before `close_locked`, which clears the origins that this search compares.
    for (MessageQueue* queue : budget_->open_queues_) queue->drop_made_by_locked(this);
  }
  close_locked(actions);
  if (auto action = std::exchange(overflow_action_, nullptr)) {
    actions.push_back([action = std::move(action), reason] { action(reason); });
  }
  if (std::exchange(taker_waiting_, false) && ready_action_) actions.push_back(ready_action_);
}

MessageQueue* MessageQueue::cause_of(const Message& message) const {
  auto found = budget_->texts_.find(message.get());
  return found == budget_->texts_.end() ? nullptr : found->second.origin;
}

void MessageQueue::push_locked(Message message, MessageQueue* origin, Kind kind,
                               MemoryBudget::Actions& actions) {
  if (!open_) return;
  const bool host_list = kind == Kind::HostList;
  if (origin != nullptr && !origin->open_) {
    // Let go for what it sends: its last frames go with it. A host-list update stays.
    if (origin->overflowed_ && !host_list) return;
    origin = nullptr;
  }
  MemoryBudget& budget = *budget_;
  // At most one of `list_` and `queued_list_` is set at a time: moving an update into `messages_`
  // empties `list_`, and the next update withdraws the queued one before it settles in `list_`.
  if (host_list && list_) {
    release_locked(list_);
    list_ = nullptr;
  } else if (host_list && queued_list_ != nullptr) {
    auto first = messages_.begin() + static_cast<std::ptrdiff_t>(head_);
    auto older = std::find_if(first, messages_.end(), [&](const Message& waiting) {
      return waiting.get() == queued_list_;
    });
    if (older != messages_.end()) {
      release_locked(*older);
      messages_.erase(older);
    }
    queued_list_ = nullptr;
  } else if (list_ && (kind == Kind::Answer || (origin != nullptr && cause_of(list_) == origin))) {
    // The waiting update goes in turn, before this frame.
    queued_list_ = list_.get();
    messages_.push_back(std::move(list_));
    list_ = nullptr;
    // A lane in use by an update in `taken_` is kept here; `written` or `behind` gives it back.
    if (!list_taken_) drop_lane_locked(actions);
  }
  const std::size_t size = message->size();
  auto found = budget.texts_.find(message.get());
  // A text already in the budget costs only one more entry: a 1000-byte frame sent to three queues
  // is charged 1000 bytes plus three entries.
  if (budget.held_ + QUEUE_ENTRY_BYTES + (found == budget.texts_.end() ? size : 0) >
      budget.limit_) {
    bool fits = budget.make_room(QUEUE_ENTRY_BYTES, message.get(), this, origin, actions);
    // The cause of a host-list update went to make room: the update still goes out.
    while (!fits && host_list && open_ && origin != nullptr && !origin->open_) {
      origin = nullptr;
      fits = budget.make_room(QUEUE_ENTRY_BYTES, message.get(), this, nullptr, actions);
    }
    if (!fits) return;
    // Making room can close queues, and the last release of a text erases its entry, so the
    // earlier iterator may no longer be valid.
    found = budget.texts_.find(message.get());
  }
  if (found == budget.texts_.end()) {
    found = budget.texts_.emplace(message.get(), MemoryBudget::Text{0, origin, host_list}).first;
    budget.held_ += size;
    if (origin != nullptr) {
      origin->sending_ += size;
      ++origin->made_;
    }
  }
  MemoryBudget::Text& text = found->second;
  ++text.holders;
  budget.add(QUEUE_ENTRY_BYTES);
  // The entry is charged to the origin recorded with the text, not to the argument, because
  // `release_locked` later subtracts it from the recorded one.
  if (text.origin != nullptr) text.origin->sending_ += QUEUE_ENTRY_BYTES;
  // The mark restarts when bytes begin to wait, so time with an empty queue does not count as time
  // without reading.
  if (waiting_ == 0) progress_at_.store(now_ticks(), std::memory_order_relaxed);
  waiting_ += size + QUEUE_ENTRY_BYTES;
  if (host_list) {
    list_ = std::move(message);
  } else {
    messages_.push_back(std::move(message));
  }
}

void MessageQueue::push(Message message, MessageQueue* origin) {
  push_entry(std::move(message), origin, Kind::Frame);
}

void MessageQueue::push_answer(Message message) {
  push_entry(std::move(message), nullptr, Kind::Answer);
}

void MessageQueue::push_host_list(Message message, MessageQueue* cause) {
  push_entry(std::move(message), cause, Kind::HostList);
}

void MessageQueue::push_entry(Message message, MessageQueue* origin, Kind kind) {
  MemoryBudget::Actions actions;  // of the clients let go to make room, or a lane's new holder
  bool wake = false;
  {
    std::lock_guard lock(budget_->mutex_);
    push_locked(std::move(message), origin, kind, actions);
    // A waiting taker takes nothing before its update has a lane; the lane wakes it then.
    wake = open_ && taker_waiting_ && (head_ < messages_.size() || (list_ && list_may_go_locked()));
    if (wake) taker_waiting_ = false;
  }
  if (wake && ready_action_) ready_action_();
  for (auto& action : actions) action();
}

// `bytes` is the new total, not an increase: going from 100 to 400 needs room for 300 more, and
// going on to 150 gives back 250. Shrinking needs no room, so it succeeds on any open queue.
bool MessageQueue::hold_reading(std::size_t bytes) {
  MemoryBudget::Actions actions;
  bool held = true;
  {
    std::lock_guard lock(budget_->mutex_);
    if (!open_) return false;
    MemoryBudget& budget = *budget_;
    if (bytes <= reading_) {
      budget.held_ -= reading_ - bytes;
      sending_ -= reading_ - bytes;
      reading_ = bytes;
    } else if (budget.make_room(bytes - reading_, nullptr, nullptr, this, actions)) {
      budget.add(bytes - reading_);
      sending_ += bytes - reading_;
      reading_ = bytes;
    } else {
      held = false;
    }
  }
  for (auto& action : actions) action();
  return held;
}

void MessageQueue::close() {
  end(false);
}

void MessageQueue::replace() {
  end(true);
}

// An ordinary end is not an overflow, so the overflow action is discarded unrun. A waiting taker
// is woken so that its next `take` returns false and it can stop.
void MessageQueue::end(bool replaced) {
  std::function<void()> replaced_action;
  MemoryBudget::Actions actions;  // of a queue that its lane goes to
  bool wake = false;
  {
    std::lock_guard lock(budget_->mutex_);
    if (!open_) return;
    close_locked(actions);
    overflow_action_ = nullptr;
    if (replaced) replaced_action = std::exchange(replaced_action_, nullptr);
    wake = std::exchange(taker_waiting_, false);
  }
  if (wake && ready_action_) ready_action_();
  if (replaced_action) replaced_action();
  for (auto& action : actions) action();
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
  const std::size_t before = out.size();
  for (; head_ < messages_.size() && most > 0; --most) {
    // Once taken, an update can no longer be withdrawn in favour of a newer one, so it is
    // forgotten here.
    if (messages_[head_].get() == queued_list_) queued_list_ = nullptr;
    // This copy keeps the message alive and charged until the taker reports it written.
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
  // The update needs a place left in the batch: with `most` 1 and one frame queued, the frame goes
  // now and the update waits for a later call.
  if (messages_.empty() && most > 0 && list_ && list_may_go_locked()) {
    list_taken_ = true;
    taken_.push_back(list_);
    out.push_back(std::move(list_));
    list_ = nullptr;
  }
  // Compared with the earlier size because `out` may arrive with messages in it. An update held
  // back for want of a lane also counts as nothing taken.
  if (out.size() == before) taker_waiting_ = true;
  return true;
}

void MessageQueue::written() {
  MemoryBudget::Actions actions;  // of a queue that its lane goes to
  {
    std::lock_guard lock(budget_->mutex_);
    for (const Message& message : taken_) release_locked(message);
    taken_ = std::vector<Message>();
    progress_at_.store(now_ticks(), std::memory_order_relaxed);
    // The exchange comes first so that the flag is cleared even when `behind` has already given
    // the lane back.
    if (std::exchange(list_taken_, false) && lane_) drop_lane_locked(actions);
  }
  for (auto& action : actions) action();
}

void MessageQueue::behind() {
  MemoryBudget::Actions actions;  // of a queue that its lane goes to
  {
    std::lock_guard lock(budget_->mutex_);
    // Only the lane goes: the batch stays in `taken_` and charged. A lane granted for an update
    // not yet taken is kept.
    if (list_taken_ && lane_) drop_lane_locked(actions);
  }
  for (auto& action : actions) action();
}

// The sum includes this call's bytes. With a step of 1000, two calls of 600 give 600, which only
// adds up, then 1200, which marks the time and starts again from zero.
void MessageQueue::progressed(std::size_t bytes) {
  const std::size_t taken = progress_bytes_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  if (taken < budget_->progress_step()) return;
  progress_bytes_.store(0, std::memory_order_relaxed);
  progress_at_.store(now_ticks(), std::memory_order_relaxed);
}

std::shared_ptr<MessageQueue> make_message_queue(std::shared_ptr<MemoryBudget> budget) {
  return std::make_shared<MessageQueue>(std::move(budget));
}

// `sender` must not be null in this and the helpers below, as each calls through it unchecked.
void queue_message(const QueueSender& sender, Message message, MessageQueue* origin) {
  sender->push(std::move(message), origin);
}

void queue_answer(const QueueSender& sender, Message message) {
  sender->push_answer(std::move(message));
}

void queue_host_list(const QueueSender& sender, Message message, MessageQueue* cause) {
  sender->push_host_list(std::move(message), cause);
}

// Another thread may close the queue right after this answers false; `push_locked` therefore
// checks again under the mutex.
bool queue_closed(const QueueSender& sender) {
  return !sender->is_open();
}

}  // namespace trelmora::relay
