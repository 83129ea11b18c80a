/*
 * Puts one shared wrapper around the window operations, which settles the window a call is about
 * before the operation's own body runs. add_window_operation takes the window carried by the call,
 * falls back on the environment's lookup by label, and answers an error when neither gives one.
 * The bodies in register_window therefore work on a reference, need no null test, and turn the
 * window's result into an answer. The theme event goes the other way, out through the
 * environment's emit function.
 */
#include "framework/services/window/window.hpp"

#include <functional>

#include "framework/services/support/answers.hpp"

namespace trelmora::services {

namespace {

using operations::Call;
using operations::Operation;
using operations::Responder;
using WindowLookup = std::function<seam::Window*(std::string_view)>;

// Adds a main-thread operation that acts on the calling window.
void add_window_operation(operations::Registry& registry, std::string_view name,
                          const WindowLookup& lookup,
                          std::function<operations::Response(const Call&, seam::Window&)> body) {
  // The stored handler keeps its own copies of `lookup` and `body`, since it runs after this
  // function has returned.
  registry.add(Operation{operations::operation_key("window", name), Operation::Runs::MainThread,
                         [lookup, body = std::move(body)](Call call, Responder respond) {
                           seam::Window* window = call.window;
                           // Calling an empty std::function would throw, hence the test of
                           // `lookup` itself.
                           if (window == nullptr && lookup) window = lookup(call.window_label);
                           if (window == nullptr) {
                             respond(error_answer("window not found: " + call.window_label));
                             return;
                           }
                           respond(body(call, *window));
                         }});
}

}  // namespace

std::string_view theme_name(seam::Theme theme) {
  return theme == seam::Theme::Dark ? "dark" : "light";
}

void emit_theme_changed(const Environment& environment, seam::Theme theme) {
  // Without an emit function the event is dropped.
  if (environment.emit) environment.emit(kThemeChangedEvent, nlohmann::json(theme_name(theme)));
}

void register_window(operations::Registry& registry, const Environment& environment) {
  const WindowLookup& lookup = environment.window;
  add_window_operation(registry, "set_resizable", lookup,
                       [](const Call& call, seam::Window& window) -> operations::Response {
                         // An argument that bool_arg refuses is answered with its error, and the
                         // window stays untouched.
                         auto value = operations::bool_arg(call, "value");
                         if (!value) return error_answer(value.error());
                         return status_answer(window.set_resizable(*value));
                       });
  add_window_operation(registry, "show", lookup, [](const Call&, seam::Window& window) {
    return status_answer(window.show());
  });
  add_window_operation(registry, "hide", lookup, [](const Call&, seam::Window& window) {
    return status_answer(window.hide());
  });
  add_window_operation(registry, "theme", lookup, [](const Call&, seam::Window& window) {
    // A window that reports no theme is answered with null, not with an error.
    const auto theme = window.theme();
    return theme ? json_answer(theme_name(*theme)) : null_answer();
  });
  add_window_operation(registry, "start_dragging", lookup, [](const Call&, seam::Window& window) {
    return status_answer(window.start_dragging());
  });
  add_window_operation(registry, "internal_toggle_maximize", lookup,
                       [](const Call&, seam::Window& window) {
                         if (!window.is_maximizable()) return null_answer();
                         return status_answer(window.toggle_maximize());
                       });
}

}  // namespace trelmora::services
