/*
 * Keeps guests under rising numbers until `take_oldest` hands one out or its ticket is released,
 * whichever comes first. Tickets hold the room weakly, so they may outlive it.
 */
#include "relay/waiting_room.hpp"

#include <utility>

namespace trelmora::relay {

WaitingRoom::Ticket& WaitingRoom::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    release();
    room_ = std::move(other.room_);
    number_ = other.number_;
  }
  return *this;
}

void WaitingRoom::Ticket::release() {
  // Emptying `room_` makes a second release do nothing, and erasing a guest already taken is
  // harmless.
  if (auto room = std::exchange(room_, {}).lock()) {
    std::lock_guard lock(room->mutex_);
    room->guests_.erase(number_);
  }
}

WaitingRoom::Ticket WaitingRoom::enter(Guest guest) {
  std::lock_guard lock(mutex_);
  const std::uint64_t number = next_++;
  guests_.emplace(number, std::move(guest));
  return Ticket(weak_from_this(), number);
}

std::optional<WaitingRoom::Guest> WaitingRoom::take_oldest() {
  std::lock_guard lock(mutex_);
  if (guests_.empty()) return std::nullopt;
  auto oldest = guests_.begin();
  Guest guest = std::move(oldest->second);
  guests_.erase(oldest);
  return guest;
}

}  // namespace trelmora::relay
