#include "relay/listener.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "relay/closing.hpp"
#include "relay/connection.hpp"
#include "relay/host_list.hpp"
#include "relay/output.hpp"

namespace trelmora::relay {
namespace {

// Failures of accept that say nothing about the listener itself: they pass once descriptors,
// buffers or memory are released, or concern only the one connection that was being taken.
bool accept_can_pass(const boost::system::error_code& ec) {
  namespace error = asio::error;
  return ec == error::no_descriptors || ec == error::no_buffer_space || ec == error::no_memory ||
         ec == error::connection_aborted || ec == error::connection_reset ||
         ec == error::interrupted || ec == error::try_again || ec == error::would_block ||
         ec == error::timed_out || ec == error::network_down || ec == error::network_unreachable ||
         ec == error::host_unreachable || ec == error::no_protocol_option ||
         ec == error::operation_not_supported ||
         ec == boost::system::errc::make_error_code(
                   boost::system::errc::too_many_files_open_in_system) ||
         ec == boost::system::errc::make_error_code(boost::system::errc::protocol_error) ||
         ec == boost::system::errc::make_error_code(boost::system::errc::operation_not_permitted);
}

asio::awaitable<void> run_on_its_executor(std::function<void()> action) {
  action();
  co_return;
}

bool out_of_descriptors(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors ||
         ec == boost::system::errc::make_error_code(
                   boost::system::errc::too_many_files_open_in_system);
}

// A strand over an io_context's own executor is small enough to be held inside an
// `any_io_executor`, so the copies that every pending operation of every connection keeps cost no
// allocation; a strand over any other executor is allocated once per copy.
asio::any_io_executor make_relay_strand(const asio::any_io_executor& ex) {
  if (const auto* io = ex.target<asio::io_context::executor_type>()) return asio::make_strand(*io);
  return asio::make_strand(ex);
}

// The ports on which a server of this process listens, one entry per server.
class ListeningHere {
 public:
  explicit ListeningHere(unsigned short port) : port_(port) {
    std::lock_guard lock(mutex());
    ports().insert(port_);
  }
  ~ListeningHere() {
    std::lock_guard lock(mutex());
    ports().erase(ports().find(port_));
  }
  ListeningHere(const ListeningHere&) = delete;
  ListeningHere& operator=(const ListeningHere&) = delete;
  static bool holds(unsigned short port) {
    std::lock_guard lock(mutex());
    return ports().contains(port);
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::multiset<unsigned short>& ports() {
    static std::multiset<unsigned short> p;
    return p;
  }
  unsigned short port_;
};

}  // namespace

asio::awaitable<void> start_relay_server(unsigned short port, RelayLimits limits,
                                         asio::any_io_executor large_messages,
                                         BindFailed bind_failed) {
  using tcp = asio::ip::tcp;
  out_line("Starting WebSocket server...");
  auto ex = co_await asio::this_coro::executor;
  auto clients = std::make_shared<ClientList>(limits.max_hosts);

  // Opened and bound by hand. The port is bound exclusively: a second start fails while a server
  // listens on it. On Linux that takes SO_REUSEADDR, which refuses a bind beside a listening socket
  // but not beside the closed connections of a server that has just ended (TIME_WAIT); without it
  // the relay could not start again for a minute after the program quit or restarted. (Windows
  // keeps the same rule with SO_EXCLUSIVEADDRUSE and never SO_REUSEADDR.)
  if (!large_messages) large_messages = ex;
  // Accepted on `large_messages`, not on the relay's thread. The reactor keeps a small record for
  // every socket open at once, allocated by the thread that takes the connection, and keeps it for
  // the life of the server, for the next socket. Taken on the relay's thread, a flood of
  // connections would leave one such record between each two connections' freed memory in that
  // thread's heap, holding a page each after they end (about 4 KiB for each connection of the
  // flood); taken on a thread of the pool, the records lie together in that thread's heap and the
  // connections' memory can go back to the system whole.
  tcp::acceptor acceptor(large_messages);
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
    // A server of this process on the port is the relay the caller wants: no failure.
    if (bind_failed && !ListeningHere::holds(port)) bind_failed(error_text(ec));
    co_return;
  }
  const ListeningHere listening(port);
  out_line("WebSocket server is running on ws://localhost:" + std::to_string(port));

  // Every connection of this server runs on one strand: a frame passes from its sender to its
  // receivers without waking another thread.
  const asio::any_io_executor relay_strand = make_relay_strand(ex);
  // Held here alone: when the server ends, the connections waiting in it go.
  const auto lobby = std::make_shared<Lobby>(relay_strand, limits.lobby_steps_per_turn);
  const auto settings = std::make_shared<const ConnectionSettings>(ConnectionSettings{
      port, limits,
      std::make_shared<MemoryBudget>(limits.budget_bytes, limits.unread_after,
                                     limits.host_list_lanes),
      std::make_shared<WaitingRoom>(), large_messages, asio::make_strand(large_messages),
      std::make_shared<MemoryReturn>(large_messages, limits.memory_return_pause), lobby});
  asio::steady_timer pause(ex);
  bool failing = false;  // a passing failure has been reported and no accept succeeded since
  for (;;) {
    tcp::socket socket(relay_strand);
    auto [accept_ec] = co_await acceptor.async_accept(socket, asio::as_tuple(asio::use_awaitable));
    if (accept_ec && out_of_descriptors(accept_ec)) {
      // Without a free descriptor an accept fails even while nobody is waiting: let a connection
      // go only for one that is.
      auto [wait_ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read,
                                                    asio::as_tuple(asio::use_awaitable));
      if (auto guest = wait_ec ? std::nullopt : settings->waiting->take_oldest()) {
        closing_line(guest->peer_text, CloseReason::DescriptorsShort);
        // Accept again once its descriptor is free, and not before: another would go for nothing.
        co_await asio::co_spawn(guest->executor, run_on_its_executor(std::move(guest->close)),
                                asio::use_awaitable);
        continue;
      }
    }
    if (accept_ec) {
      if (!accept_can_pass(accept_ec)) {
        err_line("WebSocket server stopped: " + error_text(accept_ec));
        co_return;
      }
      if (!failing) err_line("Failed to accept a connection, retrying: " + error_text(accept_ec));
      failing = true;
      pause.expires_after(settings->limits.accept_retry_pause);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    failing = false;
    auto socket_ex = socket.get_executor();
    asio::co_spawn(socket_ex, connection_task(std::move(socket), clients, settings),
                   asio::detached);
  }
}

}  // namespace trelmora::relay
