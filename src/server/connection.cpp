/*
 * Takes one accepted socket from upgrade request to disconnect. `connection_task` wraps
 * `handle_connection`, which checks the request, accepts the handshake, starts `forward_outgoing`
 * beside itself, races the join against a timer and then reads messages one at a time until the
 * stream ends. Replies and routed messages do not go to the socket directly: they enter the queue,
 * from which the forwarder writes them as frames. Handler, forwarder and overflow task share one
 * `Connection` on its strand, and `closing` tells them that no more frames may follow. `release`
 * comes last, because it stops the forwarder, closes the queue and lets the socket go.
 */
#include "server/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/option.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "server/output.hpp"
#include "server/protocol.hpp"
#include "server/routing.hpp"
#include "server/upgrade_check.hpp"

namespace trelmora::server {
namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;
// Gives errors back as values in a tuple, so a failed read or write is handled where it happens.
// Waits that use plain `use_awaitable` throw instead.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string endpoint_text(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  // An IPv6 address holds colons itself, so brackets set the port apart: address ::1 with port
  // 5000 becomes [::1]:5000.
  std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

void configure(WebSocket& ws) {
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = HANDSHAKE_TIMEOUT;
  // A joined client may stay silent for as long as it likes; only the handshake has a limit here.
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  websocket::permessage_deflate deflate;
  deflate.server_enable = false;
  deflate.client_enable = false;
  ws.set_option(deflate);
  // The small limit holds until the join succeeds; `handle_connection` then raises it.
  ws.read_message_max(JOIN_MESSAGE_MAX_BYTES);
  ws.auto_fragment(false);
}

// Reads the next message. Pings and pongs are answered and consumed by the WebSocket layer.
asio::awaitable<ReadItem> read_item(Connection& connection) {
  // The read appends to `read_buffer`, so the buffer must be empty on entry. One read at a time
  // may run on a connection, as they all share this buffer.
  auto [ec, size] = co_await connection.ws.async_read(connection.read_buffer, use_tuple);
  (void)size;
  ReadItem item;
  if (ec == websocket::error::closed) {
    // The peer's Close frame has arrived, whereas `End` below means that the stream stopped
    // without one. The message loop treats both as a quiet end and writes a line only for `Error`.
    item.kind = ReadItem::Kind::Close;
  } else if (ec == asio::error::eof || ec == beast::http::error::end_of_stream) {
    item.kind = ReadItem::Kind::End;
  } else if (ec) {
    item.kind = ReadItem::Kind::Error;
    item.payload = error_text(ec);
  } else if (connection.ws.got_text()) {
    item.kind = ReadItem::Kind::Text;
    item.payload = beast::buffers_to_string(connection.read_buffer.data());
  } else {
    // The payload stays empty: the bytes of a binary message are dropped with the buffer.
    item.kind = ReadItem::Kind::Binary;
  }
  // Without this the next message would begin with the bytes of this one. It also has to precede
  // the shrink below, which keeps room for whatever is still in the buffer.
  connection.read_buffer.consume(connection.read_buffer.size());
  // An idle connection keeps no room for a large message it once received.
  if (connection.read_buffer.capacity() > JOIN_MESSAGE_MAX_BYTES) {
    connection.read_buffer.shrink_to_fit();
  }
  co_return item;
}

// A read for the join: the read itself runs as a task of its own and is never cancelled, so that
// a join abandoned at its time limit leaves the stream usable for the Close frame.
asio::awaitable<ReadItem> read_for_join(std::shared_ptr<Connection> connection) {
  auto ex = co_await asio::this_coro::executor;
  using ResultChannel = asio::experimental::channel<void(error_code, ReadItem)>;
  // Room for one item lets `try_send` store the result even when nobody is waiting for it. Reading
  // task and waiter share ownership of the channel, so it outlives a join that was given up.
  auto result = std::make_shared<ResultChannel>(ex, 1);
  asio::co_spawn(
      ex,
      [connection, result]() -> asio::awaitable<void> {
        ReadItem item = co_await read_item(*connection);
        result->try_send(error_code{}, std::move(item));
      },
      asio::detached);
  // Only this wait is cancelled when the time limit wins; the detached read goes on and holds the
  // connection alive until it ends.
  co_return co_await result->async_receive(asio::use_awaitable);
}

// Sends a Close frame without status code or reason, ignoring failure, then pauses. A peer that
// does not answer the Close does not hold the pause up. Nothing is written after the Close.
asio::awaitable<void> send_close_and_pause(std::shared_ptr<Connection> connection) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer pause(ex);
  // The clock starts before the Close is sent, so the closing counts towards the pause: if it
  // takes 30 ms of the 100, the last wait lasts 70.
  pause.expires_after(CLOSE_PAUSE);
  if (!connection->closing) {
    // Set before the first suspension, so that a forwarder resumed while the Close is under way
    // sees it and writes nothing more.
    connection->closing = true;
    // Errors come back as values, so a failed close also finishes first and the rest of the pause
    // is still waited out.
    auto closed = co_await (connection->ws.async_close(websocket::close_reason{}, use_tuple) ||
                            pause.async_wait(use_tuple));
    if (closed.index() == 1) co_return;  // the pause has passed
  }
  co_await pause.async_wait(use_tuple);
}

