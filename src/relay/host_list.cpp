#include "relay/host_list.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <sodium.h>

#include "base/result.hpp"
#include "json/writer.hpp"
#include "prefs/prefs.hpp"
#include "relay/output.hpp"
#include "relay/prefs_value.hpp"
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

char draw_id_char() {
  for (;;) {
    std::uint32_t v = randombytes_random();
    std::uint64_t m = static_cast<std::uint64_t>(v) * 36u;
    if (static_cast<std::uint32_t>(m) == UINT32_MAX - 3u) continue;  // 2^32 - 4: rejected
    auto k = static_cast<unsigned>(m >> 32);
    return k < 10 ? static_cast<char>('0' + k) : static_cast<char>('a' + (k - 10));
  }
}

Message make_message(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

std::string render_host_list(const std::vector<ClientEntry>& entries) {
  std::string out = "[";
  bool first = true;
  for (const auto& entry : entries) {
    if (!first) out += ", ";
    first = false;
    out += "{hostName: ";
    out += quoted_text(entry.hostName);
    out += ", id: ";
    out += quoted_text(entry.id);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace

std::string generate_client_id() {
  ensure_sodium();
  std::string id(CLIENT_ID_LENGTH, '0');
  for (char& c : id) c = draw_id_char();
  return id;
}

asio::awaitable<Result<void>> handle_client_join(ReadNext read_next, JoinSlot& slot,
                                                 ClientListHandle clients, QueueSender own_sender,
                                                 std::string client_id, bool may_be_page) {
  IncomingMessage join;
  for (;;) {
    ReadItem item = co_await read_next();
    // After a read error (a reset, a protocol error, a message past the limit) the stream yields
    // nothing more: waiting on would only repeat the error until the join limit.
    if (item.kind == ReadItem::Kind::End || item.kind == ReadItem::Kind::Close ||
        item.kind == ReadItem::Kind::Error) {
      co_return std::unexpected(std::string(NO_AUTHENTICATION));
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
  if (!data) {
    queue_message(own_sender, make_message(error_frame(HOST_NAME_REQUIRED)));
    co_return std::unexpected(std::string(INVALID_HOST_NAME));
  }
  std::string name = std::move(data->hostName);
  if (name == PAGE_HOST_NAME && !may_be_page) {
    co_return std::unexpected(std::string(PAGE_NAME_REFUSED));
  }
  slot.host_name = name;
  slot.registered = true;
  if (slot.on_registered) slot.on_registered();

  QueueSender replaced;
  {
    auto guard = co_await clients->lock.lock();
    auto& entries = clients->entries;
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const ClientEntry& e) { return e.hostName == name; });
    if (found != entries.end()) {
      replaced = std::exchange(found->sender, own_sender);
      queue_message(own_sender, make_message(connected_frame(name, found->id, true)));
      out_line("🪠 host re-registered " + escaped_text(name));
    } else {
      entries.push_back(ClientEntry{client_id, name, own_sender});
      queue_message(own_sender, make_message(connected_frame(name, client_id, false)));
      out_line("host registered " + escaped_text(name));
    }
  }
  if (replaced && replaced != own_sender) replaced->replace();

  co_await broadcast_host_list(clients);
  co_return Result<void>{};
}

asio::awaitable<void> broadcast_host_list(ClientListHandle clients) {
  auto guard = co_await clients->lock.lock();
  auto& entries = clients->entries;
  prune_closed_clients(entries);

  nlohmann::json data = nlohmann::json::object();
  data["hostList"] = host_list_json(entries);
  data["version"] = PROTOCOL_VERSION;
  if (auto prefs = load_prefs_value("host list update")) data["prefs"] = *prefs;
  nlohmann::json frame = nlohmann::json::object();
  frame["type"] = "hosts-update";
  frame["data"] = std::move(data);
  auto text = make_message(frame_text(frame));

  out_line("broadcasting host list update " + render_host_list(entries));
  for (const auto& entry : entries) queue_message(entry.sender, text);
}

void prune_closed_clients(std::vector<ClientEntry>& entries) {
  std::erase_if(entries, [](const ClientEntry& e) { return queue_closed(e.sender); });
}

void remove_client(std::vector<ClientEntry>& entries, const std::string& host_name,
                   const QueueSender& sender) {
  std::erase_if(
      entries, [&](const ClientEntry& e) { return e.hostName == host_name && e.sender == sender; });
}

std::vector<ClientEntry> clone_client_list(const std::vector<ClientEntry>& entries) {
  return entries;
}

std::vector<ClientEntry> forward_targets(const std::vector<ClientEntry>& entries,
                                         const std::string& to, const std::string& own_host_name) {
  std::vector<ClientEntry> targets;
  for (const auto& entry : entries) {
    if (entry.hostName == to && entry.hostName != own_host_name) targets.push_back(entry);
  }
  return targets;
}

nlohmann::json host_list_json(const std::vector<ClientEntry>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : entries) {
    nlohmann::json item = nlohmann::json::object();
    item["id"] = entry.id;
    item["hostName"] = entry.hostName;
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace trelmora::relay
