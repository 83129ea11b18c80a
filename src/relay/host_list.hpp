// The list of registered clients and the host-list update sent to all of them.
//
// `ClientList` keeps its entries behind its own asynchronous read-write lock: every operation takes
// the lock it needs itself, and a reader sees the entries only through a `Reading`, which holds the
// read lock while it lives. No operation holds the lock together with a connection's socket.
// Threads: any; waits for the lock suspend the calling task.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "relay/locks.hpp"
#include "relay/message_queue.hpp"

namespace trelmora::relay {

struct ClientEntry {
  std::string id;
  std::string hostName;
  QueueSender sender;
};

// At most one entry per host name, in the order of first registration, and at most `max_hosts`
// entries, with one exception: the page's own join (see `register_client`).
class ClientList {
 public:
  explicit ClientList(std::size_t max_hosts) : max_hosts_(max_hosts) {}
  ClientList(const ClientList&) = delete;
  ClientList& operator=(const ClientList&) = delete;

  // The entries as they stand while it lives: it holds the list's read lock.
  class Reading {
   public:
    const std::vector<ClientEntry>& entries() const { return *entries_; }

   private:
    friend class ClientList;
    Reading(const std::vector<ClientEntry>* entries, AsyncRwLock::ReadGuard guard)
        : entries_(entries), guard_(std::move(guard)) {}
    const std::vector<ClientEntry>* entries_;
    AsyncRwLock::ReadGuard guard_;
  };
  asio::awaitable<Reading> read();

  struct Registration {
    enum class Kind { First, Again, Full } kind = Kind::Full;
    std::string id;         // the entry's identifier (First, Again)
    QueueSender displaced;  // the queue the entry held before a take-over (Again)
  };
  // Adds an entry for `name` with `id` and `sender` (First), or gives the entry that `name` has
  // the new sender (Again). When the list holds `max_hosts` entries and `name` has none, the join
  // is refused (Full), unless `beyond_bound` (the page's own join): a newcomer never takes the
  // place of a joined host. Entries whose queues have closed are pruned first then. Queues the
  // "connected" frame to `sender` and writes the "host registered" or "host re-registered" line,
  // under the write lock: the client gets "connected" before any host-list update that lists it.
  asio::awaitable<Registration> register_client(const std::string& name, const std::string& id,
                                                const QueueSender& sender, bool beyond_bound);
  // Removes the entry of `name` if it holds `sender`.
  asio::awaitable<void> remove_client(const std::string& name, const QueueSender& sender);
  // Prunes the entries whose queues have closed and queues the "hosts-update" to every entry,
  // under the write lock (the preferences read included), in place of an older update still
  // waiting there (`MessageQueue::push_host_list`). It counts for the sending of `cause`: the
  // client whose join or save asked for it (none when a client has left). A call made while
  // another waits for the lock returns at once: the waiting one renders the list as it stands when
  // it has the lock, after every change made before either call, so each asker's clients still end
  // with an update no older than its call. It then counts for the cause of the first.
  asio::awaitable<void> broadcast_host_list(QueueSender cause);

  std::size_t max_hosts() const { return max_hosts_; }

 private:
  AsyncRwLock lock_;
  std::vector<ClientEntry> entries_;
  std::mutex broadcast_mutex_;      // guards the two below
  bool broadcast_waiting_ = false;  // a broadcast waits for the write lock
  QueueSender broadcast_cause_;     // its cause
  const std::size_t max_hosts_;
};
using ClientListHandle = std::shared_ptr<ClientList>;

inline asio::awaitable<void> broadcast_host_list(ClientListHandle clients, QueueSender cause) {
  co_await clients->broadcast_host_list(std::move(cause));
}

// The operations on the entries themselves.
void prune_closed_clients(std::vector<ClientEntry>& entries);
void remove_client(std::vector<ClientEntry>& entries, const std::string& host_name,
                   const QueueSender& sender);
std::vector<ClientEntry> clone_client_list(const std::vector<ClientEntry>& entries);
std::vector<ClientEntry> forward_targets(const std::vector<ClientEntry>& entries,
                                         const std::string& to, const std::string& own_host_name);
nlohmann::json host_list_json(const std::vector<ClientEntry>& entries);

}  // namespace trelmora::relay
