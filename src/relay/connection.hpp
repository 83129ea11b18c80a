// One accepted connection: the WebSocket handshake, the join under its time limit, the message
// loop, the disconnect sequence, and the forwarder that writes the connection's queue.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "relay/frame_writer.hpp"
#include "relay/host_list.hpp"
#include "relay/sync.hpp"
#include "relay/waiting_room.hpp"

namespace trelmora::relay {

inline constexpr std::chrono::seconds JOIN_TIMEOUT{6};
inline constexpr std::chrono::milliseconds CLOSE_PAUSE{100};
// A client that opens TCP but does not complete its upgrade request within this time is dropped.
inline constexpr std::chrono::seconds HANDSHAKE_TIMEOUT{5};
inline constexpr std::size_t MAX_MESSAGE_BYTES = std::size_t{256} * 1024 * 1024;
// Before its join a connection may send messages of this size at most: a join fits many times.
// A larger one ends the connection with Close 1009, like any message past `MAX_MESSAGE_BYTES`.
inline constexpr std::size_t JOIN_MESSAGE_MAX_BYTES = std::size_t{64} * 1024;
// The first read of each message goes into a buffer of this size inside the connection: a small
// message arrives in one read, and a connection waiting for its next message holds no other read
// buffer.
inline constexpr std::size_t FIRST_READ_BYTES = 128;
// A longer message is read into a text of its own, at most this much per read, so that one read
// never holds the connections' strand for long. The text grows at most to twice what it holds,
// and never past the length that the message's current frame announces; once it holds more than
// this, it grows on the large messages' executor (see `LARGE_MESSAGE_BYTES`), so that the strand
// never copies more than this at once, however long the message.
inline constexpr std::size_t READ_STEP_BYTES = std::size_t{64} << 10;
// Queued frames that one write to the socket carries at most.
inline constexpr std::size_t FRAMES_PER_WRITE = 32;

using WebSocket = boost::beast::websocket::stream<FrameWriter>;

struct ConnectionSettings {
  unsigned short port;                   // the relay's own, which the Host header must name
  std::shared_ptr<QueueBudget> budget;   // of every outgoing queue of the server
  std::shared_ptr<WaitingRoom> waiting;  // the server's connections that have not joined
  asio::any_io_executor large_messages;  // where a message over `LARGE_MESSAGE_BYTES` is handled
};

// The state of one connection. Every operation on it runs on the connection's strand (the
// executor of its socket). While it is joined and idle it holds no task: its one pending read owns
// it, each message read is handled by a task of its own, and its queue wakes the forwarder.
struct Connection {
  Connection(asio::ip::tcp::socket socket, ClientListHandle clients, std::string peer_text,
             asio::any_io_executor large_messages);

  WebSocket ws;
  ClientListHandle clients;
  const std::string peer_text;  // the client's address and port, as the lines show them
  const asio::any_io_executor large_messages;
  QueueSender queue;
  std::string host_name;                          // once joined
  std::array<char, FIRST_READ_BYTES> first_read;  // the start of the message being read
  std::size_t first_size = 0;
  // A longer message being read, its first read included: `held` bytes, then room for the next
  // read.
  std::string text;
  std::size_t held = 0;
  bool closing = false;         // a Close frame has gone out: nothing is written after it
  bool forwarding = false;      // a batch taken from the queue is being written
  bool may_be_page = false;     // its upgrade request's Origin allows it to join as the page
  bool replaced = false;        // a later join under its host name took its entry over
  WaitingRoom::Ticket waiting;  // held until the join succeeds
};

// The accepted socket's executor must be a strand. Ends when the connection has joined (its
// messages are then read and handled as they come) or has ended.
asio::awaitable<void> connection_task(asio::ip::tcp::socket socket, ClientListHandle clients,
                                      std::shared_ptr<const ConnectionSettings> settings);

// Writes what the connection's queue holds, a batch of at most `FRAMES_PER_WRITE` frames per
// write, until the queue is empty; the queue's ready action calls it again. A failed write, or a
// connection that has sent its Close, closes the queue.
void forward_outgoing(const std::shared_ptr<Connection>& connection);

}  // namespace trelmora::relay
