#include "relay/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/option.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "base/result.hpp"
#include "relay/closing.hpp"
#include "relay/join.hpp"
#include "relay/output.hpp"
#include "relay/protocol.hpp"
#include "relay/reading.hpp"
#include "relay/routing.hpp"
#include "relay/upgrade_check.hpp"

namespace trelmora::relay {
namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string endpoint_text(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

}  // namespace

void Connection::configure() {
  const RelayLimits& limits = settings_->limits;
  // The WebSocket layer refuses the status codes that RFC 6455 reserves, save those from 5000 on:
  // a Close with one of those is a protocol fault as well, answered with 1002, not echoed.
  ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::close || ws_.reason().code < 5000) return;
    reading_.bad_close = true;
    ws_.next_layer().answer_close_with(websocket::close_code::protocol_error);
  });
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = limits.handshake_timeout;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws_.set_option(timeouts);
  websocket::permessage_deflate deflate;
  deflate.server_enable = false;
  deflate.client_enable = false;
  ws_.set_option(deflate);
  ws_.read_message_max(limits.join_message_bytes);
  ws_.auto_fragment(false);
}

// Sends a Close frame without status code or reason, ignoring failure, then pauses. A peer that
// does not answer the Close does not hold the pause up. Nothing is written after the Close.
asio::awaitable<void> Connection::send_close_and_pause(std::shared_ptr<Connection> self) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer pause(ex);
  pause.expires_after(self->settings_->limits.close_pause);
  if (!self->closing_) {
    self->closing_ = true;
    auto closed = co_await (self->ws_.async_close(websocket::close_reason{}, use_tuple) ||
                            pause.async_wait(use_tuple));
    // Nothing of its queue goes out after the Close: the queue closes now, not when its taker
    // would next take (a host-list update waiting for a lane may never be taken), so that a join
    // that finds the host list full prunes its entry, and a lane it holds goes to another.
    self->queue_->close();
    if (closed.index() == 1) co_return;  // the pause has passed
  }
  co_await pause.async_wait(use_tuple);
}

// Closes a connection that the relay lets go of: a Close frame after what it has been sent, and
// the connection ends after the pause, whether or not the client has read it by then. The
// handler's read then ends and the disconnect sequence follows.
asio::awaitable<void> Connection::close_after_pause(std::shared_ptr<Connection> self) {
  if (!self->closing_) {
    self->closing_ = true;
    self->ws_.next_layer().append_close_frame();
  }
  asio::steady_timer pause(co_await asio::this_coro::executor);
  pause.expires_after(self->settings_->limits.close_pause);
  co_await pause.async_wait(use_tuple);
  error_code ignored;
  beast::get_lowest_layer(self->ws_).shutdown(tcp::socket::shutdown_both, ignored);
}

// Closes a connection that the relay lets go of while it may still read: a client that the memory
// budget let go to make room (`Unread`, `Sender`), or one whose host name a later join has taken
// over (`Replaced`): it would receive nothing more. A replaced one's end is quiet: the host is
// still connected, through the newer connection, and the host list unchanged.
asio::awaitable<void> Connection::let_go(std::shared_ptr<Connection> self, CloseReason reason) {
  if (reason == CloseReason::Replaced) self->replaced_ = true;
  closing_line(self->peer_text_, reason, std::to_string(self->queue_->bytes_at_overflow()));
  co_await close_after_pause(std::move(self));
}

// Answers an upgrade request that is refused with `status` and a short text, and lets the answer
// go out.
asio::awaitable<void> Connection::answer_refusal(beast::http::status status, unsigned version,
                                                 std::string text) {
  namespace http = beast::http;
  http::response<http::string_body> response{status, version};
  response.set(http::field::connection, "close");
  response.set(http::field::content_type, "text/plain");
  response.body() = std::move(text);
  response.prepare_payload();
  co_await http::async_write(ws_.next_layer(), response, use_tuple);
  co_await ws_.next_layer().drained();
}

