#include "lib/runtime/runtime.hpp"

#include <algorithm>

namespace trelmora::runtime {

std::size_t default_thread_count() {
  // The work is short and bound by input and output: beyond a few workers, handing tasks between
  // threads costs more than it brings (the relay's latency grows with every further worker).
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 3);
}

Runtime::Runtime(std::size_t threads)
    : io_(static_cast<int>(std::max<std::size_t>(2, threads))), work_(io_.get_executor()) {
  const std::size_t count = std::max<std::size_t>(2, threads);
  threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    threads_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() {
  stop();
  join();
}

void Runtime::stop() {
  io_.stop();
}

void Runtime::join() {
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace trelmora::runtime
