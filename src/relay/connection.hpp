// One accepted connection: the WebSocket handshake, the join under its time limit, the message
// loop, the forwarder that writes the connection's queue, and every way it is closed.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/result.hpp"
#include "relay/closing.hpp"
#include "relay/frame_writer.hpp"
#include "relay/host_list.hpp"
#include "relay/limits.hpp"
#include "relay/lobby.hpp"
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
  // Where a connection that has not joined waits before each step of its own (`lobby.hpp`).
  std::weak_ptr<Lobby> lobby;
};

// One connection and its own state. Every operation on it runs on the connection's strand (the
// executor of its socket). While it is joined and idle it holds no task: its one pending read owns
// it, each message read is handled by a task of its own, and its queue wakes the forwarder.
//
// Its life: admitted (it waits in the waiting room until it joins), upgraded (the upgrade request
// read and checked, the WebSocket handshake), given its outgoing queue, joined within the limits'
// `join_timeout`, then its message loop until its stream ends. Every way the relay closes it
// writes its line through `closing` (`closing_line`).
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Made by `connection_task` for each accepted connection, whose socket's executor must be a
  // strand.
  Connection(asio::ip::tcp::socket socket, ClientListHandle clients, std::string peer_text,
             std::shared_ptr<const ConnectionSettings> settings);
  // Every connection's end, joined or not, asks for the memory it took to go back to the system.
  ~Connection();

  // What the reader (`reading.hpp`) works on: the stream it reads, its own state, the server's
  // settings, and the queue whose budget account the texts it reads are charged to.
  struct ReadingParts {
    WebSocket& ws;
    MessageReading& state;
    const ConnectionSettings& settings;
    MessageQueue& queue;
  };
  ReadingParts reading_parts() { return {ws_, reading_, *settings_, *queue_}; }

 private:
  struct Handled;
  friend asio::awaitable<void> connection_task(asio::ip::tcp::socket socket,
                                               ClientListHandle clients,
                                               std::shared_ptr<const ConnectionSettings> settings);

  // Admitted: its WebSocket options set, waiting in the waiting room until it joins.
  void admit();
  void configure();
  // Its life up to its message loop: upgraded, given its queue, joined. A failure that ends it
  // before it is upgraded is given to the caller, which writes its line.
  static asio::awaitable<Result<void>> run(std::shared_ptr<Connection> self);

  // The upgrade.
  asio::awaitable<std::optional<boost::beast::http::request<boost::beast::http::empty_body>>>
  read_upgrade_request(std::optional<boost::system::error_code>& failure);
  asio::awaitable<void> answer_refusal(boost::beast::http::status status, unsigned version,
                                       std::string text);
  asio::awaitable<Result<bool>> upgrade();

  // The join.
  void wire_queue();
  static asio::awaitable<std::optional<std::string>> join(std::shared_ptr<Connection> self);

  // The message loop.
  void start_message_loop(std::string host_name);
  void read_messages();
  static asio::awaitable<Handled> handle_message(std::shared_ptr<Connection> self, std::string text,
                                                 bool after_saves);
  void message_done(Handled handled);

  // Forwarding: writes what the connection's queue holds, a batch of at most the limits'
  // `frames_per_write` frames per write, until the queue is empty; the queue's ready action calls
  // it again. A failed write, or a connection that has sent its Close, closes the queue.
  void forward_outgoing();

  // Closing.
  static asio::awaitable<void> send_close_and_pause(std::shared_ptr<Connection> self);
  static asio::awaitable<void> close_after_pause(std::shared_ptr<Connection> self);
  static asio::awaitable<void> let_go(std::shared_ptr<Connection> self, CloseReason reason);
  static asio::awaitable<void> end_joined(std::shared_ptr<Connection> self);
  void release();

  WebSocket ws_;
  ClientListHandle clients_;
  const std::string peer_text_;  // the client's address and port, as the lines show them
  const std::shared_ptr<const ConnectionSettings> settings_;
  QueueSender queue_;
  std::string host_name_;        // once joined
  MessageReading reading_;       // the message being read, `reading.hpp`'s own
  bool closing_ = false;         // a Close frame has gone out: nothing is written after it
  bool forwarding_ = false;      // a batch taken from the queue is being written
  bool may_be_page_ = false;     // its upgrade request's Origin allows it to join as the page
  bool replaced_ = false;        // a later join under its host name took its entry over
  WaitingRoom::Ticket waiting_;  // held until the join succeeds
  std::shared_ptr<SaveBacklog> saves_;  // once joined: its saves read and not yet answered
};

// The task the listener starts for each accepted connection, whose socket's executor must be a
// strand. Ends when the connection has joined (its messages are then read and handled as they
// come) or has ended.
asio::awaitable<void> connection_task(asio::ip::tcp::socket socket, ClientListHandle clients,
                                      std::shared_ptr<const ConnectionSettings> settings);

}  // namespace trelmora::relay