// Reads the upgrade request and checks its Host and Origin. Gives the request to upgrade, or
// nothing after the refusal (403 and its line) or a failed read (the handshake-failure lines are
// then the caller's, with `failure`).
asio::awaitable<std::optional<beast::http::request<beast::http::empty_body>>>
Connection::read_upgrade_request(std::optional<error_code>& failure) {
  const unsigned short port = settings_->port;
  namespace http = beast::http;
  using namespace asio::experimental::awaitable_operators;
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  asio::steady_timer limit(co_await asio::this_coro::executor);
  limit.expires_after(settings_->limits.handshake_timeout);
  auto read =
      co_await (http::async_read(ws_.next_layer().next_layer(), buffer, parser, use_tuple) ||
                limit.async_wait(use_tuple));
  // What follows the read, the answer or the end, waits for its turn as every step before the
  // join does.
  co_await lobby_turn(settings_->lobby);
  if (read.index() == 1) {  // the read was cancelled at the limit
    failure = beast::error::timeout;
    co_return std::nullopt;
  }
  if (auto [ec, size] = std::get<0>(read); ec) {
    failure = ec;
    co_return std::nullopt;
  }
  auto request = parser.release();
  // What the client sent after its request, its first frames perhaps, is the WebSocket's to read.
  ws_.next_layer().put_back(beast::buffers_to_string(buffer.data()));
  auto header = [&](http::field field) -> std::optional<std::string_view> {
    auto found = request.find(field);
    if (found == request.end()) return std::nullopt;
    return std::string_view(found->value().data(), found->value().size());
  };
  may_be_page_ = may_join_as_page(header(http::field::origin));
  if (auto refusal =
          upgrade_refusal(header(http::field::host), header(http::field::origin), port)) {
    closing_line(peer_text_, CloseReason::UpgradeRefused, *refusal);
    co_await answer_refusal(http::status::forbidden, request.version(), "Forbidden");
    co_return std::nullopt;
  }
  co_return request;
}

void Connection::release() {
  queue_->close();
  error_code ignored;
  beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(ws_).close(ignored);
}

// The disconnect sequence of a joined connection whose stream has ended: the saves it sent are
// answered first, while it stands.
// A replaced connection's entry holds another connection: its end removes and sends nothing.
asio::awaitable<void> Connection::end_joined(std::shared_ptr<Connection> self) {
  co_await self->saves_->drained();
  if (!self->replaced_) out_line("📣 Host disconnected " + escaped_text(self->host_name_));
  co_await send_close_and_pause(self);
  if (!self->replaced_) {
    co_await self->clients_->remove_client(self->host_name_, self->queue_);
    co_await broadcast_host_list(self->clients_, nullptr);
  }
  self->release();
}

// What handling one message of a joined connection left to its strand.
struct Connection::Handled {
  bool go_on = true;  // false when handling it failed: the connection then ends
  bool save = false;  // a "save-prefs" frame, with `record` its usable record, if any
  std::optional<ReadSave> record;
};

// Handles one message of a joined connection. A save goes back to the strand, which hands it in
// (see `SaveBacklog`); any other frame waits, when `after_saves`, until the connection's saves
// read before it are answered. Beside its text, reading a message holds its data's compact text
// (never much longer than the message) and, while it puts an object's members in order, a copy
// of that object and four bytes per member; once the text is let go, routing holds the data and
// the frame made of it. Both are charged to the client's reading before they are made.
asio::awaitable<Connection::Handled> Connection::handle_message(std::shared_ptr<Connection> self,
                                                                std::string text,
                                                                bool after_saves) {
  const std::size_t size = text.size();
  Handled handled;
  try {
    if (!hold_for_handling(*self, parsing_bytes(text.capacity(), size))) {
      handled.go_on = false;
      co_return handled;
    }
    auto message = incoming_message_from_str(text);
    // Only the parsed message is needed from here on: a large text goes now, not after routing.
    std::string().swap(text);
    if (!message) {
      err_line("Failed to parse incoming message");
      co_return handled;
    }
    if (message->data) {
      const std::string& data = message->data->text;
      // The frame: the data, the preferences and the sender's name, each a few KiB at most.
      constexpr std::size_t frame_beside_data = 16 * 1024;
      if (!hold_for_handling(*self, data.capacity() + data.size() + frame_beside_data)) {
        handled.go_on = false;
        co_return handled;
      }
    }
    out_line("received message " + quoted_text(message->type));
    if (message->type == SAVE_PREFS_TYPE) {
      handled.save = true;
      if (auto record = read_saved_record(message->data)) {
        handled.record.emplace(std::move(*record));
      }
      co_return handled;
    }
    if (after_saves) {
      co_await asio::co_spawn(self->ws_.get_executor(), self->saves_->drained(),
                              asio::use_awaitable);
    }
    co_await route_action(std::move(message->data), message->to, self->host_name_, self->clients_,
                          self->queue_.get());
  } catch (const std::bad_alloc&) {
    closing_line(self->peer_text_, CloseReason::Unheld, std::to_string(size));
    handled.go_on = false;
  } catch (const std::exception& e) {
    err_line(std::string("Error handling connection: ") + e.what());
    handled.go_on = false;
  }
  co_return handled;
}

