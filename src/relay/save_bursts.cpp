#include "relay/save_bursts.hpp"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "prefs/saver.hpp"
#include "relay/output.hpp"
#include "relay/routing.hpp"

namespace trelmora::relay {
namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The relay's saves handed in and not yet answered, over every connection: what the end of the
// program waits for.
class Unanswered {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void remove() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) none_.notify_all();
  }
  bool wait_none_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return none_.wait_until(lock, deadline, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable none_;
  std::size_t count_ = 0;
};

Unanswered& unanswered() {
  // Never destroyed: saves may be answered while the process ends.
  static Unanswered& instance = *new Unanswered;
  return instance;
}

}  // namespace

UnansweredSave::UnansweredSave() {
  unanswered().add();
}

UnansweredSave::~UnansweredSave() {
  if (counted_) unanswered().remove();
}

UnansweredSave::UnansweredSave(UnansweredSave&& other) noexcept
    : counted_(std::exchange(other.counted_, false)) {}

SaveBacklog::SaveBacklog(asio::any_io_executor strand, QueueSender own, ClientListHandle clients)
    : strand_(std::move(strand)),
      own_(std::move(own)),
      clients_(std::move(clients)),
      settled_(strand_, asio::steady_timer::time_point::max()),
      answered_(strand_, asio::steady_timer::time_point::max()) {}

void SaveBacklog::add(std::optional<ReadSave> save) {
  auto item = std::make_shared<Item>();
  items_.push_back(item);
  if (save) {
    item->handed_in = std::make_shared<UnansweredSave>(std::move(save->unanswered));
    // Tracked work: the strand's context does not run out of work while the save waits.
    auto ex = asio::prefer(strand_, asio::execution::outstanding_work.tracked);
    // Whatever the settle holds goes with the answer to the strand: nothing of the connection is
    // let go on the saver's thread.
    prefs::hand_in_save(
        std::move(save->record),
        [self = shared_from_this(), item, ex = std::move(ex)](const Result<void>& outcome) mutable {
          asio::post(std::move(ex), [self = std::move(self), item = std::move(item), outcome] {
            item->outcome = outcome;
            self->settled_.cancel();
          });
        });
  }
  if (!answering_) {
    answering_ = true;
    asio::co_spawn(strand_, answer_in_order(), asio::detached);
  }
}

asio::awaitable<void> SaveBacklog::drained(std::size_t count) {
  auto self = shared_from_this();  // the waits below need it
  while (items_.size() > count) co_await answered_.async_wait(use_tuple);
}

asio::awaitable<void> SaveBacklog::answer_in_order() {
  auto self = shared_from_this();  // held while saves wait for their answers
  while (!items_.empty()) {
    std::shared_ptr<Item> item = items_.front();
    if (item->handed_in && !item->outcome) {
      co_await settled_.async_wait(use_tuple);
      continue;
    }
    try {
      if (item->handed_in) answer_save(*item->outcome, own_, item->handed_in);
    } catch (const std::exception& e) {
      err_line(std::string("Error handling connection: ") + e.what());
    }
    item->handed_in.reset();  // its answer holds it now
    try {
      co_await broadcast_host_list(clients_, own_);
    } catch (const std::exception& e) {
      err_line(std::string("Error handling connection: ") + e.what());
    }
    items_.pop_front();
    answered_.cancel();
  }
  answering_ = false;
}

void finish_relay_saves(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  prefs::finish_prefs_saves(timeout);
  unanswered().wait_none_until(deadline);
}

}  // namespace trelmora::relay
