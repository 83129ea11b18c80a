// The layer under a connection's WebSocket stream that does every write to the client's socket.
//
// Frames of the relay's queue are appended whole (a header made here, the shared text referenced,
// never copied) and go out in gather writes, many frames per system call; the WebSocket layer's
// own writes (the handshake answer, pongs, Close frames) pass through `async_write_some`, are
// copied, and go out in the same order in which they were made, with one exception: a pong that
// finds an earlier pong still waiting takes its place, so a client that sends pings and never reads
// holds at most two pongs here (one waiting, one being written), as RFC 6455 allows: only the
// latest ping needs an answer. Reads pass straight through.
//
// Threads: every call, and every completion, runs on the executor of the socket (the connection's
// strand). A write that fails makes every later write fail with the same error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "relay/message_queue.hpp"

namespace trelmora::relay {

namespace asio = boost::asio;

class FrameWriter {
 public:
  using next_layer_type = asio::ip::tcp::socket;
  using executor_type = next_layer_type::executor_type;

  explicit FrameWriter(asio::ip::tcp::socket socket);

  next_layer_type& next_layer() { return next_; }
  executor_type get_executor() { return next_.get_executor(); }

  // Whoever owns this writer; kept alive while a write is under way.
  void set_owner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }
  // Called whenever some bytes have gone out to the client (the client has read something), with
  // their number; a part of a frame counts.
  void on_progress(std::function<void(std::size_t)> callback) { progress_ = std::move(callback); }
  // Called whenever the client's socket takes less than it is offered: the rest goes out as the
  // client reads, and the writing waits for the socket meanwhile.
  void on_behind(std::function<void()> callback) { behind_ = std::move(callback); }

  // Bytes that came in before the WebSocket layer took the stream (with the upgrade request): they
  // are read first.
  void put_back(std::string bytes) { unread_ = std::move(bytes); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    if (unread_.empty()) return next_.async_read_some(buffers, std::forward<Token>(token));
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& into) {
          const std::size_t size = asio::buffer_copy(into, asio::buffer(unread_));
          unread_.erase(0, size);
          if (unread_.empty()) std::string().swap(unread_);
          asio::post(next_.get_executor(),
                     asio::append(std::move(handler), boost::system::error_code{}, size));
        },
        token, buffers);
  }

  // The WebSocket layer answers a client's Close with the client's status code: the next Close
  // frame it writes carries `code` instead.
  void answer_close_with(std::uint16_t code) { close_answer_ = code; }

  // Takes a copy of the bytes and completes at once; they are written after everything appended
  // before them.
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& data) {
          std::size_t size = asio::buffer_size(data);
          const boost::system::error_code ec = failure_;
          if (ec) {
            size = 0;
          } else {
            std::string bytes(size, '\0');
            asio::buffer_copy(asio::buffer(bytes), data);
            replace_close_code(bytes);
            append_bytes(std::move(bytes));
          }
          asio::post(next_.get_executor(), asio::append(std::move(handler), ec, size));
        },
        token, buffers);
  }

  // Appends one complete text frame holding `text`, unmasked, without status or extension bits.
  void append_text_frame(Message text);
  // Appends a Close frame without status code or reason.
  void append_close_frame();

  // Calls `callback` once everything appended so far is written, or the writing failed, with the
  // failure; at once (posted) when nothing is being written. One callback waits at a time: a new
  // one replaces the one waiting.
  void on_drained(std::move_only_function<void(boost::system::error_code)> callback);
  // The same as a task's wait.
  asio::awaitable<boost::system::error_code> drained();
  bool failed() const { return static_cast<bool>(failure_); }

 private:
  struct Piece {
    std::array<unsigned char, 10> head{};
    std::size_t head_size = 0;
    Message text;       // a queued frame's text, shared with the other queues it went to
    std::string bytes;  // or bytes of the WebSocket layer's own, copied
    bool pong = false;  // `bytes` is one whole pong frame
  };

  void append_bytes(std::string bytes);
  void replace_close_code(std::string& bytes);
  void start_writing();
  void write_more();
  void advance(boost::system::error_code ec, std::size_t size);
  void written(boost::system::error_code ec);

  next_layer_type next_;
  std::weak_ptr<void> owner_;
  std::vector<Piece> waiting_;  // appended, not yet handed to the socket
  std::vector<Piece> writing_;
  std::vector<asio::const_buffer> buffers_;
  std::size_t first_buffer_ = 0;          // of `buffers_`, the first not yet written whole
  std::vector<asio::const_buffer> step_;  // of `buffers_`, what the current system call takes
  std::function<void(std::size_t)> progress_;
  std::function<void()> behind_;
  bool busy_ = false;
  boost::system::error_code failure_;
  std::move_only_function<void(boost::system::error_code)> drained_;
  std::string unread_;
  std::uint16_t close_answer_ = 0;  // none
};

// How the WebSocket layer lets go of the connection: as for the TCP socket underneath.
void teardown(boost::beast::role_type role, FrameWriter& writer, boost::system::error_code& ec);

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, FrameWriter& writer, TeardownHandler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, writer.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace trelmora::relay
