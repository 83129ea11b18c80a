/*
 * Runs a context-building function on a thread of its own, with a stack size the caller picks, and
 * waits for it. The job on the caller's stack carries the function in and its outcome out. Failing
 * to start the thread gives the outer error, a failing or throwing function the inner one. The
 * last function ends the process on either: abort for the outer, exit status 101 for the inner.
 */
#include "lib/context/context_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include <system_error>

namespace trelmora::context {
namespace {

struct ThreadJob {
  // Borrowed, not owned: it stays valid because the caller joins the thread before returning.
  const std::function<ContextResult()>* body;
  std::optional<ContextResult> result;
};

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  // The name says what the thread is for (at most 15 characters on Linux).
  pthread_setname_np(pthread_self(), "gen-app-context");
  // An exception leaving a thread's start function would terminate the process, so both handlers
  // turn it into an error result.
  try {
    job->result = (*job->body)();
  } catch (const std::exception& e) {
    job->result = std::unexpected(std::string(e.what()));
  } catch (...) {
    job->result = std::unexpected(std::string("unknown failure"));
  }
  return nullptr;
}

std::string os_error(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

void write_stderr(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

ContextResult context_thread_closure() {
  return build_app_context();
}

std::expected<ContextResult, std::string> run_context_thread(
    const std::function<ContextResult()>& body, std::size_t stack_size) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) {
    return std::unexpected(os_error(rc));
  }
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  ThreadJob job{&body, std::nullopt};
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(os_error(rc));
  pthread_join(thread, nullptr);
  // The join comes first, so the thread has filled the result by now.
  return std::move(*job.result);
}

AppContext app_context_or_exit(const std::function<ContextResult()>& body, std::size_t stack_size) {
  auto joined = run_context_thread(body, stack_size);
  if (!joined) {
    write_stderr("unable to create thread with 8MiB stack: " + joined.error() + "\n");
    std::abort();
  }
  if (!*joined) {
    write_stderr("the generated application context panicked during creation: " + joined->error() +
                 "\n");
    std::exit(101);
  }
  return std::move(**joined);
}

}  // namespace trelmora::context
