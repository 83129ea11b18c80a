#include "relay/frame_writer.hpp"

#include <algorithm>
#include <iterator>
#include <span>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "relay/turns.hpp"

namespace trelmora::relay {
namespace {

// At most this many pieces go into one gather write (two buffers each).
constexpr std::size_t MAX_PIECES_PER_WRITE = 32;
// At most this many bytes go into one system call: every connection's writes share one strand, and
// a large write (a socket's buffer on the loopback holds megabytes) would hold the others up while
// it copies.
constexpr std::size_t MAX_BYTES_PER_WRITE = 64 * 1024;

}  // namespace

FrameWriter::FrameWriter(asio::ip::tcp::socket socket) : next_(std::move(socket)) {}

void FrameWriter::append_text_frame(Message text) {
  Piece piece;
  const std::size_t size = text->size();
  piece.head[0] = 0x81;  // FIN, text
  if (size < 126) {
    piece.head[1] = static_cast<unsigned char>(size);
    piece.head_size = 2;
  } else if (size <= 0xffff) {
    piece.head[1] = 126;
    piece.head[2] = static_cast<unsigned char>(size >> 8);
    piece.head[3] = static_cast<unsigned char>(size);
    piece.head_size = 4;
  } else {
    piece.head[1] = 127;
    for (int i = 0; i < 8; ++i) {
      piece.head[2 + i] =
          static_cast<unsigned char>(static_cast<std::uint64_t>(size) >> (56 - 8 * i));
    }
    piece.head_size = 10;
  }
  piece.text = std::move(text);
  waiting_.push_back(std::move(piece));
  start_writing();
}

void FrameWriter::append_close_frame() {
  append_bytes(std::string("\x88\x00", 2));
}

void FrameWriter::replace_close_code(std::string& bytes) {
  // A Close frame of the WebSocket layer: FIN and opcode 8, no mask, a short payload whose first
  // two bytes are the status code.
  if (close_answer_ == 0 || bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0x88) {
    return;
  }
  bytes.resize(4);
  bytes[1] = 2;
  bytes[2] = static_cast<char>(close_answer_ >> 8);
  bytes[3] = static_cast<char>(close_answer_ & 0xff);
  close_answer_ = 0;
}

void FrameWriter::append_bytes(std::string bytes) {
  // The WebSocket layer writes each pong as one whole frame in one call: opcode 0xA with FIN, no
  // mask, a payload of at most 125 bytes.
  const bool pong = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x8a &&
                    static_cast<unsigned char>(bytes[1]) == bytes.size() - 2;
  if (pong) {
    auto waiting = std::ranges::find_if(waiting_, [](const Piece& piece) { return piece.pong; });
    if (waiting != waiting_.end()) {
      waiting->bytes = std::move(bytes);
      return;
    }
  }
  Piece piece;
  piece.bytes = std::move(bytes);
  piece.pong = pong;
  waiting_.push_back(std::move(piece));
  start_writing();
}

void FrameWriter::start_writing() {
  if (busy_ || failure_ || waiting_.empty()) return;
  busy_ = true;
  const std::size_t count = std::min(waiting_.size(), MAX_PIECES_PER_WRITE);
  writing_.assign(std::make_move_iterator(waiting_.begin()),
                  std::make_move_iterator(waiting_.begin() + static_cast<std::ptrdiff_t>(count)));
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
  buffers_.clear();
  for (const Piece& piece : writing_) {
    if (piece.text) {
      buffers_.emplace_back(piece.head.data(), piece.head_size);
      buffers_.emplace_back(piece.text->data(), piece.text->size());
    } else {
      buffers_.emplace_back(piece.bytes.data(), piece.bytes.size());
    }
  }
  first_buffer_ = 0;
  write_more();
}

// One system call's worth: what it leaves unwritten goes in the next, after the client has read.
// The call never waits: what the socket does not take at once is written once it can take more,
// and the client counts as behind (`on_behind`) meanwhile. The next step runs in a handler of its
// own, after as many turns of the other connections' handlers as the bytes written are worth.
void FrameWriter::write_more() {
  step_.clear();
  std::size_t bytes = 0;
  for (std::size_t i = first_buffer_; i < buffers_.size() && bytes < MAX_BYTES_PER_WRITE; ++i) {
    step_.push_back(asio::buffer(buffers_[i], MAX_BYTES_PER_WRITE - bytes));
    bytes += step_.back().size();
  }
  boost::system::error_code ec;
  if (!next_.non_blocking()) next_.non_blocking(true, ec);
  const std::size_t size = ec ? 0 : next_.write_some(step_, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    if (behind_) behind_();
    next_.async_wait(asio::socket_base::wait_write,
                     [this, keep = owner_.lock()](boost::system::error_code ec) {
                       if (ec) {
                         written(ec);
                       } else {
                         write_more();
                       }
                     });
    return;
  }
  if (!ec && size < bytes && behind_) behind_();
  after_turns(next_.get_executor(), turns_for(size),
              [this, keep = owner_.lock(), ec, size] { advance(ec, size); });
}

void FrameWriter::advance(boost::system::error_code ec, std::size_t size) {
  if (size > 0 && progress_) progress_(size);
  while (size > 0 && first_buffer_ < buffers_.size()) {
    asio::const_buffer& buffer = buffers_[first_buffer_];
    const std::size_t part = std::min(size, buffer.size());
    buffer += part;
    size -= part;
    if (buffer.size() == 0) ++first_buffer_;
  }
  while (first_buffer_ < buffers_.size() && buffers_[first_buffer_].size() == 0) ++first_buffer_;
  if (!ec && first_buffer_ < buffers_.size()) {
    write_more();
    return;
  }
  written(ec);
}

void FrameWriter::written(boost::system::error_code ec) {
  busy_ = false;
  writing_.clear();
  if (ec) {
    failure_ = ec;
    waiting_.clear();
  }
  if (!failure_ && !waiting_.empty()) {
    start_writing();
  } else {
    // An idle connection holds no room for the batches it has written.
    // (Assigning `{}` would keep the room: it assigns an empty list.)
    writing_ = std::vector<Piece>();
    buffers_ = std::vector<asio::const_buffer>();
    step_ = std::vector<asio::const_buffer>();
    waiting_ = std::vector<Piece>();
    if (auto callback = std::exchange(drained_, nullptr)) callback(failure_);
  }
}

void FrameWriter::on_drained(std::move_only_function<void(boost::system::error_code)> callback) {
  if (busy_ && !failure_) {
    drained_ = std::move(callback);
    return;
  }
  asio::post(next_.get_executor(),
             [callback = std::move(callback), ec = failure_]() mutable { callback(ec); });
}

asio::awaitable<boost::system::error_code> FrameWriter::drained() {
  constexpr auto token = asio::as_tuple(asio::use_awaitable);
  auto [ec] = co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [this](auto handler) {
        on_drained([handler = std::move(handler)](boost::system::error_code ec) mutable {
          std::move(handler)(ec);
        });
      },
      token);
  co_return ec;
}

void teardown(boost::beast::role_type role, FrameWriter& writer, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, writer.next_layer(), ec);
}

}  // namespace trelmora::relay
