// The thread on which the application context is built at start-up.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "app/context/app_context.hpp"

namespace trelmora::context {

inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;

using ContextResult = std::expected<AppContext, std::string>;

// The whole body of the context thread: builds the context and hands it back.
ContextResult context_thread_closure();

// Runs `body` once on a new thread with the given stack size and joins it. The outer error is the
// operating system's reason when the thread cannot be created; a body that throws ends as an inner
// failure.
std::expected<ContextResult, std::string> run_context_thread(
    const std::function<ContextResult()>& body = context_thread_closure,
    std::size_t stack_size = kContextThreadStackSize);

// What start-up does: runs the body on its 8 MiB thread and returns the context. When the thread
// cannot be created it stops with "unable to create thread with 8MiB stack: {}"; when the body
// fails it writes one line to standard error and ends the process with exit code 101.
AppContext app_context_or_exit(const std::function<ContextResult()>& body = context_thread_closure,
                               std::size_t stack_size = kContextThreadStackSize);

}  // namespace trelmora::context
