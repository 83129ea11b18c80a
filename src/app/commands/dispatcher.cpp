/*
 * Routes a command name to its body and turns the outcome into one answer. app_invoke_handler
 * compares the name and either lends the invocation to a function that answers before it returns,
 * or moves it into a task on the context's executor that answers later. The task bodies catch
 * whatever is thrown and answer with an error text, so the page is not left waiting. Success
 * travels as finished JSON text, failure as a JSON value.
 */
#include <exception>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/prefs_commands.hpp"
#include "app/commands/upia.hpp"
#include "json/writer.hpp"
#include "relay/listener.hpp"

namespace trelmora::commands {
namespace {

namespace asio = boost::asio;

// For plain text only: the JSON writer adds the quotation marks and escapes. Text that is already
// JSON goes through from_body instead.
Response success_text(std::string_view text) {
  return json::to_compact(nlohmann::json(std::string(text)));
}

Response failure_text(std::string text) {
  return std::unexpected(nlohmann::json(std::move(text)));
}

// The body's value is JSON text already and passes unchanged; success_text would wrap a
// preferences object into one long JSON string.
Response from_body(Result<std::string> result) {
  if (!result) return failure_text(std::move(result.error()));
  return std::move(*result);
}

// A task's answer when its body ends by an exception (which none is meant to throw).
Response unexpected_failure(const std::exception_ptr& failure) {
  // Rethrowing is how the stored exception's type is recovered. The pointer must not be null,
  // which holds because the callers take it inside a catch block.
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return failure_text(e.what());
  } catch (...) {
    return failure_text("unknown error");
  }
}

void greet(Invocation& invocation) {
  auto name = read_text_argument(invocation.arguments, "greet", "name");
  if (!name) {
    invocation.respond(failure_text(std::move(name.error())));
    return;
  }
  invocation.respond(success_text("Hello, " + *name + "! Greetings from Trelmora."));
}

void start_server(const Context& context, Invocation& invocation) {
  const unsigned short port = context.relay_port.value_or(relay::RELAY_PORT);
  // The relay runs on its own thread; its large messages are handled by the pool.
  asio::co_spawn(context.relay_executor ? context.relay_executor : context.executor,
                 relay::start_relay_server(port, {}, context.executor), asio::detached);
  // Null says that the relay task was launched, not that its port is bound; the detached task's
  // outcome does not reach this answer.
  invocation.respond(Response("null"));
}

void switch_tray_icon(Invocation& invocation) {
  const AppHandle& app = invocation.app;
  auto icon_name = read_text_argument(invocation.arguments, "switch_tray_icon", "iconName");
  if (!icon_name) {
    invocation.respond(failure_text(std::move(icon_name.error())));
    return;
  }
  // Calling an empty std::function would throw, so it is skipped and the answer is still null.
  if (app.switch_tray_icon) app.switch_tray_icon(*icon_name);
  invocation.respond(Response("null"));
}

void get_prefs_task(const Context& context, Invocation invocation) {
  // Only the responder moves into the task, since this command reads no arguments.
  asio::post(context.executor, [respond = std::move(invocation.respond)] {
    Response answer;
    try {
      answer = from_body(get_prefs());
    } catch (...) {
      answer = unexpected_failure(std::current_exception());
    }
    // Outside the try block, here and in the other tasks, so that an exception from the responder
    // does not lead to a second answer.
    respond(std::move(answer));
  });
}

void save_prefs_task(const Context& context, Invocation invocation) {
  // The whole invocation moves in, because its arguments are read when the task runs, possibly
  // after this function has returned.
  asio::post(context.executor, [invocation = std::move(invocation)] {
    Response answer;
    try {
      // An absent value and an unreadable record are both answered as rejections before save_prefs
      // is reached, so neither writes anything.
      auto value = argument_value(invocation.arguments, "save_prefs", "prefs");
      if (!value) {
        answer = failure_text(rejection_text("prefs", "save_prefs", value.error()));
      } else if (auto record = read_prefs_argument(*value); !record) {
        answer = failure_text(rejection_text("prefs", "save_prefs", record.error()));
      } else {
        answer = from_body(save_prefs(*record));
      }
    } catch (...) {
      answer = unexpected_failure(std::current_exception());
    }
    invocation.respond(std::move(answer));
  });
}

void call_upia_task(const Context& context, Invocation invocation) {
  UpiaSetup setup;
  // Without an override the agent path, like the time limit and the line printer, keeps the
  // default of UpiaSetup.
  if (context.upia_agent_path) setup.agent_path = *context.upia_agent_path;
  // Parameters, not captures: they live in the task's own frame.
  auto task = [](Invocation invocation, UpiaSetup setup) -> asio::awaitable<void> {
    Response answer;
    try {
      // The application handle comes first; taking it cannot fail.
      setup.resource_dir = invocation.app.resource_dir;
      auto action = read_text_argument(invocation.arguments, "call_upia", "action");
      if (!action) {
        answer = failure_text(std::move(action.error()));
      } else {
        auto result = co_await call_upia(std::move(*action), std::move(setup));
        // The agent's output is plain text, so unlike the preferences it still has to become a
        // JSON string.
        answer = result ? success_text(*result) : failure_text(std::move(result.error()));
      }
    } catch (...) {
      answer = unexpected_failure(std::current_exception());
    }
    invocation.respond(std::move(answer));
  };
  asio::co_spawn(context.executor, task(std::move(invocation), std::move(setup)), asio::detached);
}

}  // namespace

std::string command_not_found_text(std::string_view command) {
  std::string text = "Command ";
  text.append(command).append(" not found");
  return text;
}

bool app_invoke_handler(const Context& context, Invocation invocation) {
  // This reference points into the invocation, so the name must not be read after a branch has
  // moved the invocation away; the else-if chain ensures that.
  const std::string& name = invocation.command;
  if (name == "greet") {
    greet(invocation);
  } else if (name == "start_server") {
    start_server(context, invocation);
  } else if (name == "switch_tray_icon") {
    switch_tray_icon(invocation);
  } else if (name == "get_prefs") {
    get_prefs_task(context, std::move(invocation));
  } else if (name == "save_prefs") {
    save_prefs_task(context, std::move(invocation));
  } else if (name == "call_upia") {
    call_upia_task(context, std::move(invocation));
  } else {
    // Nothing has been answered for an unknown name; false tells the caller so.
    return false;
  }
  return true;
}

}  // namespace trelmora::commands
