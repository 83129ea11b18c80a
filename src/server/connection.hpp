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
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "server/registry.hpp"
#include "server/sync.hpp"

namespace trelmora::server {

inline constexpr std::chrono::seconds JOIN_TIMEOUT{6};
inline constexpr std::chrono::milliseconds CLOSE_PAUSE{100};
// A client that opens TCP but does not complete its upgrade request within this time is dropped.
inline constexpr std::chrono::seconds HANDSHAKE_TIMEOUT{5};
inline constexpr std::size_t MAX_MESSAGE_BYTES = std::size_t{256} * 1024 * 1024;
inline constexpr std::size_t WRITE_BUFFER_BYTES = std::size_t{128} * 1024;

using WebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// The state one connection's handler and forwarder share. Every operation on it runs on the
// connection's strand (the executor of its socket).
struct Connection {
  explicit Connection(asio::ip::tcp::socket socket);

  WebSocket ws;
  boost::beast::flat_buffer read_buffer;
  AsyncMutex writer;  // held by whoever writes a frame: the forwarder or a Close
  asio::cancellation_signal abort_forwarder;
};

// The accepted socket's executor must be a strand.
asio::awaitable<void> connection_task(asio::ip::tcp::socket socket, ClientListHandle clients);
asio::awaitable<std::expected<void, std::string>> handle_connection(asio::ip::tcp::socket socket,
                                                                    ClientListHandle clients);
asio::awaitable<void> forward_outgoing(QueueSender queue, std::shared_ptr<Connection> connection);

}  // namespace trelmora::server
