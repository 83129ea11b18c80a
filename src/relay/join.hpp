// The join of a connection: waiting for its "join-trelmora" frame and registering it in the list.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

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

// How `handle_client_join` ended.
enum class JoinOutcome {
  Joined,
  NoAuthentication,  // the stream ended, closed or failed before a join
  InvalidHostName,   // after queueing "hostName is required"
  PageNameRefused,   // a join as `PAGE_HOST_NAME` without `may_be_page`; nothing is queued
  HostListFull,      // a new name while the list holds its most entries; nothing is queued
};

// 13 characters, each uniform over "0"-"9" and "a"-"z", from libsodium's generator.
std::string generate_client_id();

// Waits for the join frame and registers the connection. `InvalidHostName` when the join has no
// valid join data or a host name that, written as JSON text between its quotes (escapes counted),
// takes more than `max_name_bytes`. The page's own join (`PAGE_HOST_NAME` with `may_be_page`) and
// a join under a registered name are never refused for the list's size. A join under a name that
// is registered takes the entry over: the queue that the entry held is replaced
// (`MessageQueue::replace`), so its connection learns that it has been.
asio::awaitable<JoinOutcome> handle_client_join(ReadNext read_next, JoinSlot& slot,
                                                ClientListHandle clients, QueueSender own_sender,
                                                std::string client_id, bool may_be_page,
                                                std::size_t max_name_bytes);

}  // namespace trelmora::relay