// The strand's part of a handled message: a save is handed in, and the next read starts, once the
// connection's unanswered saves leave room for it; a failure ends the connection.
void Connection::message_done(Handled handled) {
  auto strand = ws_.get_executor();
  if (!handled.go_on) {
    asio::co_spawn(strand, end_joined(shared_from_this()), asio::detached);
    return;
  }
  if (handled.save) saves_->add(std::move(handled.record));
  if (saves_->size() < MAX_UNANSWERED_SAVES) {
    read_messages();
    return;
  }
  asio::co_spawn(
      strand,
      [](std::shared_ptr<Connection> self) -> asio::awaitable<void> {
        co_await self->saves_->drained(MAX_UNANSWERED_SAVES - 1);
        self->read_messages();
      }(shared_from_this()),
      asio::detached);
}

// The message loop of a joined connection: each message is handled by a task of its own and the
// next read starts when that task is done, so messages are handled one at a time, in order, and
// a connection waiting for its next message holds no task. Its saves are answered by its
// `SaveBacklog` meanwhile.
void Connection::read_messages() {
  read_message(shared_from_this(), [self = shared_from_this()](ReadItem item) mutable {
    auto strand = self->ws_.get_executor();
    switch (item.kind) {
      case ReadItem::Kind::Binary:
        self->read_messages();
        return;
      case ReadItem::Kind::Text: {
        if (self->replaced_) {  // no longer registered: what it sends goes nowhere
          message_handled(*self);
          self->read_messages();
          return;
        }
        // A large message is handled off the connections' strand (see `large_message_bytes`);
        // the next read starts back on the strand once it is done.
        const ConnectionSettings& settings = *self->settings_;
        const std::size_t size = item.payload.size();
        const auto where = size > settings.limits.serial_message_bytes ? settings.serial_messages
                           : size > settings.limits.large_message_bytes
                               ? settings.large_messages
                               : asio::any_io_executor(strand);
        // Saves are only added on the strand, after this message: the count only goes down.
        const bool after_saves = self->saves_->size() > 0;
        asio::co_spawn(where, handle_message(self, std::move(item.payload), after_saves),
                       asio::bind_executor(
                           strand, [self](std::exception_ptr failure, Handled handled) mutable {
                             message_handled(*self);
                             if (failure) handled.go_on = false;
                             self->message_done(std::move(handled));
                           }));
        return;
      }
      case ReadItem::Kind::Error:
        closing_line(self->peer_text_, CloseReason::StreamFailed, item.payload);
        break;
      case ReadItem::Kind::Unheld:
        closing_line(self->peer_text_, CloseReason::Unheld, item.payload);
        break;
      case ReadItem::Kind::End:
      case ReadItem::Kind::Close:
      case ReadItem::Kind::Refused:  // its line is the budget's
        break;
    }
    asio::co_spawn(strand, end_joined(std::move(self)), asio::detached);
  });
}

namespace {

// The connection of an accepted socket, with the client's address and port for its lines.
Result<std::shared_ptr<Connection>> make_connection(
    asio::ip::tcp::socket socket, ClientListHandle clients,
    std::shared_ptr<const ConnectionSettings> settings) {
  error_code ec;
  tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return std::unexpected(error_text(ec));
  out_line("Connection attempt from: " + endpoint_text(peer));

  // Frames are small and latency matters more than packet count: no Nagle delay.
  socket.set_option(tcp::no_delay(true), ec);
  return std::make_shared<Connection>(std::move(socket), std::move(clients), endpoint_text(peer),
                                      std::move(settings));
}

}  // namespace

