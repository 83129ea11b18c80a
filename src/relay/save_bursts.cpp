#include "relay/save_bursts.hpp"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace trelmora::relay {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
// Runs on the writer thread; hands the outcome to the saver's own executor.
using Settle = std::move_only_function<void(const Result<void>&)>;

class SaveWriter {
 public:
  void hand_in(prefs::Prefs record, Settle settle) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    newest_.emplace(std::move(record), prefs::take_record_ticket());
    waiting_.push_back(std::move(settle));
    ++handed_in_;
    wake_.notify_all();
  }

  void finish(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = handed_in_;
    urgent_until_ = std::max(urgent_until_, target);
    wake_.notify_all();
    settled_changed_.wait_for(lock, timeout, [&] { return settled_ >= target; });
  }

 private:
  // The writer thread's loop; the mutex is held except while the file is written.
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return newest_.has_value(); });
      // The records that come in meanwhile join this write.
      while (settled_ >= urgent_until_ && Clock::now() < next_write_) {
        wake_.wait_until(lock, next_write_);
      }
      auto [record, ticket] = std::move(*newest_);
      newest_.reset();
      std::vector<Settle> batch = std::exchange(waiting_, {});
      next_write_ = Clock::now() + SAVE_INTERVAL;
      lock.unlock();
      Result<void> outcome = write(record, ticket);
      for (Settle& settle : batch) {
        try {
          settle(outcome);
        } catch (const std::exception&) {
          // No memory to hand the outcome over: that saver is lost, the others are not.
        }
      }
      const std::size_t count = batch.size();
      batch.clear();  // the savers' handlers go here, off the lock
      lock.lock();
      settled_ += count;
      settled_changed_.notify_all();
    }
  }

  static Result<void> write(const prefs::Prefs& record, prefs::RecordTicket ticket) {
    try {
      auto written = prefs::write_prefs_file_in_order(record, ticket);
      if (!written) return std::unexpected(std::move(written.error()));
      return {};
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;             // a record came in, or a finish asks for haste
  std::condition_variable settled_changed_;  // a write has settled its savers
  std::thread thread_;
  std::optional<std::pair<prefs::Prefs, prefs::RecordTicket>> newest_;
  std::vector<Settle> waiting_;  // in the order handed in
  std::uint64_t handed_in_ = 0;
  std::uint64_t settled_ = 0;
  std::uint64_t urgent_until_ = 0;  // saves up to this count are written without waiting
  Clock::time_point next_write_{};
};

SaveWriter& writer() {
  // Never destroyed: its thread may be waiting at the end of the process.
  static SaveWriter& instance = *new SaveWriter;
  return instance;
}

}  // namespace

asio::awaitable<Result<void>> save_prefs_in_burst(prefs::Prefs record) {
  if (auto oversized = prefs::oversized_record(record)) {
    co_return std::unexpected(std::move(*oversized));
  }
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<void>)>(
      [&record](auto handler) {
        // Tracked work: the saver's executor does not run out of work while it waits.
        auto ex = asio::prefer(asio::get_associated_executor(handler),
                               asio::execution::outstanding_work.tracked);
        writer().hand_in(std::move(record), [handler = std::move(handler), ex = std::move(ex)](
                                                const Result<void>& outcome) mutable {
          asio::post(ex, [handler = std::move(handler), outcome]() mutable {
            std::move(handler)(std::move(outcome));
          });
        });
      },
      asio::use_awaitable);
}

void finish_prefs_saves(std::chrono::milliseconds timeout) {
  writer().finish(timeout);
}

}  // namespace trelmora::relay
