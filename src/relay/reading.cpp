#include "relay/reading.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "relay/connection.hpp"
#include "relay/output.hpp"
#include "relay/turns.hpp"

namespace trelmora::relay {
namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

// A connection waiting for its next message holds no room for the last one.
void forget_message(Connection& connection) {
  MessageReading& state = connection.reading_parts().state;
  state.first_size = 0;
  state.text = std::string();
  state.held = 0;
}

ReadItem finish_read(Connection& connection, const error_code& ec) {
  const auto [ws, state, settings, queue] = connection.reading_parts();
  ReadItem item;
  if (ec == websocket::error::closed && state.bad_close) {
    item.kind = ReadItem::Kind::Error;
    item.payload = error_text(websocket::error::bad_close_code);
  } else if (ec == websocket::error::closed) {
    item.kind = ReadItem::Kind::Close;
  } else if (ec == asio::error::eof || ec == beast::http::error::end_of_stream) {
    item.kind = ReadItem::Kind::End;
  } else if (ec) {
    item.kind = ReadItem::Kind::Error;
    item.payload = error_text(ec);
  } else if (ws.got_text()) {
    item.kind = ReadItem::Kind::Text;
    item.size = state.text.empty() ? state.first_size : state.text.size();
    if (state.text.empty()) {
      item.payload.assign(state.first_read.data(), state.first_size);
    } else {
      item.payload = std::move(state.text);
    }
  } else {
    item.kind = ReadItem::Kind::Binary;
    item.size = state.text.empty() ? state.first_size : state.held;
  }
  forget_message(connection);
  if (item.kind != ReadItem::Kind::Text) message_handled(connection);
  return item;
}

// The message that could not be held: its size so far and what its frame still announces.
ReadItem unheld(Connection& connection, std::size_t announced) {
  forget_message(connection);
  message_handled(connection);
  ReadItem item;
  item.kind = ReadItem::Kind::Unheld;
  item.payload = std::to_string(announced);
  return item;
}

// The message whose room the budget refused: its client is being let go.
ReadItem refused(Connection& connection) {
  forget_message(connection);
  message_handled(connection);
  return ReadItem{ReadItem::Kind::Refused, {}};
}

void read_rest(std::shared_ptr<Connection> connection,
               std::move_only_function<void(ReadItem)> done);

// Makes `room` in the text of a message that holds more than `large_message_bytes` on the large
// messages' executor, so that copying what it holds never holds up the connections' strand; the
// connection reads nothing meanwhile, and goes on reading back on its strand.
void grow_elsewhere(std::shared_ptr<Connection> connection, std::size_t room, std::size_t announced,
                    std::move_only_function<void(ReadItem)> done) {
  const ConnectionSettings& settings = connection->reading_parts().settings;
  auto where = room > settings.limits.serial_message_bytes ? settings.serial_messages
                                                           : settings.large_messages;
  asio::post(where, [connection = std::move(connection), room, announced,
                     done = std::move(done)]() mutable {
    bool grown = true;
    try {
      connection->reading_parts().state.text.reserve(room);
    } catch (const std::bad_alloc&) {
      grown = false;
    }
    auto strand = connection->reading_parts().ws.get_executor();
    asio::post(strand, [connection = std::move(connection), grown, announced,
                        done = std::move(done)]() mutable {
      if (!grown) {
        done(unheld(*connection, connection->reading_parts().state.held + announced));
        return;
      }
      read_rest(std::move(connection), std::move(done));
    });
  });
}

void read_rest(std::shared_ptr<Connection> connection,
               std::move_only_function<void(ReadItem)> done) {
  const auto [ws, state, settings, queue] = connection->reading_parts();
  std::string& text = state.text;
  const std::size_t held = state.held;
  const std::size_t read_step = settings.limits.read_step_bytes;
  // The rest of the current frame; for a frame that is not the message's last, at least a step.
  const std::size_t announced = ws.read_size_hint(read_step);
  const std::size_t step = std::min(announced, read_step);
  if (text.capacity() - held < step) {
    const std::size_t room = std::min(held + announced, std::max(held + step, 2 * held));
    // What the text takes once grown: a string grows to at least twice its room.
    state.charged = true;
    if (!queue.hold_reading(std::max(room, 2 * text.capacity()))) {
      done(refused(*connection));
      return;
    }
    if (held > settings.limits.large_message_bytes) {
      grow_elsewhere(std::move(connection), room, announced, std::move(done));
      return;
    }
    try {
      text.reserve(room);
    } catch (const std::bad_alloc&) {
      done(unheld(*connection, held + announced));
      return;
    }
  }
  // Room made for an earlier read and not filled is used again: only what lies beyond it is
  // cleared, so that frames shorter than a step do not clear a step each.
  if (text.size() < held + step) text.resize(held + step);
  ws.async_read_some(
      asio::buffer(text.data() + held, step),
      [connection, held, done = std::move(done)](error_code ec, std::size_t size) mutable {
        const auto [ws, state, settings, queue] = connection->reading_parts();
        state.held = held + size;
        if (ec || ws.is_message_done()) {
          state.text.resize(state.held);
          done(finish_read(*connection, ec));
          return;
        }
        if (size <= TURN_BYTES) {
          read_rest(std::move(connection), std::move(done));
          return;
        }
        // A large step: the other connections' steps go first (see `turns.hpp`).
        auto strand = ws.get_executor();
        after_turns(std::move(strand), turns_for(size) - 1,
                    [connection = std::move(connection), done = std::move(done)]() mutable {
                      read_rest(std::move(connection), std::move(done));
                    });
      });
}

}  // namespace

