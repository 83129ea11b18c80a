/*
 * Binds the program's commands to their handlers in the operations registry. A handler reads its
 * arguments from the call, does its work and passes a JSON payload or an error text to respond.
 * The preference commands share answer_task, which runs a plain function and turns an escaping
 * exception into an answer; call_upia has to suspend, so it does the same inside a coroutine. The
 * handlers run after registration has returned, which is why those that need the context hold
 * their own copy of it.
 */
#include "app/commands/commands.hpp"

#include <exception>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/commands/prefs_commands.hpp"
#include "app/commands/upia.hpp"
#include "app/logging/logging.hpp"
#include "json/writer.hpp"
#include "relay/listener.hpp"

namespace trelmora::commands {
namespace {

namespace asio = boost::asio;
using operations::Call;
using operations::Operation;
using operations::Payload;
using operations::Responder;
using operations::Response;
using operations::Text;

// The text is written as a JSON string, because of_json takes finished JSON and bare text would
// not be valid there.
Response success_text(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return Payload::of_json(std::move(out));
}

// A body's JSON text, or its error text.
Response from_body(Result<std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return Payload::of_json(std::move(*result));
}

// A task's answer when its body ends by an exception (which none is meant to throw).
Response unexpected_failure(const std::exception_ptr& failure) {
  // An exception_ptr cannot be inspected directly; rethrowing it here lets the catch clauses tell
  // a standard exception, which has a text, from anything else.
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  } catch (...) {
    return std::unexpected("unknown error");
  }
}

// Runs a task's body and answers what it gives, or the text of an exception that escapes it.
template <class Body>
void answer_task(const Responder& respond, Body&& body) {
  Response answer;
  try {
    answer = body();
  } catch (...) {
    answer = unexpected_failure(std::current_exception());
  }
  // This stands outside the try, so an exception thrown by respond itself is not taken for a
  // failure of the body and answered a second time.
  respond(std::move(answer));
}

void greet(Call call, Responder respond) {
  auto name = operations::text_arg(call, "name", Text::BorrowedString);
  if (!name) return respond(std::unexpected(std::move(name.error())));
  respond(success_text("Hello, " + *name + "! Greetings from Trelmora."));
}

void get_prefs_task(Call, Responder respond) {
  answer_task(respond, [] { return from_body(get_prefs()); });
}

void save_prefs_task(Call call, Responder respond) {
  // The body may capture call by reference because answer_task runs it to the end before
  // returning.
  answer_task(respond, [&]() -> Response {
    auto value = operations::value_arg(call, "prefs");
    if (!value) return std::unexpected(std::move(value.error()));
    auto record = prefs::prefs_from_json_value(*value);
    // The reader's error is only a reason, so it is tied to the command and the key here; the
    // error from value_arg is passed on as it is.
    if (!record) return std::unexpected(operations::invalid_arg(call, "prefs", record.error()));
    return from_body(save_prefs(*record));
  });
}

}  // namespace

void register_commands(operations::Registry& registry, Context context) {
  // Holding the registry by reference is enough here: add is used only during registration, and no
  // handler keeps it.
  const auto add = [&registry](std::string_view name, Operation::Runs runs,
                               std::function<void(Call, Responder)> handler) {
    registry.add(Operation{std::string(name), runs, std::move(handler), true});
  };
  add("greet", Operation::Runs::MainThread, greet);
  add("start_server", Operation::Runs::MainThread, [context](Call, Responder respond) {
    const unsigned short port = context.relay_port.value_or(relay::RELAY_PORT);
    // The relay runs on its own thread; its large messages are handled by the pool.
    // A port that another program holds leaves the hosts without a relay: the log says so.
    auto bind_failed = [port](const std::string& error) {
      // The port is captured by value because this callback can run after the handler's frame is
      // gone.
      logging::error(logging::SHELL_TARGET,
                     "Failed to bind the relay to 127.0.0.1:" + std::to_string(port) + ": " +
                         error +
                         ". Host plug-ins cannot reach Trelmora until that port is free and "
                         "Trelmora is started again.");
    };
    asio::co_spawn(context.relay_executor ? context.relay_executor : context.executor,
                   relay::start_relay_server(port, {}, context.executor, bind_failed),
                   asio::detached);
    // The answer does not wait for the relay to bind. A port that is already taken still gives
    // null here, and the failure shows only in the log.
    respond(Payload::of_json("null"));
  });
  add("switch_tray_icon", Operation::Runs::MainThread, [context](Call call, Responder respond) {
    auto icon_name = operations::text_arg(call, "iconName", Text::BorrowedString);
    if (!icon_name) return respond(std::unexpected(std::move(icon_name.error())));
    // Without a tray callback in the context the command does nothing and still answers null.
    if (context.app.switch_tray_icon) context.app.switch_tray_icon(*icon_name);
    respond(Payload::of_json("null"));
  });
  add("get_prefs", Operation::Runs::Runtime, get_prefs_task);
  add("save_prefs", Operation::Runs::Runtime, save_prefs_task);
  add("call_upia", Operation::Runs::Runtime, [context](Call call, Responder respond) {
    UpiaSetup setup;
    // With no path in the context, agent_path keeps the default that UpiaSetup gives it.
    if (context.upia_agent_path) setup.agent_path = *context.upia_agent_path;
    // The application handle comes first; taking it cannot fail.
    setup.resource_dir = context.app.resource_dir;
    // Parameters, not captures: they live in the task's own frame.
    auto task = [](Call call, Responder respond, UpiaSetup setup) -> asio::awaitable<void> {
      // The answer is declared outside the try so that the argument error, the result and a caught
      // exception all reach the single respond below.
      Response answer;
      try {
        auto action = operations::text_arg(call, "action", Text::BorrowedString);
        if (!action) {
          answer = std::unexpected(std::move(action.error()));
        } else {
          auto result = co_await call_upia(std::move(*action), std::move(setup));
          answer = result ? success_text(*result) : std::unexpected(std::move(result.error()));
        }
      } catch (...) {
        answer = unexpected_failure(std::current_exception());
      }
      respond(std::move(answer));
    };
    // With detached nobody receives the task's outcome, so respond is the only way its result gets
    // back to the caller.
    asio::co_spawn(context.executor, task(std::move(call), std::move(respond), std::move(setup)),
                   asio::detached);
  });
}

}  // namespace trelmora::commands
