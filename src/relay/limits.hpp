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
  // What a connection may send before its join, its join included: a join fits many times, and a
  // connection that has not joined costs little. A larger message ends the connection with Close
  // 1009; messages that together take more end it as a failed join does.
  std::size_t join_message_bytes = std::size_t{64} * 1024;
  // Bytes that the clients together may make the relay hold: the frames waiting in their queues
  // and the messages they are still sending. Parsing a message holds about four times its size
  // (`parsing_bytes`): room to parse one of the largest size a client may send, and as much as
  // that message again for everyone else. Past it, a client is let go to make room (see
  // `MemoryBudget`).
  std::size_t budget_bytes = std::size_t{5} * 256 * 1024 * 1024;
  // A receiver for which bytes have waited this long without it reading any is the first to be
  // let go when the budget needs room.
  std::chrono::milliseconds unread_after{2000};
  // The longest host name a join may register; a longer one counts as none. Real names are short,
  // and the host list repeats every name to every host.
  std::size_t host_name_bytes = 256;
  // The most hosts the list holds; past it a new name is refused, never a joined host let go.
  // Well above what one browser page can open.
  std::size_t max_hosts = 1024;
  // A message larger than this is handled on the executor for large messages, off the
  // connections' strand: parsing it there takes longer than a few small messages' round trips.
  std::size_t large_message_bytes = std::size_t{256} * 1024;
  // Messages larger than this are handled one at a time on the executor for large messages, and
  // their texts grow there one at a time: however many clients send them, they hold one of its
  // threads, and the others stay free for smaller messages and the page's commands. Parsing a
  // message this large takes tens of milliseconds.
  std::size_t serial_message_bytes = std::size_t{4} * 1024 * 1024;
  // A longer message is read into a text of its own at most this much per read, so that one read
  // never holds the connections' strand for long. The text grows at most to twice what it holds,
  // and never past the length that the message's current frame announces; once it holds more than
  // `large_message_bytes`, it grows on the executor for large messages, so that the strand never
  // copies more than that at once, however long the message. A copy of that size takes tens of
  // microseconds: less than handing the text to another thread and back on a busy machine.
  std::size_t read_step_bytes = std::size_t{64} * 1024;
  // Host-list updates that are begun to be written at once, to all receivers together (see
  // `ListLanes`): few enough that a small frame never waits long behind them on the relay's
  // thread, enough that every host soon has the newest list.
  std::size_t host_list_lanes = 4;
  // Steps of connections that have not joined (an upgrade, the start of a join, a message before
  // the join) that run between two turns of everything else on the relay's thread (`Lobby`):
  // a flood of connections delays a joined host's frame by at most this many.
  std::size_t lobby_steps_per_turn = 8;
  // Queued frames that one write to a client's socket carries at most: many small frames per
  // system call, and a batch is let go soon after it is written.
  std::size_t frames_per_write = 32;
  // A client that opens TCP but does not complete its upgrade request within this time is dropped.
  std::chrono::milliseconds handshake_timeout{5000};
  // A connection that has not joined within this time after its upgrade is closed.
  std::chrono::milliseconds join_timeout{6000};
  // How long a connection that is let go is given to read its Close frame before it ends.
  std::chrono::milliseconds close_pause{100};
  // After a connection ends, the free memory goes back to the system within this time, and at most
  // once in this time while connections keep ending.
  std::chrono::milliseconds memory_return_pause{1000};
  // A failed accept that can pass (no descriptors or memory left, a connection aborted before it
  // was taken) is tried again after this pause.
  std::chrono::milliseconds accept_retry_pause{100};
};

}  // namespace trelmora::relay
