// What a registered connection does with a parsed frame: save the preferences or route an action.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "relay/host_list.hpp"
#include "relay/protocol.hpp"

namespace trelmora::relay {

// Writes the preferences carried in `data` ("prefs"), answers the sender, then always sends the
// host-list update to every client. The write is one of the bursts of `save_bursts.hpp`: the caller
// is suspended, never blocked, until its record or a newer one is on the disk.
asio::awaitable<void> handle_save_prefs(const std::optional<nlohmann::json>& data,
                                        QueueSender own_sender, ClientListHandle clients);

// Delivers `data` as an "action" frame to the client named by `to`, or to every client for "ALL".
// The data is let go once the frame is written. The copies count for the sending of `origin`, the
// sender's own queue, in the relay's memory budget.
asio::awaitable<void> route_action(std::optional<CompactData> data,
                                   const std::optional<std::string>& to,
                                   const std::string& host_name, ClientListHandle clients,
                                   MessageQueue* origin);

}  // namespace trelmora::relay
