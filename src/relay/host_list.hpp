// The list of registered clients, the join that fills it and the host-list update sent to all.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "relay/sync.hpp"

namespace trelmora::relay {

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
  // Unheld: a text message for which no memory could be had; the stream yields nothing more.
  enum class Kind { Text, Binary, Close, End, Error, Unheld };
  Kind kind = Kind::End;
  // The text of a Text item, the error text of an Error item, the decimal size of an Unheld one.
  std::string payload;
};
using ReadNext = std::function<asio::awaitable<ReadItem>()>;

// What the join records about its connection; `host_name` set means registered.
struct JoinSlot {
  std::optional<std::string> host_name;
  bool registered = false;
  std::function<void()> on_registered;  // called once, when `registered` is set
};

// The page's own host name. Only a connection that may be the page (`may_join_as_page`) may join
// under it, so that a sandboxed frame of some web site (Origin "null", which host plug-ins send
// too) cannot take the page's traffic.
inline constexpr std::string_view PAGE_HOST_NAME = "VESPRA";

// The failures of `handle_client_join`.
inline constexpr std::string_view NO_AUTHENTICATION = "No authentication received";
inline constexpr std::string_view INVALID_HOST_NAME = "Invalid hostName";
inline constexpr std::string_view PAGE_NAME_REFUSED = "The page's name needs the page's Origin";

// 13 characters, each uniform over "0"-"9" and "a"-"z", from libsodium's generator.
std::string generate_client_id();

// Waits for the join frame and registers the connection. Fails with `NO_AUTHENTICATION` (the
// stream ended, closed or failed before a join), `INVALID_HOST_NAME` (after queueing "hostName is
// required"), or `PAGE_NAME_REFUSED` (a join as `PAGE_HOST_NAME` without `may_be_page`; nothing is
// queued). A join under a name that is registered takes the entry over: the queue that the entry
// held is replaced (`MessageQueue::replace`), so its connection learns that it has been.
asio::awaitable<Result<void>> handle_client_join(ReadNext read_next, JoinSlot& slot,
                                                 ClientListHandle clients, QueueSender own_sender,
                                                 std::string client_id, bool may_be_page);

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

}  // namespace trelmora::relay
