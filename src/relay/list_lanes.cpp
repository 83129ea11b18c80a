/*
 * Counts free lanes and hands a released one straight to the first waiter, leaving `free_`
 * unchanged.
 */
#include "relay/list_lanes.hpp"

#include <algorithm>

namespace trelmora::relay {

bool ListLanes::acquire(MessageQueue* queue) {
  if (free_ > 0 && waiting_.empty()) {
    --free_;
    return true;
  }
  waiting_.push_back(queue);
  return false;
}

MessageQueue* ListLanes::release() {
  if (waiting_.empty()) {
    ++free_;
    return nullptr;
  }
  MessageQueue* next = waiting_.front();
  waiting_.pop_front();
  return next;
}

void ListLanes::forget(MessageQueue* queue) {
  // A lane that `queue` already holds is not freed here; that takes `release`.
  std::erase(waiting_, queue);
}

}  // namespace trelmora::relay
