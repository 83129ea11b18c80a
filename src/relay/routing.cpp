/*
 * Carries out what a registered connection's parsed frames ask for. A save frame passes through
 * here twice: `read_saved_record` extracts the record to be saved, and `answer_save` reports the
 * outcome once the saver has settled it. An action frame is finished in one pass of
 * `route_action`, which picks the targets, renders the frame and queues it for each.
 */
#include "relay/routing.hpp"

#include "json/writer.hpp"
#include "prefs/prefs.hpp"
#include "relay/output.hpp"
#include "relay/prefs_value.hpp"
#include "relay/protocol.hpp"

namespace trelmora::relay {

std::optional<prefs::Prefs> read_saved_record(const std::optional<CompactData>& data) {
  if (!data) return std::nullopt;
  const std::string_view head = "data message ";
  Rendering rendering = render_data(*data, console::MAX_LINE_SIZE);
  rendering.start.insert(0, head);
  // `rendering.size` does not count the inserted head, so its 13 bytes are added to give the whole
  // line's length.
  out_line(
      console::cut_text(rendering.start, head.size() + rendering.size, console::MAX_LINE_SIZE));
  if (auto found = member_text(*data, "prefs")) {
    if (auto read = prefs::prefs_from_str(*found)) return std::move(*read);
  }
  err_line("Invalid prefs data");
  return std::nullopt;
}

void answer_save(const Result<void>& outcome, const QueueSender& own_sender,
                 std::shared_ptr<void> held) {
  std::string frame;
  if (outcome) {
    out_line("Prefs saved successfully");
    frame = prefs_saved_frame();
  } else {
    err_line("Failed to save prefs: " + outcome.error());
    frame = error_frame("Failed to save preferences: " + outcome.error());
  }
  // The frame's deleter owns `held`, so whatever it counts stays counted until the last user of
  // the text lets go.
  queue_answer(own_sender,
               Message(new std::string(std::move(frame)),
                       [held = std::move(held)](const std::string* text) { delete text; }));
}

asio::awaitable<void> route_action(std::optional<CompactData> data,
                                   const std::optional<std::string>& to,
                                   const std::string& host_name, ClientListHandle clients,
                                   MessageQueue* origin) {
  if (!to) co_return;
  auto reading = co_await clients->read();
  std::vector<ClientEntry> targets = *to == ADDRESS_ALL
                                         ? clone_client_list(reading.entries())
                                         : forward_targets(reading.entries(), *to, host_name);
  out_line("Forwarding message from " + escaped_text(host_name) + " to " + escaped_text(*to) +
           ", found " + std::to_string(targets.size()) + " target hosts.");
  // Leaving here spares a frame that reaches no one the loading of the preferences.
  if (targets.empty()) co_return;

  // Read afresh for every routed frame that reaches someone, whatever the kind of its data.
  std::shared_ptr<const nlohmann::json> prefs = load_prefs_value("routed action");
  std::optional<std::string> prefs_text;
  // Only absent data or an object gets the preferences: for data such as `[1]`, `prefs_text` stays
  // empty.
  if (prefs && (!data || data->is_object())) prefs_text = json::to_compact(*prefs);
  auto text = std::make_shared<const std::string>(action_frame(data, host_name, prefs_text));
  data.reset();  // the frame holds it now
  for (const auto& target : targets) queue_message(target.sender, text, origin);
}

}  // namespace trelmora::relay