// As one that has not joined yet, descriptors may be taken from it.
void Connection::admit() {
  ws_.next_layer().set_owner(shared_from_this());
  std::weak_ptr<Connection> weak = shared_from_this();
  waiting_ = settings_->waiting->enter({peer_text_, ws_.get_executor(), [weak] {
                                          if (auto held = weak.lock()) {
                                            error_code ignored;
                                            beast::get_lowest_layer(held->ws_).close(ignored);
                                          }
                                        }});
  configure();
}

// The upgrade: true once the WebSocket handshake has succeeded, false when the request was
// refused (its lines written), the failure's text when the request could not be read or the
// handshake failed (after its line). A connection that is not upgraded is closed.
asio::awaitable<Result<bool>> Connection::upgrade() {
  error_code ignored;
  std::optional<error_code> read_failure;
  auto request = co_await read_upgrade_request(read_failure);
  if (!request && !read_failure) {  // refused
    beast::get_lowest_layer(ws_).close(ignored);
    co_return false;
  }
  error_code handshake_ec;
  if (read_failure) {
    handshake_ec = *read_failure;
  } else if (auto keys = request->count(beast::http::field::sec_websocket_key);
             keys > 1 ||
             (keys == 1 && !sec_key_is_valid((*request)[beast::http::field::sec_websocket_key]))) {
    // (The WebSocket layer refuses a missing key with 400 itself.)
    handshake_ec = websocket::error::bad_sec_key;
    co_await answer_refusal(beast::http::status::bad_request, request->version(),
                            "Bad Sec-WebSocket-Key");
  } else {
    std::tie(handshake_ec) = co_await ws_.async_accept(*request, use_tuple);
    request.reset();  // its fields would stay for the life of the connection
  }
  if (handshake_ec) {
    std::string text = error_text(handshake_ec);
    closing_line(peer_text_, CloseReason::HandshakeFailed, text);
    beast::get_lowest_layer(ws_).close(ignored);
    co_return std::unexpected(std::move(text));
  }
  out_line("✅ WebSocket handshake successful from " + peer_text_);
  ws_.text(true);
  co_return true;
}

// Gives the connection its outgoing queue in the server's budget and the queue's actions, which
// hold the connection weakly: a queue never keeps its connection alive.
void Connection::wire_queue() {
  queue_ = make_message_queue(settings_->budget);
  std::weak_ptr<Connection> weak = shared_from_this();
  queue_->on_ready([weak] {
    if (auto held = weak.lock()) {
      auto strand = held->ws_.get_executor();
      asio::post(strand, [held = std::move(held)] { held->forward_outgoing(); });
    }
  });
  queue_->on_overflow([weak](CloseReason reason) {
    if (auto held = weak.lock()) {
      auto strand = held->ws_.get_executor();
      asio::co_spawn(strand, let_go(std::move(held), reason), asio::detached);
    }
  });
  // The queue lives as long as the connection, whose writer this is.
  ws_.next_layer().on_progress(
      [queue = queue_.get()](std::size_t bytes) { queue->progressed(bytes); });
  ws_.next_layer().on_behind([queue = queue_.get()] { queue->behind(); });
  queue_->on_replaced([weak] {
    if (auto held = weak.lock()) {
      auto strand = held->ws_.get_executor();
      asio::co_spawn(strand, let_go(std::move(held), CloseReason::Replaced), asio::detached);
    }
  });
  forward_outgoing();
}

