#include "prefs/saver.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace trelmora::prefs {
namespace {

using Clock = std::chrono::steady_clock;

class Saver {
 public:
  void hand_in(Prefs record, SaveSettle settle, bool at_once) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    newest_ = std::move(record);
    waiting_.push_back(std::move(settle));
    ++handed_in_;
    if (at_once || ending_) urgent_until_ = handed_in_;
    wake_.notify_all();
  }

  void finish(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = handed_in_;
    urgent_until_ = std::max(urgent_until_, target);
    ending_ = true;
    wake_.notify_all();
    settled_changed_.wait_for(lock, timeout, [&] { return settled_ >= target; });
  }

 private:
  // The saver thread's loop; the mutex is held except while the file is written and while the
  // savers are settled.
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return newest_.has_value(); });
      // The records that come in meanwhile join this write.
      while (settled_ >= urgent_until_ && Clock::now() < next_write_) {
        wake_.wait_until(lock, next_write_);
      }
      Prefs record = std::move(*newest_);
      newest_.reset();
      std::vector<SaveSettle> batch = std::exchange(waiting_, {});
      next_write_ = Clock::now() + SAVE_INTERVAL;
      lock.unlock();
      const Result<void> outcome = write(record);
      for (SaveSettle& settle : batch) {
        try {
          settle(outcome);
        } catch (const std::exception&) {
          // No memory to hand the outcome over: that saver is lost, the others are not.
        }
      }
      const std::size_t count = batch.size();
      batch.clear();  // what the settles hold goes here, off the lock
      lock.lock();
      settled_ += count;
      settled_changed_.notify_all();
    }
  }

  static Result<void> write(const Prefs& record) {
    try {
      auto written = write_prefs_file(record);
      if (!written) return std::unexpected(std::move(written.error()));
      return {};
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;             // a record came in, or a save asks for haste
  std::condition_variable settled_changed_;  // a write has settled its savers
  std::thread thread_;
  std::optional<Prefs> newest_;      // handed in and not yet taken by a write
  std::vector<SaveSettle> waiting_;  // in the order handed in
  std::uint64_t handed_in_ = 0;
  std::uint64_t settled_ = 0;
  std::uint64_t urgent_until_ = 0;  // saves up to this number are written without waiting
  Clock::time_point next_write_{};
  bool ending_ = false;  // a finish has begun: every save is written at once
};

Saver& saver() {
  // Never destroyed: its thread may be waiting at the end of the process.
  static Saver& instance = *new Saver;
  return instance;
}

}  // namespace

void hand_in_save(Prefs record, SaveSettle settle) {
  if (auto oversized = oversized_record(record)) {
    settle(std::unexpected(std::move(*oversized)));
    return;
  }
  saver().hand_in(std::move(record), std::move(settle), false);
}

Result<void> save_prefs_now(Prefs record) {
  if (auto oversized = oversized_record(record)) return std::unexpected(std::move(*oversized));
  struct Shared {
    std::mutex mutex;
    std::condition_variable settled;
    std::optional<Result<void>> outcome;
  };
  auto shared = std::make_shared<Shared>();
  saver().hand_in(
      std::move(record),
      [shared](const Result<void>& outcome) {
        std::lock_guard lock(shared->mutex);
        shared->outcome = outcome;
        shared->settled.notify_all();
      },
      true);
  std::unique_lock lock(shared->mutex);
  shared->settled.wait(lock, [&] { return shared->outcome.has_value(); });
  return std::move(*shared->outcome);
}

void finish_prefs_saves(std::chrono::milliseconds timeout) {
  saver().finish(timeout);
}

}  // namespace trelmora::prefs
