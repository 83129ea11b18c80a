#include "relay/join.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include <sodium.h>

#include "json/writer.hpp"
#include "relay/output.hpp"
#include "relay/protocol.hpp"

namespace trelmora::relay {
namespace {

constexpr std::size_t CLIENT_ID_LENGTH = 13;

void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) {
      err_line("Failed to initialise the random generator");
      std::abort();
    }
  });
}

// The character that one draw stands for, or nothing for the draw that is thrown away.
std::optional<char> id_char(std::uint32_t v) {
  std::uint64_t m = static_cast<std::uint64_t>(v) * 36u;
  if (static_cast<std::uint32_t>(m) == UINT32_MAX - 3u) return std::nullopt;  // 2^32 - 4
  auto k = static_cast<unsigned>(m >> 32);
  return k < 10 ? static_cast<char>('0' + k) : static_cast<char>('a' + (k - 10));
}

// The bytes of `text` written as a JSON string, without its quotes.
std::size_t written_size(std::string_view text) {
  std::string written;
  json::append_string(written, text);
  return written.size() - 2;
}

Message make_message(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

}  // namespace

std::string generate_client_id() {
  ensure_sodium();
  // The draws of a whole id at once: the generator asks the system once per call.
  std::array<std::uint32_t, CLIENT_ID_LENGTH> draws;
  std::string id;
  while (id.size() < CLIENT_ID_LENGTH) {
    randombytes_buf(draws.data(), sizeof draws);
    for (std::uint32_t v : draws) {
      if (id.size() == CLIENT_ID_LENGTH) break;
      if (auto c = id_char(v)) id += *c;
    }
  }
  return id;
}

asio::awaitable<JoinOutcome> handle_client_join(ReadNext read_next, JoinSlot& slot,
                                                ClientListHandle clients, QueueSender own_sender,
                                                std::string client_id, bool may_be_page,
                                                std::size_t max_name_bytes) {
  IncomingMessage join;
  for (;;) {
    ReadItem item = co_await read_next();
    // After a read error (a reset, a protocol error, a message past the limit) the stream yields
    // nothing more: waiting on would only repeat the error until the join limit.
    if (item.kind == ReadItem::Kind::End || item.kind == ReadItem::Kind::Close ||
        item.kind == ReadItem::Kind::Error) {
      co_return JoinOutcome::NoAuthentication;
    }
    if (item.kind != ReadItem::Kind::Text) continue;  // binary: wait on
    auto message = incoming_message_from_str(item.payload);
    if (!message) continue;
    if (message->type != JOIN_TYPE) {
      queue_message(own_sender, make_message(error_frame(MUST_REGISTER_FIRST)));
      continue;
    }
    join = std::move(*message);
    break;
  }

  Result<JoinData> data = std::unexpected(std::string("no data"));
  if (join.data) data = join_data_from_value(*join.data);
  // A name longer than any host's counts as none: the host list repeats every name to every host,
  // as it is written there.
  if (!data || written_size(data->hostName) > max_name_bytes) {
    queue_message(own_sender, make_message(error_frame(HOST_NAME_REQUIRED)));
    co_return JoinOutcome::InvalidHostName;
  }
  std::string name = std::move(data->hostName);
  const bool as_page = name == PAGE_HOST_NAME;
  if (as_page && !may_be_page) co_return JoinOutcome::PageNameRefused;
  slot.host_name = name;
  slot.registered = true;
  if (slot.on_registered) slot.on_registered();

  auto registration = co_await clients->register_client(name, client_id, own_sender, as_page);
  using Kind = ClientList::Registration::Kind;
  if (registration.kind == Kind::Full) co_return JoinOutcome::HostListFull;
  if (registration.displaced && registration.displaced != own_sender) {
    registration.displaced->replace();
  }

  co_await broadcast_host_list(clients, own_sender);
  co_return JoinOutcome::Joined;
}

}  // namespace trelmora::relay
