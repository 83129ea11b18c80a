// Threads with a chosen stack size and name.
//
// Linux: pthreads; the name is what tools show for the thread (at most 15 characters are kept,
// a longer name is not set). Windows: CreateThread with the stack size reserved and
// SetThreadDescription.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/result.hpp"

namespace trelmora::platform {

// Runs `body` once on a new thread with a stack of `stack_size` bytes and the name `name`, and
// waits for it to end. The error is the operating system's reason ("{message} (os error {code})")
// when the thread cannot be created; `body` has not run then. `body` must not throw.
Result<void> run_on_new_thread(const std::function<void()>& body, std::size_t stack_size,
                               const char* name);

}  // namespace trelmora::platform