// The join within the limits' `join_timeout`: the host name it registered, or nothing once the
// connection has been closed (a join refused, never made or made too late).
asio::awaitable<std::optional<std::string>> Connection::join(std::shared_ptr<Connection> self) {
  using namespace asio::experimental::awaitable_operators;
  JoinSlot slot;
  // Registered, it is no longer one that descriptors may be taken from.
  slot.on_registered = [&self] { self->waiting_.release(); };
  JoinOutcome ended = JoinOutcome::NoAuthentication;
  {
    asio::steady_timer limit(self->ws_.get_executor());
    limit.expires_after(self->settings_->limits.join_timeout);
    ReadNext read_next = [self] { return read_for_join(self); };
    try {
      auto outcome = co_await (handle_client_join(read_next, slot, self->clients_, self->queue_,
                                                  generate_client_id(), self->may_be_page_,
                                                  self->settings_->limits.host_name_bytes) ||
                               limit.async_wait(asio::use_awaitable));
      if (outcome.index() == 0) ended = std::get<0>(outcome);
    } catch (const std::exception&) {
      ended = JoinOutcome::NoAuthentication;
    }
  }
  if (ended != JoinOutcome::Joined) {
    co_await lobby_turn(self->settings_->lobby);
    switch (ended) {
      case JoinOutcome::PageNameRefused:
        closing_line(self->peer_text_, CloseReason::PageNameRefused);
        break;
      case JoinOutcome::HostListFull:
        closing_line(self->peer_text_, CloseReason::HostListFull,
                     std::to_string(self->clients_->max_hosts()));
        break;
      case JoinOutcome::Joined:
      case JoinOutcome::NoAuthentication:
      case JoinOutcome::InvalidHostName:
        closing_line(self->peer_text_, CloseReason::JoinFailed);
        break;
    }
    co_await send_close_and_pause(self);
    self->release();
    co_return std::nullopt;
  }
  co_return slot.host_name;
}

// The joined connection's message loop, with the size limit of a joined client's messages.
void Connection::start_message_loop(std::string host_name) {
  host_name_ = std::move(host_name);
  saves_ = std::make_shared<SaveBacklog>(ws_.get_executor(), queue_, clients_);
  ws_.read_message_max(settings_->limits.message_bytes);
  read_messages();
}

// The life of one connection up to its message loop: upgraded, given its queue, joined. A failure
// that ends it is given to the caller, which writes its line.
asio::awaitable<Result<void>> Connection::run(std::shared_ptr<Connection> self) {
  co_await lobby_turn(self->settings_->lobby);
  auto upgraded = co_await self->upgrade();
  if (!upgraded) co_return std::unexpected(std::move(upgraded.error()));
  if (!*upgraded) co_return Result<void>{};
  co_await lobby_turn(self->settings_->lobby);
  self->wire_queue();
  auto host_name = co_await join(self);
  if (host_name) self->start_message_loop(std::move(*host_name));
  co_return Result<void>{};
}

Connection::Connection(asio::ip::tcp::socket socket, ClientListHandle clients,
                       std::string peer_text, std::shared_ptr<const ConnectionSettings> settings)
    : ws_(std::move(socket)),
      clients_(std::move(clients)),
      peer_text_(std::move(peer_text)),
      settings_(std::move(settings)) {}

Connection::~Connection() {
  settings_->memory_return->request();
}

void Connection::forward_outgoing() {
  if (forwarding_) return;  // the batch being written looks again when it is done
  FrameWriter& writer = ws_.next_layer();
  std::vector<Message> batch;
  if (!queue_->take(batch, settings_->limits.frames_per_write) || batch.empty()) {
    return;
  }
  if (closing_ || !ws_.is_open() || writer.failed()) {
    queue_->close();
    return;
  }
  for (Message& message : batch) writer.append_text_frame(std::move(message));
  forwarding_ = true;
  writer.on_drained([self = shared_from_this()](error_code ec) {
    self->forwarding_ = false;
    self->queue_->written();
    if (ec) {
      self->queue_->close();
      return;
    }
    self->forward_outgoing();
  });
}

asio::awaitable<void> connection_task(asio::ip::tcp::socket socket, ClientListHandle clients,
                                      std::shared_ptr<const ConnectionSettings> settings) {
  try {
    auto made = make_connection(std::move(socket), std::move(clients), std::move(settings));
    if (!made) {
      err_line("Error handling connection: " + made.error());
      co_return;
    }
    (*made)->admit();
    auto handled = co_await Connection::run(std::move(*made));
    if (!handled) err_line("Error handling connection: " + handled.error());
  } catch (const std::exception& e) {
    err_line(std::string("Error handling connection: ") + e.what());
  }
}

}  // namespace trelmora::relay
