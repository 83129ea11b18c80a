/*
 * Runs a function on a new thread with a chosen stack size and name, and blocks the caller until
 * it ends.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include "base/result.hpp"
#include "platform/os_error.hpp"

namespace trelmora::platform {

namespace {

struct ThreadStart {
  const std::function<void()>* body;
  const char* name;
};

void* thread_main(void* arg) {
  const auto* start = static_cast<const ThreadStart*>(arg);
  // Linux allows 15 characters; a longer name is refused and the body still runs.
  pthread_setname_np(pthread_self(), start->name);
  (*start->body)();
  return nullptr;
}

}  // namespace

Result<void> run_on_new_thread(const std::function<void()>& body, std::size_t stack_size,
                               const char* name) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(os_error_text(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  // Lives on the caller's stack; the join below keeps it and body alive while the thread uses
  // them.
  ThreadStart start{&body, name};
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(os_error_text(rc));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace trelmora::platform
