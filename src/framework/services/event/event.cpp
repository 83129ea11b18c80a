/*
 * Keeps a table of listeners that pages fill and empty through two operations, and answers who
 * listens to an event. The handlers and the caller of register_event share one EventListeners
 * object, which lives as long as any of them holds it. Event names are checked in the handlers
 * before the table is touched; the table itself takes any name.
 */
#include "framework/services/event/event.hpp"

#include <algorithm>

#include "base/result.hpp"
#include "framework/services/support/answers.hpp"

namespace trelmora::services {

namespace {

using operations::Call;
using operations::Operation;
using operations::Responder;

// Shared by both handlers, so listen and unlisten refuse the same names with the same text.
Result<std::string> event_arg(const Call& call) {
  auto event = operations::text_arg(call, "event");
  if (!event) return event;
  if (!is_valid_event_name(*event)) {
    return std::unexpected(operations::invalid_arg(
        call, "event", "event names hold only letters, digits, `-`, `/`, `:` and `_`"));
  }
  return event;
}

}  // namespace

std::uint64_t EventListeners::listen(std::string_view window, std::string_view event) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and are not reused after unlisten, so an old id can't hit a newer listener.
  const std::uint64_t id = next_id_++;
  listeners_.emplace(id, Listener{std::string(window), std::string(event)});
  return id;
}

void EventListeners::unlisten(std::string_view window, std::string_view event,
                              std::optional<std::uint64_t> id) {
  std::lock_guard lock(mutex_);
  // Window and event must match even when an id is given: an id that belongs to another window or
  // event removes nothing.
  auto matches = [&](const auto& item) {
    return item.second.window == window && item.second.event == event;
  };
  if (id) {
    auto found = listeners_.find(*id);
    if (found != listeners_.end() && matches(*found)) listeners_.erase(found);
    return;
  }
  std::erase_if(listeners_, matches);
}

std::vector<std::string> EventListeners::windows_listening(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> windows;
  for (const auto& [id, listener] : listeners_) {
    if (listener.event == event) windows.push_back(listener.window);
  }
  // std::unique drops only neighbouring duplicates, so the sort has to come first: main, about,
  // main becomes about, main, main and then about, main.
  std::sort(windows.begin(), windows.end());
  windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
  return windows;
}

bool EventListeners::is_listened(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return std::any_of(listeners_.begin(), listeners_.end(),
                     [&](const auto& item) { return item.second.event == event; });
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // Plain range comparisons don't depend on the locale, and bytes outside ASCII fail them whether
  // char is signed or not.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

std::shared_ptr<EventListeners> register_event(operations::Registry& registry, const Environment&) {
  auto listeners = std::make_shared<EventListeners>();
  registry.add(Operation{operations::operation_key("event", "listen"), Operation::Runs::MainThread,
                         [listeners](Call call, Responder respond) {
                           auto event = event_arg(call);
                           if (!event) return respond(error_answer(event.error()));
                           respond(json_answer(listeners->listen(call.window_label, *event)));
                         }});
  registry.add(Operation{operations::operation_key("event", "unlisten"),
                         Operation::Runs::MainThread, [listeners](Call call, Responder respond) {
                           auto event = event_arg(call);
                           if (!event) return respond(error_answer(event.error()));
                           std::optional<std::uint64_t> id;
                           // A missing eventId and an explicit null both leave id empty, which
                           // makes unlisten drop all of this window's listeners of the event.
                           if (call.args.is_object() && call.args.contains("eventId") &&
                               !call.args["eventId"].is_null()) {
                             auto value = operations::integer_arg(call, "eventId");
                             if (!value) return respond(error_answer(value.error()));
                             // Real ids are above 0, so zero or a negative number counts as no id;
                             // the test also keeps a negative value from wrapping into a huge
                             // unsigned one.
                             if (*value > 0) id = static_cast<std::uint64_t>(*value);
                           }
                           listeners->unlisten(call.window_label, *event, id);
                           respond(null_answer());
                         }});
  return listeners;
}

}  // namespace trelmora::services
