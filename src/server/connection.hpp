// One accepted connection: the WebSocket handshake, the join under its time limit, the message
// loop, the disconnect sequence, and the forwarder that writes the connection's queue.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "server/frame_writer.hpp"
#include "server/registry.hpp"
#include "server/sync.hpp"

namespace trelmora::server {

inline constexpr std::chrono::seconds JOIN_TIMEOUT{6};
inline constexpr std::chrono::milliseconds CLOSE_PAUSE{100};
// A client that opens TCP but does not complete its upgrade request within this time is dropped.
inline constexpr std::chrono::seconds HANDSHAKE_TIMEOUT{5};
inline constexpr std::size_t MAX_MESSAGE_BYTES = std::size_t{256} * 1024 * 1024;
// Before its join a connection may send messages of this size at most: a join fits many times.
// A larger one ends the connection with Close 1009, like any message past `MAX_MESSAGE_BYTES`.
inline constexpr std::size_t JOIN_MESSAGE_MAX_BYTES = std::size_t{64} * 1024;
// Queued frames that one write to the socket carries at most.
inline constexpr std::size_t FRAMES_PER_WRITE = 32;

using WebSocket = boost::beast::websocket::stream<FrameWriter>;

struct ConnectionSettings {
  unsigned short port;       // the relay's own, which the Host header must name
  std::size_t queued_bytes;  // the limit of the outgoing queue
};

// The state one connection's handler and forwarder share. Every operation on it runs on the
// connection's strand (the executor of its socket).
struct Connection : std::enable_shared_from_this<Connection> {
  explicit Connection(asio::ip::tcp::socket socket);

  WebSocket ws;
  boost::beast::flat_buffer read_buffer;
  bool closing = false;  // a Close frame has gone out: nothing is written after it
  asio::cancellation_signal abort_forwarder;
};

// The accepted socket's executor must be a strand.
asio::awaitable<void> connection_task(asio::ip::tcp::socket socket, ClientListHandle clients,
                                      ConnectionSettings settings);
asio::awaitable<std::expected<void, std::string>> handle_connection(asio::ip::tcp::socket socket,
                                                                    ClientListHandle clients,
                                                                    ConnectionSettings settings);
asio::awaitable<void> forward_outgoing(QueueSender queue, std::shared_ptr<Connection> connection);

}  // namespace trelmora::server
