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

  // Opened and bound by hand: the acceptor's convenience constructor would set SO_REUSEADDR, and
  // the port must be bound exclusively so that a second start fails while a server listens.
  tcp::acceptor acceptor(ex);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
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
