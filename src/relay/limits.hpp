// Every limit of one relay server, each with its default in one declaration. A server takes its
// limits when it starts (`start_relay_server`); the defaults are the product's, and tests lower
// them to reach them quickly.
#pragma once

#include <chrono>
#include <cstddef>

namespace trelmora::relay {

struct RelayLimits {
  // The largest message a joined client may send; a larger one ends its connection with Close
  // 1009. Room for any real payload of the hosts many times over.
  std::size_t message_bytes = std::size_t{256} * 1024 * 1024;
  // The largest message before the join: a join fits many times, and a connection that has not
  // joined holds little. A larger one ends the connection with Close 1009.
  std::size_t join_message_bytes = std::size_t{64} * 1024;
  // Bytes the outgoing queues of all clients may hold together, a frame queued for several
  // clients counted once: four messages of the largest size a client may send. Past it, the client
  // with the most bytes queued is dropped first (see `QueueBudget`).
  std::size_t queued_bytes = std::size_t{4} * 256 * 1024 * 1024;
  // A message larger than this is handled on the executor for large messages, off the
  // connections' strand: parsing it there takes longer than a few small messages' round trips.
  std::size_t large_message_bytes = std::size_t{256} * 1024;
  // A longer message is read into a text of its own at most this much per read, so that one read
  // never holds the connections' strand for long. The text grows at most to twice what it holds,
  // and never past the length that the message's current frame announces; once it holds more than
  // this, it grows on the executor for large messages, so that the strand never copies more than
  // this at once, however long the message.
  std::size_t read_step_bytes = std::size_t{64} * 1024;
  // Queued frames that one write to a client's socket carries at most: many small frames per
  // system call, and a batch is let go soon after it is written.
  std::size_t frames_per_write = 32;
  // A client that opens TCP but does not complete its upgrade request within this time is dropped.
  std::chrono::milliseconds handshake_timeout{5000};
  // A connection that has not joined within this time after its upgrade is closed.
  std::chrono::milliseconds join_timeout{6000};
  // How long a connection that is let go is given to read its Close frame before it ends.
  std::chrono::milliseconds close_pause{100};
  // A failed accept that can pass (no descriptors or memory left, a connection aborted before it
  // was taken) is tried again after this pause.
  std::chrono::milliseconds accept_retry_pause{100};
};

}  // namespace trelmora::relay
