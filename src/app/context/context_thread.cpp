/*
 * Builds the application context on a separate thread, waits for it, and turns a thrown exception
 * or a failed thread creation into a value. A failure has two layers: the outer one means the body
 * never ran, the inner one that it ran and failed. The start-up entry ends the process on either,
 * so its caller only ever receives a finished context.
 */
#include "app/context/context_thread.hpp"

#include <cstdlib>
#include <exception>
#include <optional>

#include "base/result.hpp"
#include "console/lines.hpp"
#include "platform/thread.hpp"

namespace trelmora::context {
namespace {

// The body's result; a throw ends as a failure with its message.
Result<AppContext> run_guarded(const std::function<Result<AppContext>()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown failure"));
  }
}

}  // namespace

Result<AppContext> context_thread_closure() {
  return build_app_context();
}

Result<Result<AppContext>> run_context_thread(const std::function<Result<AppContext>()>& body,
                                              std::size_t stack_size) {
  std::optional<Result<AppContext>> result;
  // The name says what the thread is for (at most 15 characters on Linux).
  auto created = platform::run_on_new_thread([&] { result = run_guarded(body); }, stack_size,
                                             "gen-app-context");
  if (!created) return std::unexpected(std::move(created.error()));
  // The optional is filled by now: the thread has been joined, and run_guarded turns every throw
  // into a value.
  return std::move(*result);
}

AppContext app_context_or_exit(const std::function<Result<AppContext>()>& body,
                               std::size_t stack_size) {
  auto joined = run_context_thread(body, stack_size);
  if (!joined) {
    console::err_line("unable to create thread with 8MiB stack: " + joined.error());
    std::abort();
  }
  if (!*joined) {
    console::err_line("the generated application context panicked during creation: " +
                      joined->error());
    std::exit(101);
  }
  return std::move(**joined);
}

}  // namespace trelmora::context
