// The join of a connection: waiting for its "join-trelmora" frame and registering it in the list.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "relay/host_list.hpp"
#include "relay/reading.hpp"

namespace trelmora::relay {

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
inline constexpr std::string_view HOST_LIST_FULL = "The host list is full";

// 13 characters, each uniform over "0"-"9" and "a"-"z", from libsodium's generator.
std::string generate_client_id();

// Waits for the join frame and registers the connection. Fails with `NO_AUTHENTICATION` (the
// stream ended, closed or failed before a join), `INVALID_HOST_NAME` (after queueing "hostName is
// required": no valid join data, or a host name longer than `max_name_bytes`),
// `PAGE_NAME_REFUSED` (a join as `PAGE_HOST_NAME` without `may_be_page`; nothing is queued) or
// `HOST_LIST_FULL` (a new name while the list holds its most entries; nothing is queued). The
// page's own join (`PAGE_HOST_NAME` with `may_be_page`) and a join under a registered name are
// never refused for the list's size. A join under a name that is registered takes the entry
// over: the queue that the entry held is replaced (`MessageQueue::replace`), so its connection
// learns that it has been.
asio::awaitable<Result<void>> handle_client_join(ReadNext read_next, JoinSlot& slot,
                                                 ClientListHandle clients, QueueSender own_sender,
                                                 std::string client_id, bool may_be_page,
                                                 std::size_t max_name_bytes);

}  // namespace trelmora::relay
