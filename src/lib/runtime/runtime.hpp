// The asynchronous runtime: one io_context run by a small pool of worker threads.
//
// The relay server and the slow commands run on it as detached tasks. Stopping the runtime drops
// every task that has not finished; nothing waits for them.
#pragma once

#include <cstddef>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace trelmora::runtime {

// The number of worker threads used when none is given: the hardware's, from 2 to 3.
std::size_t default_thread_count();

class Runtime {
 public:
  // Starts `threads` workers (at least 2, whatever is asked).
  explicit Runtime(std::size_t threads = default_thread_count());
  // Stops and joins.
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  std::size_t thread_count() const { return threads_.size(); }

  // Makes every worker return as soon as its current handler ends; tasks not yet finished are
  // dropped when the runtime is destroyed. Safe to call from any thread, also more than once.
  void stop();
  // Waits for every worker to return. Must not be called from a worker thread.
  void join();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace trelmora::runtime
