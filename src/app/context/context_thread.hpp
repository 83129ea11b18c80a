// The thread on which the application context is built at start-up.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "app/context/app_context.hpp"
#include "base/result.hpp"

namespace trelmora::context {

inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;

// The whole body of the context thread: builds the context and hands it back.
Result<AppContext> context_thread_closure();

// Runs `body` once on a new thread with the given stack size and joins it. The outer error is the
// operating system's reason when the thread cannot be created; a body that throws ends as an inner
// failure.
Result<Result<AppContext>> run_context_thread(
    const std::function<Result<AppContext>()>& body = context_thread_closure,
    std::size_t stack_size = kContextThreadStackSize);

// What start-up does: runs the body on its 8 MiB thread and returns the context. When the thread
// cannot be created it stops with "unable to create thread with 8MiB stack: {}"; when the body
// fails it writes one line to standard error and ends the process with exit code 101.
AppContext app_context_or_exit(
    const std::function<Result<AppContext>()>& body = context_thread_closure,
    std::size_t stack_size = kContextThreadStackSize);

}  // namespace trelmora::context
