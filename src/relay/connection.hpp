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
#include "relay/limits.hpp"
#include "relay/locks.hpp"
#include "relay/memory_return.hpp"
#include "relay/message_queue.hpp"
#include "relay/reading.hpp"
#include "relay/save_bursts.hpp"
#include "relay/waiting_room.hpp"

namespace trelmora::relay {

using WebSocket = boost::beast::websocket::stream<FrameWriter>;

// What every connection of one server shares.
struct ConnectionSettings {
  unsigned short port;                   // the relay's own, which the Host header must name
  RelayLimits limits;                    // the server's
  std::shared_ptr<MemoryBudget> budget;  // of every client of the server
  std::shared_ptr<WaitingRoom> waiting;  // the server's connections that have not joined
  asio::any_io_executor large_messages;  // where a message over `large_message_bytes` is handled
  // A strand of `large_messages`, where a message over `serial_message_bytes` is handled and the
  // text of one that long grows: one at a time.
  asio::any_io_executor serial_messages;
  std::shared_ptr<MemoryReturn> memory_return;  // asked after every connection's end
};

// The state of one connection. Every operation on it runs on the connection's strand (the
// executor of its socket). While it is joined and idle it holds no task: its one pending read owns
// it, each message read is handled by a task of its own, and its queue wakes the forwarder.
struct Connection {
  Connection(asio::ip::tcp::socket socket, ClientListHandle clients, std::string peer_text,
             std::shared_ptr<const ConnectionSettings> settings);
  // Every connection's end, joined or not, asks for the memory it took to go back to the system.
  ~Connection();

  WebSocket ws;
  ClientListHandle clients;
  const std::string peer_text;  // the client's address and port, as the lines show them
  const std::shared_ptr<const ConnectionSettings> settings;
  QueueSender queue;
  std::string host_name;               // once joined
  MessageReading reading;              // the message being read, `reading.hpp`'s own
  bool closing = false;                // a Close frame has gone out: nothing is written after it
  bool forwarding = false;             // a batch taken from the queue is being written
  bool may_be_page = false;            // its upgrade request's Origin allows it to join as the page
  bool replaced = false;               // a later join under its host name took its entry over
  WaitingRoom::Ticket waiting;         // held until the join succeeds
  std::shared_ptr<SaveBacklog> saves;  // once joined: its saves read and not yet answered
};

// The accepted socket's executor must be a strand. Ends when the connection has joined (its
// messages are then read and handled as they come) or has ended.
asio::awaitable<void> connection_task(asio::ip::tcp::socket socket, ClientListHandle clients,
                                      std::shared_ptr<const ConnectionSettings> settings);

// Writes what the connection's queue holds, a batch of at most the limits' `frames_per_write`
// frames per write, until the queue is empty; the queue's ready action calls it again. A failed
// write, or a connection that has sent its Close, closes the queue.
void forward_outgoing(const std::shared_ptr<Connection>& connection);

}  // namespace trelmora::relay
