// Gives the memory that clients took back to the operating system once they have left: after a
// connection ends, a moment later, and at most once a `pause` while connections keep ending, the
// free heap memory is returned (`platform::return_free_memory`) on the given executor, off the
// relay's own strand. What the connections took goes back whole only when nothing that stays is
// allocated among it: the listener takes connections on the pool for that (`listener.hpp`).
// Threads: `request` may be called from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace trelmora::relay {

class MemoryReturn : public std::enable_shared_from_this<MemoryReturn> {
 public:
  MemoryReturn(boost::asio::any_io_executor executor, std::chrono::milliseconds pause)
      : timer_(std::move(executor)), pause_(pause) {}

  // A client has let go of what it held: the memory goes back within `pause`.
  void request();

 private:
  std::mutex mutex_;
  boost::asio::steady_timer timer_;
  const std::chrono::milliseconds pause_;
  bool pending_ = false;
};

}  // namespace trelmora::relay