void read_message(std::shared_ptr<Connection> connection,
                  std::move_only_function<void(ReadItem)> done) {
  const auto [ws, state, settings, queue] = connection->reading_parts();
  ws.async_read_some(asio::buffer(state.first_read),
                     [connection, done = std::move(done)](error_code ec, std::size_t size) mutable {
                       const auto [ws, state, settings, queue] = connection->reading_parts();
                       state.first_size = size;
                       if (ec || ws.is_message_done()) {
                         done(finish_read(*connection, ec));
                         return;
                       }
                       try {
                         state.text.assign(state.first_read.data(), size);
                         state.held = size;
                       } catch (const std::bad_alloc&) {
                         done(unheld(*connection, size));
                         return;
                       }
                       read_rest(std::move(connection), std::move(done));
                     });
}

bool hold_for_handling(Connection& connection, std::size_t bytes) {
  const auto [ws, state, settings, queue] = connection.reading_parts();
  if (!state.charged) return true;
  return queue.hold_reading(bytes);
}

void message_handled(Connection& connection) {
  const auto [ws, state, settings, queue] = connection.reading_parts();
  if (std::exchange(state.charged, false)) queue.hold_reading(0);
}

asio::awaitable<ReadItem> read_for_join(std::shared_ptr<Connection> connection) {
  using ResultChannel =
      asio::experimental::basic_channel<asio::any_io_executor, LeanChannelTraits<>,
                                        void(error_code, ReadItem)>;
  auto result = std::make_shared<ResultChannel>(connection->reading_parts().ws.get_executor(), 1);
  read_message(connection, [result, connection](ReadItem item) {
    if (item.kind == ReadItem::Kind::Unheld || item.kind == ReadItem::Kind::Refused) {
      item.kind = ReadItem::Kind::Error;
    }
    const auto [ws, state, settings, queue] = connection->reading_parts();
    state.before_join += item.size;
    if (state.before_join > settings.limits.join_message_bytes) {
      item = ReadItem{ReadItem::Kind::Error, "more sent than a join takes"};
    }
    message_handled(*connection);  // the join's frame is small and read at once
    result->try_send(error_code{}, std::move(item));
  });
  auto item = co_await result->async_receive(asio::use_awaitable);
  // Handling it waits for its turn as every step before the join does.
  co_await lobby_turn(connection->reading_parts().settings.lobby);
  co_return item;
}

}  // namespace trelmora::relay
