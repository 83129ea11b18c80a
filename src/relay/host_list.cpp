/*
 * Keeps the list of joined clients behind one lock: readers share it, while registering, removing
 * and broadcasting take it exclusively. A registration takes over the entry of its host name or
 * adds a new one, and queues the client's connected frame before the lock is released. A broadcast
 * drops entries whose queue has closed, then queues one shared text for the rest. The free
 * functions on plain vectors take no lock, so a caller passing the shared list must already hold
 * it.
 */
#include "relay/host_list.hpp"

#include <algorithm>
#include <utility>

#include "relay/output.hpp"
#include "relay/prefs_value.hpp"
#include "relay/protocol.hpp"

namespace trelmora::relay {
namespace {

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

// The result carries the shared guard along with the pointer, so the entries stay unchanged for as
// long as it holds that guard.
asio::awaitable<ClientList::Reading> ClientList::read() {
  auto guard = co_await lock_.lock_shared();
  co_return Reading(&entries_, std::move(guard));
}

asio::awaitable<ClientList::Registration> ClientList::register_client(const std::string& name,
                                                                      const std::string& id,
                                                                      const QueueSender& sender,
                                                                      bool beyond_bound) {
  auto guard = co_await lock_.lock();
  Registration registration;
  auto found =
      std::ranges::find_if(entries_, [&](const ClientEntry& e) { return e.hostName == name; });
  // A known host name keeps its first id, and the `id` passed in is ignored. The old sender goes
  // back to the caller in `displaced`; it is not closed here.
  if (found != entries_.end()) {
    registration.kind = Registration::Kind::Again;
    registration.id = found->id;
    registration.displaced = std::exchange(found->sender, sender);
    queue_message(sender,
                  std::make_shared<const std::string>(connected_frame(name, found->id, true)));
    out_line("🪠 host re-registered " + escaped_text(name));
    co_return registration;
  }
  // Closed entries are pruned only when the bound is reached: with a bound of 3 and one of three
  // entries closed, the newcomer still fits.
  if (entries_.size() >= max_hosts_) prune_closed_clients(entries_);
  if (entries_.size() >= max_hosts_ && !beyond_bound) co_return registration;  // Full
  entries_.push_back(ClientEntry{id, name, sender});
  registration.kind = Registration::Kind::First;
  registration.id = id;
  queue_message(sender, std::make_shared<const std::string>(connected_frame(name, id, false)));
  out_line("host registered " + escaped_text(name));
  co_return registration;
}

asio::awaitable<void> ClientList::remove_client(const std::string& name,
                                                const QueueSender& sender) {
  auto guard = co_await lock_.lock();
  relay::remove_client(entries_, name, sender);
}

asio::awaitable<void> ClientList::broadcast_host_list(QueueSender cause) {
  {
    std::lock_guard waiting(broadcast_mutex_);
    if (broadcast_waiting_) co_return;  // the one waiting sends what this one would
    broadcast_waiting_ = true;
    broadcast_cause_ = std::move(cause);
  }
  auto guard = co_await lock_.lock();
  {
    // The flag falls only once the list is locked, so a change made before another caller returned
    // early is in the text built below. A later caller queues up for a broadcast of its own.
    std::lock_guard waiting(broadcast_mutex_);
    broadcast_waiting_ = false;
    cause = std::exchange(broadcast_cause_, nullptr);
  }
  prune_closed_clients(entries_);

  nlohmann::json data = nlohmann::json::object();
  data["hostList"] = host_list_json(entries_);
  data["version"] = PROTOCOL_VERSION;
  if (auto prefs = load_prefs_value("host list update")) data["prefs"] = *prefs;
  nlohmann::json frame = nlohmann::json::object();
  frame["type"] = "hosts-update";
  frame["data"] = std::move(data);
  auto text = std::make_shared<const std::string>(frame_text(frame));

  out_line("broadcasting host list update " + render_host_list(entries_));
  for (const auto& entry : entries_) queue_host_list(entry.sender, text, cause.get());
}

void prune_closed_clients(std::vector<ClientEntry>& entries) {
  std::erase_if(entries, [](const ClientEntry& e) { return queue_closed(e.sender); });
}

// The sender must match too: after a re-registration the old connection's removal finds nothing
// and leaves its successor's entry alone.
void remove_client(std::vector<ClientEntry>& entries, const std::string& host_name,
                   const QueueSender& sender) {
  std::erase_if(
      entries, [&](const ClientEntry& e) { return e.hostName == host_name && e.sender == sender; });
}

std::vector<ClientEntry> clone_client_list(const std::vector<ClientEntry>& entries) {
  return entries;
}

// Empty when `to` is unknown or is the sender's own host name. The entries are copies, usable
// after the list's lock is released.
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
