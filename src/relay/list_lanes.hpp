// The lanes in which the relay writes host-list updates.
//
// An update is the whole list, as long as every host's name and identifier together, and each
// change of the list sends it to every host: written all at once, the updates would take the
// relay's thread from every other frame. A receiver's update is begun only in a lane, and a fixed
// number of lanes is shared by all receivers: a receiver that finds none free waits for one in
// turn, first come first served, and each lane freed goes to the one that has waited longest. What
// other frames wait for a receiver never waits for a lane (`MessageQueue`).
//
// Threads: none of its own. The caller holds the lock that guards the queues (the budget's mutex).
#pragma once

#include <cstddef>
#include <deque>

namespace trelmora::relay {

class MessageQueue;

class ListLanes {
 public:
  explicit ListLanes(std::size_t lanes) : free_(lanes) {}

  // True when `queue` has a lane now; otherwise it waits in turn, and `release` gives it the lane.
  // A queue that waits does not ask again.
  bool acquire(MessageQueue* queue);
  // A lane is free again: gives it to the queue that has waited longest and returns that queue,
  // or none when none waits.
  MessageQueue* release();
  // `queue` no longer waits for a lane.
  void forget(MessageQueue* queue);

 private:
  std::size_t free_;
  std::deque<MessageQueue*> waiting_;
};

}  // namespace trelmora::relay
