#include "server/mod.hpp"

#include <memory>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/connection.hpp"
#include "server/output.hpp"
#include "server/registry.hpp"

namespace trelmora::server {

asio::awaitable<void> start_relay_server(unsigned short port) {
  using tcp = asio::ip::tcp;
  out_line("Starting WebSocket server...");
  auto ex = co_await asio::this_coro::executor;
  auto clients = std::make_shared<ClientList>();

  // Opened and bound by hand. The port is bound exclusively: a second start fails while a server
  // listens on it. On Linux that takes SO_REUSEADDR, which refuses a bind beside a listening socket
  // but not beside the closed connections of a server that has just ended (TIME_WAIT); without it
  // the relay could not start again for a minute after the program quit or restarted. (Windows
  // keeps the same rule with SO_EXCLUSIVEADDRUSE and never SO_REUSEADDR.)
  tcp::acceptor acceptor(ex);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
#ifndef _WIN32
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
#endif
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    err_line("Failed to bind: " + error_text(ec));
    co_return;
  }
  out_line("WebSocket server is running on ws://localhost:" + std::to_string(port));

  for (;;) {
    tcp::socket socket(asio::make_strand(ex));
    auto [accept_ec] = co_await acceptor.async_accept(socket, asio::as_tuple(asio::use_awaitable));
    if (accept_ec) co_return;
    auto socket_ex = socket.get_executor();
    asio::co_spawn(socket_ex, connection_task(std::move(socket), clients), asio::detached);
  }
}

}  // namespace trelmora::server
