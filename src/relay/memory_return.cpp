/*
 * Folds requests made while a timer wait is pending into that wait; clearing `pending_` before
 * returning memory lets later requests start another.
 */
#include "relay/memory_return.hpp"

#include "platform/memory.hpp"

namespace trelmora::relay {

void MemoryReturn::request() {
  std::lock_guard lock(mutex_);
  if (pending_) return;
  pending_ = true;
  timer_.expires_after(pause_);
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code&) {
    {
      std::lock_guard lock(self->mutex_);
      self->pending_ = false;
    }
    platform::return_free_memory();
  });
}

}  // namespace trelmora::relay
