// The list of registered clients, the join that fills it and the host-list update sent to all.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "server/sync.hpp"

namespace trelmora::server {

struct ClientEntry {
  std::string id;
  std::string hostName;
  QueueSender sender;
};

// At most one entry per host name, in the order of first registration, behind one read-write lock.
struct ClientList {
  AsyncRwLock lock;
  std::vector<ClientEntry> entries;
};
using ClientListHandle = std::shared_ptr<ClientList>;

// One item read from a client's socket.
struct ReadItem {
  enum class Kind { Text, Binary, Close, End, Error };
  Kind kind = Kind::End;
  std::string payload;  // the text of a Text item, the error text of an Error item
};
using ReadNext = std::function<asio::awaitable<ReadItem>()>;

// What the join records about its connection; `host_name` set means registered.
struct JoinSlot {
  std::optional<std::string> host_name;
  bool registered = false;
};

// 13 characters, each uniform over "0"-"9" and "a"-"z", from libsodium's generator.
std::string generate_client_id();

// Waits for the join frame and registers the connection. Fails with "No authentication received"
// (the stream ended, closed or failed before a join) or "Invalid hostName".
asio::awaitable<std::expected<void, std::string>> handle_client_join(ReadNext read_next,
                                                                     JoinSlot& slot,
                                                                     ClientListHandle clients,
                                                                     QueueSender own_sender,
                                                                     std::string client_id);

asio::awaitable<void> broadcast_host_list(ClientListHandle clients);

// The list operations; the caller holds the lock the comment names.
void prune_closed_clients(std::vector<ClientEntry>& entries);  // write lock
void remove_client(std::vector<ClientEntry>& entries, const std::string& host_name,
                   const QueueSender& sender);                                        // write lock
std::vector<ClientEntry> clone_client_list(const std::vector<ClientEntry>& entries);  // read
std::vector<ClientEntry> forward_targets(const std::vector<ClientEntry>& entries,
                                         const std::string& to,
                                         const std::string& own_host_name);  // read lock
nlohmann::json host_list_json(const std::vector<ClientEntry>& entries);

}  // namespace trelmora::server
