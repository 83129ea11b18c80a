// The asynchronous runtime: one io_context run by a small pool of worker threads, and one more
// io_context run by a thread of its own for the relay.
//
// The slow commands run on the pool as detached tasks; the relay server runs on its own thread, so
// that a frame passes from its sender's socket to its receivers' sockets on one thread, without a
// hand-off between threads, and hands only its large messages to the pool. Stopping the runtime
// drops every task that has not finished; nothing waits for them.
#pragma once

#include <cstddef>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace trelmora::runtime {

// The number of pool workers used when none is given.
std::size_t default_thread_count();

class Runtime {
 public:
  // Starts `threads` pool workers (at least 2, whatever is asked) and the relay's thread.
  explicit Runtime(std::size_t threads = default_thread_count());
  // Stops and joins.
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The pool's.
  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  // The relay's thread's.
  boost::asio::any_io_executor relay_executor() { return relay_io_.get_executor(); }
  // The pool's workers.
  std::size_t thread_count() const { return threads_.size(); }

  // Makes every thread return as soon as its current handler ends; tasks not yet finished are
  // dropped when the runtime is destroyed. Safe to call from any thread, also more than once.
  void stop();
  // Waits for every thread to return. Must not be called from one of them.
  void join();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::io_context relay_io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> relay_work_;
  std::vector<std::thread> threads_;
  std::thread relay_thread_;
};

}  // namespace trelmora::runtime
