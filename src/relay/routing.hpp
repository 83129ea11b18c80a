// What a registered connection does with a parsed frame: save the preferences or route an action.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "prefs/prefs.hpp"
#include "relay/host_list.hpp"
#include "relay/protocol.hpp"

namespace trelmora::relay {

// The record a "save-prefs" frame's `data` carries in "prefs", or nothing: without data (no line
// then), or without a usable "prefs" (after the line "Invalid prefs data"). Writes the line
// "data message {}" first. The data is never built as a value: its line is made from its compact
// text, and only its member "prefs" is read. The saving itself is the connection's `SaveBacklog`'s.
std::optional<prefs::Prefs> read_saved_record(const std::optional<CompactData>& data);

// Answers a save that has been settled: its line, and "prefs-saved" or "error" to `own_sender`.
// `held` is let go with the answer's frame: once it is written, or dropped with a closed queue.
void answer_save(const Result<void>& outcome, const QueueSender& own_sender,
                 std::shared_ptr<void> held = nullptr);

// Delivers `data` as an "action" frame to the client named by `to`, or to every client for "ALL".
// The data is let go once the frame is written. The copies count for the sending of `origin`, the
// sender's own queue, in the relay's memory budget.
asio::awaitable<void> route_action(std::optional<CompactData> data,
                                   const std::optional<std::string>& to,
                                   const std::string& host_name, ClientListHandle clients,
                                   MessageQueue* origin);

}  // namespace trelmora::relay
