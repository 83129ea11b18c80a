// Reading a client's messages from its socket: one message at a time, a small one in one read, a
// long one in steps into a text of its own whose room is charged to the relay's memory budget (see
// `RelayLimits::read_step_bytes` and `MessageQueue::hold_reading`).
//
// Threads: every call runs on the connection's strand; the completion is called there too.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace trelmora::relay {

// One item read from a client's socket.
struct ReadItem {
  // Unheld: a text message for which no memory could be had; the stream yields nothing more.
  // Refused: the budget let the client go while it read (its line is the budget's); likewise.
  enum class Kind { Text, Binary, Close, End, Error, Unheld, Refused };
  Kind kind = Kind::End;
  // The text of a Text item, the error text of an Error item, the decimal size of an Unheld one.
  std::string payload;
  std::size_t size = 0;  // the size of a Text or Binary message
};
using ReadNext = std::function<boost::asio::awaitable<ReadItem>()>;

// The first read of each message goes into a buffer of this size inside the connection: a small
// message arrives in one read, and a connection waiting for its next message holds no other read
// buffer. (A longer message continues in a text of its own.)
inline constexpr std::size_t FIRST_READ_BYTES = 128;

// The reader's state inside each connection (`Connection::reading_parts`): the functions below
// keep it, and the connection marks `bad_close` when a client's Close carries a code no one may
// send.
struct MessageReading {
  std::array<char, FIRST_READ_BYTES> first_read;  // the start of the message being read
  std::size_t first_size = 0;
  // A longer message being read, its first read included: `held` bytes, then room for the next
  // read.
  std::string text;
  std::size_t held = 0;
  bool charged = false;         // the message being read, or its handling, holds room in the budget
  std::size_t before_join = 0;  // the bytes of the messages read before the join
  bool bad_close = false;       // the client's Close carried a status code no one may send
};

class Connection;

// Reads the next message and gives it to `done`. Pings and pongs are answered and consumed by the
// WebSocket layer. The first read goes into the connection's small `first_read` buffer, so a
// connection waiting for a message holds no other read buffer and a small message arrives in one
// read; a longer message continues in `text`, whose room is charged to the budget before it is
// made. A message for which no room can be had is given as `Unheld`, one whose room the budget
// refused as `Refused`. The charge of a Text item stays until `message_handled`.
void read_message(std::shared_ptr<Connection> connection,
                  std::move_only_function<void(ReadItem)> done);

// What handling the last Text item holds now, its text included: `bytes`, charged to the budget
// until `message_handled`. False when the budget could not make room: the client is being let go.
// A message read in the first read is small and charged nothing.
bool hold_for_handling(Connection& connection, std::size_t bytes);

// The most that parsing a message of `size` bytes, whose text takes `text_capacity`, holds at once:
// its text, its data's compact text (about as long as the message), while an object's members
// are put in order a copy of that object, and four bytes per member (a member takes at least
// five): about four times the message, whatever its shape.
constexpr std::size_t parsing_bytes(std::size_t text_capacity, std::size_t size) {
  return text_capacity + 3 * size;
}

// The handling of the last Text item has ended: its room no longer counts.
void message_handled(Connection& connection);

// A read for the join. The read itself is never cancelled, so that a join abandoned at its time
// limit leaves the stream usable for the Close frame. Unheld and Refused items come as Error, and
// so does every item once the messages read before the join, text and binary, hold more than the
// limits' `join_message_bytes` together.
boost::asio::awaitable<ReadItem> read_for_join(std::shared_ptr<Connection> connection);

}  // namespace trelmora::relay
