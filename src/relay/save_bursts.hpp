// The "save-prefs" frames of one connection that are read and not yet answered.
//
// A host may send its saves as fast as it likes. Each save's record is handed to the preferences'
// saver (prefs/saver.hpp) as soon as its frame is read, so that its place among everyone's saves
// (the page's, the other hosts') is the order in which they were read, and a run of saves costs
// one write. The connection reads on meanwhile; what the frames ask for goes out in their order:
// - each save is answered ("prefs-saved", or "error" with "Failed to save preferences: {}") once
//   the saver has settled it, then the host-list update it sends to every client is queued; that
//   update reads the file after the save's write, so it is never older than the save;
// - a save without a usable record (its lines already written) sends only its update, in turn;
// - any other frame of the connection is handled once every save read before it is answered and
//   its update queued (`drained`).
//
// Threads: every call runs on the connection's strand, which the saves' answers resume on.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/result.hpp"
#include "prefs/prefs.hpp"
#include "relay/host_list.hpp"
#include "relay/message_queue.hpp"

namespace trelmora::relay {

// The most saves a connection may have read and not yet answered: past it the connection reads
// nothing more until one is. Far more than a host's run of saves.
inline constexpr std::size_t MAX_UNANSWERED_SAVES = 1024;

// A usable save from the moment its frame is read until its answer has been written to its
// connection (or dropped with its closed queue): the end of the program waits for every one
// (`finish_relay_saves`). Move-only.
class UnansweredSave {
 public:
  UnansweredSave();
  ~UnansweredSave();
  UnansweredSave(UnansweredSave&& other) noexcept;
  UnansweredSave& operator=(UnansweredSave&&) = delete;

 private:
  bool counted_ = true;
};

// A usable record of a "save-prefs" frame, counted from its reading.
struct ReadSave {
  prefs::Prefs record;
  UnansweredSave unanswered;
};

class SaveBacklog : public std::enable_shared_from_this<SaveBacklog> {
 public:
  // `strand` is the connection's; `own` its queue, which receives the answers.
  SaveBacklog(asio::any_io_executor strand, QueueSender own, ClientListHandle clients);

  // A "save-prefs" frame has been read: `record` is its usable record, or nothing (no data, or no
  // usable "prefs"). The record is handed in now.
  void add(std::optional<ReadSave> save);
  // Saves read and not yet answered with their update queued.
  std::size_t size() const { return items_.size(); }
  // Completes once at most `count` saves are unanswered.
  asio::awaitable<void> drained(std::size_t count = 0);

 private:
  struct Item {
    std::shared_ptr<UnansweredSave> handed_in;  // with a usable record: until its answer is sent
    std::optional<Result<void>> outcome;        // once the saver has settled it
  };

  asio::awaitable<void> answer_in_order();

  asio::any_io_executor strand_;
  QueueSender own_;
  ClientListHandle clients_;
  std::deque<std::shared_ptr<Item>> items_;
  bool answering_ = false;       // `answer_in_order` runs
  asio::steady_timer settled_;   // its waits end when a save is settled
  asio::steady_timer answered_;  // its waits end when a save is answered
};

// For the end of the program, before the relay's runtime stops: writes every save handed in (see
// `prefs::finish_prefs_saves`), and those read meanwhile at once, then waits until the answer of
// each usable save read has been written to its connection, within `timeout` in all. Any thread
// but the relay's and the saver's.
void finish_relay_saves(std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace trelmora::relay