// A client whose queue overflowed: it gets a Close frame after what it has been sent, and the
// connection ends after the pause, whether or not the client has read it by then. The handler's
// read then ends and the disconnect sequence follows.
asio::awaitable<void> drop_unread_client(std::shared_ptr<Connection> connection,
                                         std::string peer_text, std::size_t limit) {
  err_line("Closing the connection from " + peer_text + ": it does not read what is sent to it (" +
           std::to_string(limit) + " bytes queued)");
  if (!connection->closing) {
    connection->closing = true;
    // Goes through the frame writer, as the queued text frames do, and so takes its place behind
    // the frames already appended there.
    connection->ws.next_layer().append_close_frame();
  }
  asio::steady_timer pause(co_await asio::this_coro::executor);
  pause.expires_after(CLOSE_PAUSE);
  co_await pause.async_wait(use_tuple);
  error_code ignored;
  // Shuts the socket down without closing it: the handler may still be reading from it, and closes
  // it in `release`.
  beast::get_lowest_layer(connection->ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
}

// Reads the upgrade request and checks its Host and Origin. Gives the request to upgrade, or
// nothing after the refusal (403 and its line) or a failed read (the handshake-failure lines are
// then the caller's, with `failure`).
asio::awaitable<std::optional<beast::http::request<beast::http::empty_body>>> read_upgrade_request(
    Connection& connection, const std::string& peer_text, unsigned short port,
    std::optional<error_code>& failure) {
  namespace http = beast::http;
  auto& stream = connection.ws.next_layer().next_layer();
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  // The timeout set in `configure` covers only the WebSocket layer's own handshake. This read runs
  // beneath that layer and needs a deadline of its own.
  stream.expires_after(HANDSHAKE_TIMEOUT);
  auto [ec, size] = co_await http::async_read(stream, buffer, parser, use_tuple);
  (void)size;
  // The deadline would otherwise stay on the stream and cut off later operations.
  stream.expires_never();
  if (ec) {
    // Tells the two empty results apart: with `failure` set the read failed, without it the
    // request was refused and answered.
    failure = ec;
    co_return std::nullopt;
  }
  auto request = parser.release();
  // An absent header gives nothing, which differs from one that is present but empty. The view
  // points into `request` and must not outlive it.
  auto header = [&](http::field field) -> std::optional<std::string_view> {
    auto found = request.find(field);
    if (found == request.end()) return std::nullopt;
    return std::string_view(found->value().data(), found->value().size());
  };
  if (auto refusal =
          upgrade_refusal(header(http::field::host), header(http::field::origin), port)) {
    err_line("❌ WebSocket upgrade refused from " + peer_text + ": " + *refusal);
    http::response<http::string_body> response{http::status::forbidden, request.version()};
    response.set(http::field::connection, "close");
    response.set(http::field::content_type, "text/plain");
    response.body() = "Forbidden";
    response.prepare_payload();
    co_await http::async_write(connection.ws.next_layer(), response, use_tuple);
    // Awaited before returning, because the caller closes the socket as soon as it gets an empty
    // result without a failure.
    co_await connection.ws.next_layer().drained();
    co_return std::nullopt;
  }
  co_return request;
}

// Ends both halves of the connection and must run on its strand. The forwarder is cancelled first,
// in case it is waiting on the queue or on a write; errors of the shutdown are ignored, since the
// peer may have gone already.
void release(Connection& connection, const QueueSender& queue) {
  connection.abort_forwarder.emit(asio::cancellation_type::terminal);
  queue->close();
  error_code ignored;
  beast::get_lowest_layer(connection.ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(connection.ws).close();
}

// Closes the queue however the forwarder ends, be it by return, exception or cancellation, so that
// no open queue is left without a reader.
struct CloseQueueOnExit {
  QueueSender queue;
  ~CloseQueueOnExit() { queue->close(); }
};

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket) : ws(std::move(socket)) {}

// Moves messages from the queue to the socket in batches until the queue ends, the connection
// closes or a write fails.
asio::awaitable<void> forward_outgoing(QueueSender queue, std::shared_ptr<Connection> connection) {
  CloseQueueOnExit closer{queue};
  FrameWriter& writer = connection->ws.next_layer();
  for (;;) {
    std::vector<Message> batch;
    if (!co_await queue->take(batch, FRAMES_PER_WRITE)) co_return;
    // Checked after the wait, because the connection may have begun to close meanwhile; the batch
    // just taken is then dropped.
    if (connection->closing || !connection->ws.is_open() || writer.failed()) co_return;
    std::size_t bytes = 0;
    for (Message& message : batch) {
      // The size is read before the message is moved away. Frame headers are not counted.
      bytes += message->size();
      writer.append_text_frame(std::move(message));
    }
    const error_code ec = co_await writer.drained();
    // Reported once the write has finished, and also when it failed: messages of 300 and 500 bytes
    // give one report of 800.
    queue->written(bytes);
    if (ec) co_return;
  }
}

// Returns an error when the peer's address cannot be read or the handshake fails. A refused
// upgrade, a failed join and an ordinary disconnect all count as handled.
asio::awaitable<std::expected<void, std::string>> handle_connection(asio::ip::tcp::socket socket,
                                                                    ClientListHandle clients,
                                                                    ConnectionSettings settings) {
  using namespace asio::experimental::awaitable_operators;
  error_code ec;
  tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) co_return std::unexpected(error_text(ec));
  const std::string peer_text = endpoint_text(peer);
  out_line("Connection attempt from: " + peer_text);

  // Frames are small and latency matters more than packet count: no Nagle delay.
  socket.set_option(tcp::no_delay(true), ec);
  auto ex = socket.get_executor();
  auto connection = std::make_shared<Connection>(std::move(socket));
  // Cannot happen in the constructor, since no shared pointer to the connection exists until
  // `make_shared` returns.
  connection->ws.next_layer().set_owner(connection);
  configure(connection->ws);
  std::optional<error_code> read_failure;
  auto request = co_await read_upgrade_request(*connection, peer_text, settings.port, read_failure);
  if (!request && !read_failure) {  // refused
    beast::get_lowest_layer(connection->ws).close();
    co_return std::expected<void, std::string>{};
  }
  error_code handshake_ec;
  if (read_failure) {
    handshake_ec = *read_failure;
  } else {
    // The request has been read already, so the accept is given it instead of reading one from the
    // stream.
    std::tie(handshake_ec) = co_await connection->ws.async_accept(*request, use_tuple);
    request.reset();  // its fields would stay for the life of the connection
  }
  if (handshake_ec) {
    std::string text = error_text(handshake_ec);
    err_line("❌ WebSocket handshake failed from " + peer_text + ": " + text);
    beast::get_lowest_layer(connection->ws).close();
    co_return std::unexpected(text);
  }
  out_line("✅ WebSocket handshake successful from " + peer_text);
  connection->ws.text(true);

  QueueSender queue = make_message_queue(ex, settings.queued_bytes);
  // The queue holds this callback, and a strong pointer in it would keep the connection alive for
  // as long as anyone holds the queue. The work is spawned on `ex` because the sender that
  // overflows the queue may run on another connection's strand.
  queue->on_overflow(
      [weak = std::weak_ptr<Connection>(connection), ex, peer_text, limit = settings.queued_bytes] {
        if (auto held = weak.lock()) {
          asio::co_spawn(ex, drop_unread_client(std::move(held), peer_text, limit), asio::detached);
        }
      });
  JoinSlot slot;
  const std::string client_id = generate_client_id();
  // Started before the join, so that frames queued during it go out at once. The bound slot is
  // what lets `release` cancel this task.
  asio::co_spawn(ex, forward_outgoing(queue, connection),
                 asio::bind_cancellation_slot(connection->abort_forwarder.slot(), asio::detached));

  bool joined = false;
  {
    asio::steady_timer limit(ex);
    limit.expires_after(JOIN_TIMEOUT);
    ReadNext read_next = [connection] { return read_for_join(connection); };
    try {
      auto outcome = co_await (handle_client_join(read_next, slot, clients, queue, client_id) ||
                               limit.async_wait(asio::use_awaitable));
      // Index 0 means that the join returned before the limit, but it may have returned a refusal,
      // hence the second test. Index 1 means that the six seconds passed first.
      joined = outcome.index() == 0 && std::get<0>(outcome).has_value();
    } catch (const std::exception&) {
      joined = false;
    }
  }
  if (!joined) {
    out_line("timeout: connection closed");
    co_await send_close_and_pause(connection);
    release(*connection, queue);
    co_return std::expected<void, std::string>{};
  }

  const std::string host_name = *slot.host_name;
  // Raises the limit from 64 KiB to 256 MiB, now that the client has joined.
  connection->ws.read_message_max(MAX_MESSAGE_BYTES);
  for (bool reading = true; reading;) {
    ReadItem item = co_await read_item(*connection);
    switch (item.kind) {
      case ReadItem::Kind::End:
      case ReadItem::Kind::Close:
        reading = false;
        break;
      case ReadItem::Kind::Error:
        err_line("WebSocket error: " + item.payload);
        reading = false;
        break;
      case ReadItem::Kind::Binary:
        break;
      case ReadItem::Kind::Text: {
        auto message = incoming_message_from_str(item.payload);
        if (!message) {
          err_line("Failed to parse incoming message");
          // Leaves the switch, not the loop: a malformed message costs the client that message and
          // not its connection.
          break;
        }
        // The type is the client's text; quoting turns a line feed in it into \n, so the output
        // stays one line.
        out_line("received message " + quoted_text(message->type));
        if (message->type == SAVE_PREFS_TYPE) {
          co_await handle_save_prefs(message->data, queue, clients);
        } else {
          co_await route_action(message->data, message->to, host_name, clients);
        }
        break;
      }
    }
  }

  out_line("📣 Host disconnected " + escaped_text(host_name));
  co_await send_close_and_pause(connection);
  {
    // The lock covers the removal alone. The block ends before the broadcast, which therefore runs
    // without this guard and sees the list without this host.
    auto guard = co_await clients->lock.lock();
    remove_client(clients->entries, host_name, queue);
  }
  co_await broadcast_host_list(clients);
  release(*connection, queue);
  co_return std::expected<void, std::string>{};
}

// Runs detached, so an exception that left it would vanish without a line; both returned errors
// and exceptions are therefore written here.
asio::awaitable<void> connection_task(asio::ip::tcp::socket socket, ClientListHandle clients,
                                      ConnectionSettings settings) {
  try {
    auto handled = co_await handle_connection(std::move(socket), std::move(clients), settings);
    if (!handled) err_line("Error handling connection: " + handled.error());
  } catch (const std::exception& e) {
    err_line(std::string("Error handling connection: ") + e.what());
  }
}

}  // namespace trelmora::server
