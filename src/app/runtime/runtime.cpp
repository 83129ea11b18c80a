#include "app/runtime/runtime.hpp"

#include <algorithm>

namespace trelmora::runtime {

std::size_t default_thread_count() {
  // The pool's work is short and bound by input and output (the relay has its own thread): two
  // workers let one slow command or large message never hold up the others.
  return 2;
}

Runtime::Runtime(std::size_t threads)
    : io_(static_cast<int>(std::max<std::size_t>(2, threads))),
      work_(io_.get_executor()),
      relay_work_(relay_io_.get_executor()) {
  const std::size_t count = std::max<std::size_t>(2, threads);
  threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    threads_.emplace_back([this] { io_.run(); });
  }
  relay_thread_ = std::thread([this] { relay_io_.run(); });
}

Runtime::~Runtime() {
  stop();
  join();
}

void Runtime::stop() {
  io_.stop();
  relay_io_.stop();
}

void Runtime::join() {
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  if (relay_thread_.joinable()) relay_thread_.join();
}

}  // namespace trelmora::runtime
