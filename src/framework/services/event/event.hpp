// The event service: which page events each window listens to. The bridge delivers the program's
// emits to the pages; this bookkeeping tells it (and tests) who listens.
//
// Operations (main thread):
//   "plugin:event|listen" {event: text} -> the listener's id (an integer above 0)
//   "plugin:event|unlisten" {event: text, eventId?: integer} -> null; without eventId the calling
//     window stops listening to that event (the page unlistens when its last handler goes), with
//     it only that listener; unlistening what does not listen is no error.
// Event names hold only letters, digits, "-", "/", ":" and "_" ("trelmora://theme-changed");
// another name is refused with "invalid args `event` for command `{}`: event names hold only
// letters, digits, `-`, `/`, `:` and `_`".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/operations/registry.hpp"
#include "framework/services/environment.hpp"

namespace trelmora::services {

// Thread-safe.
class EventListeners {
 public:
  std::uint64_t listen(std::string_view window, std::string_view event);
  // Stops listener `id`, or every listener of `event` in `window` when no id is given.
  void unlisten(std::string_view window, std::string_view event, std::optional<std::uint64_t> id);
  // The windows with at least one listener of `event`, in byte order.
  std::vector<std::string> windows_listening(std::string_view event) const;
  bool is_listened(std::string_view event) const;

 private:
  struct Listener {
    std::string window;
    std::string event;
  };
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Listener> listeners_;
};

bool is_valid_event_name(std::string_view name);

// Registers the operations; the bookkeeping they keep is returned for the bridge.
std::shared_ptr<EventListeners> register_event(operations::Registry& registry,
                                               const Environment& environment);

}  // namespace trelmora::services
