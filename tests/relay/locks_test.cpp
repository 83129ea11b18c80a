// The asynchronous locks: grants, hand-off order, shared readers, writer priority over later
// readers, and withdrawal of cancelled waits. Everything runs on a single-threaded io_context
// and is stepped explicitly, except the last test, which shares the locks between threads.
#include "relay/locks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>

namespace trelmora::relay {
namespace {

enum class Kind { Mutex, Read, Write };

// One lock request, spawned as its own coroutine. The guard it obtains is kept until the test
// releases it; a failed wait records the error instead.
struct Request {
  Request(Kind kind, std::string name) : kind(kind), name(std::move(name)) {}

  Kind kind;
  std::string name;
  std::vector<std::string>* log = nullptr;  // names in the order the lock was obtained
  asio::cancellation_signal cancel;
  std::optional<AsyncMutex::Guard> write_guard;
  std::optional<AsyncRwLock::ReadGuard> read_guard;
  bool failed = false;

  bool holds() const { return write_guard.has_value() || read_guard.has_value(); }
  void release() {
    write_guard.reset();
    read_guard.reset();
  }
};

class Locks {
 public:
  asio::io_context context;
  AsyncMutex mutex;
  AsyncRwLock rw;
  std::vector<std::string> log;

  void start(Request& request) {
    request.log = &log;
    asio::co_spawn(context, acquire(request),
                   asio::bind_cancellation_slot(request.cancel.slot(), asio::detached));
  }

  // Runs every handler that is ready, without blocking.
  void settle() {
    context.restart();
    context.poll();
  }

 private:
  asio::awaitable<void> acquire(Request& request) {
    co_await asio::this_coro::reset_cancellation_state(asio::enable_total_cancellation());
    try {
      switch (request.kind) {
        case Kind::Mutex:
          request.write_guard.emplace(co_await mutex.lock());
          break;
        case Kind::Write:
          request.write_guard.emplace(co_await rw.lock());
          break;
        case Kind::Read:
          request.read_guard.emplace(co_await rw.lock_shared());
          break;
      }
      request.log->push_back(request.name);
    } catch (const boost::system::system_error&) {
      request.failed = true;
    }
  }
};

TEST(AsyncLockTest, UncontendedLockIsTakenWithinTheCallingHandler) {
  for (Kind kind : {Kind::Mutex, Kind::Read, Kind::Write}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Locks locks;
    Request first{kind, "first"};
    locks.start(first);
    locks.context.run_one();  // the spawned coroutine's first step takes the lock at once
    EXPECT_TRUE(first.holds());
    first.release();
    Request second{kind, "second"};
    locks.start(second);
    locks.settle();
    EXPECT_TRUE(second.holds());
    second.release();
  }
}

TEST(AsyncLockTest, ReleaseHandsOverInArrivalOrder) {
  for (Kind kind : {Kind::Mutex, Kind::Write}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Locks locks;
    Request holder{kind, "holder"}, a{kind, "a"}, b{kind, "b"}, c{kind, "c"};
    locks.start(holder);
    locks.settle();
    for (Request* r : {&a, &b, &c}) {
      locks.start(*r);
      locks.settle();
    }
    EXPECT_FALSE(a.holds() || b.holds() || c.holds());
    for (Request* r : {&holder, &a, &b}) {
      r->release();
      locks.settle();
    }
    EXPECT_TRUE(c.holds());
    c.release();
    EXPECT_EQ(locks.log, (std::vector<std::string>{"holder", "a", "b", "c"}));
  }
}

TEST(AsyncLockTest, ReadersShareAndAWriterWaitsForAllOfThem) {
  Locks locks;
  Request r1{Kind::Read, "r1"}, r2{Kind::Read, "r2"}, w{Kind::Write, "w"};
  locks.start(r1);
  locks.start(r2);
  locks.settle();
  EXPECT_TRUE(r1.holds() && r2.holds());
  locks.start(w);
  locks.settle();
  EXPECT_FALSE(w.holds());
  r1.release();
  locks.settle();
  EXPECT_FALSE(w.holds());
  r2.release();
  locks.settle();
  EXPECT_TRUE(w.holds());
  w.release();
}

TEST(AsyncLockTest, AWaitingWriterHoldsBackLaterReaders) {
  Locks locks;
  Request r1{Kind::Read, "r1"}, w{Kind::Write, "w"}, r2{Kind::Read, "r2"}, r3{Kind::Read, "r3"};
  locks.start(r1);
  locks.settle();
  locks.start(w);
  locks.settle();
  locks.start(r2);
  locks.start(r3);
  locks.settle();
  EXPECT_FALSE(w.holds() || r2.holds() || r3.holds());
  r1.release();
  locks.settle();
  EXPECT_TRUE(w.holds());
  EXPECT_FALSE(r2.holds() || r3.holds());
  w.release();
  locks.settle();
  EXPECT_TRUE(r2.holds() && r3.holds());  // both readers admitted together
  EXPECT_EQ(locks.log, (std::vector<std::string>{"r1", "w", "r2", "r3"}));
  r2.release();
  r3.release();
}

struct CancelCase {
  const char* label;
  Kind holder;
  Kind cancelled;
  Kind behind;  // queued after the cancelled request
  asio::cancellation_type type;
};

const CancelCase kCancelCases[] = {
    {"mutex, terminal", Kind::Mutex, Kind::Mutex, Kind::Mutex, asio::cancellation_type::terminal},
    {"mutex, partial", Kind::Mutex, Kind::Mutex, Kind::Mutex, asio::cancellation_type::partial},
    {"writer behind writer", Kind::Write, Kind::Write, Kind::Write,
     asio::cancellation_type::terminal},
    {"reader behind writer", Kind::Write, Kind::Read, Kind::Read, asio::cancellation_type::partial},
    {"writer behind reader", Kind::Read, Kind::Write, Kind::Write,
     asio::cancellation_type::terminal},
};

TEST(AsyncLockTest, CancelledWaitIsWithdrawnAndHoldsNothing) {
  for (const CancelCase& c : kCancelCases) {
    SCOPED_TRACE(c.label);
    Locks locks;
    Request holder{c.holder, "holder"}, cancelled{c.cancelled, "cancelled"},
        behind{c.behind, "behind"};
    locks.start(holder);
    locks.settle();
    locks.start(cancelled);
    locks.start(behind);
    locks.settle();
    cancelled.cancel.emit(c.type);
    locks.settle();
    EXPECT_TRUE(cancelled.failed);
    EXPECT_FALSE(cancelled.holds());
    EXPECT_FALSE(behind.holds());
    holder.release();
    locks.settle();
    EXPECT_TRUE(behind.holds());
    behind.release();
    // Nothing is left held: even a writer gets the lock at once.
    Request again{c.holder == Kind::Mutex ? Kind::Mutex : Kind::Write, "again"};
    locks.start(again);
    locks.settle();
    EXPECT_TRUE(again.holds());
    again.release();
  }
}

// A writer waiting behind readers is cancelled: the readers that queued behind it are admitted
// at once instead of waiting for the readers in front to finish.
TEST(AsyncLockTest, CancelledWriterNoLongerHoldsBackReaders) {
  Locks locks;
  Request r1{Kind::Read, "r1"}, w{Kind::Write, "w"}, r2{Kind::Read, "r2"};
  locks.start(r1);
  locks.settle();
  locks.start(w);
  locks.settle();
  locks.start(r2);
  locks.settle();
  EXPECT_FALSE(r2.holds());
  w.cancel.emit(asio::cancellation_type::terminal);
  locks.settle();
  EXPECT_TRUE(w.failed);
  EXPECT_TRUE(r1.holds() && r2.holds());
  r1.release();
  r2.release();
}

// The lock is handed to a waiter in the same step as its wait is cancelled, in either order: the
// lock ends up either with that waiter or passed on, never lost.
TEST(AsyncLockTest, HandOffRacingCancellationIsNotLost) {
  for (bool cancel_first : {true, false}) {
    for (Kind kind : {Kind::Mutex, Kind::Write, Kind::Read}) {
      SCOPED_TRACE(std::to_string(cancel_first) + " " + std::to_string(static_cast<int>(kind)));
      Locks locks;
      const Kind holder_kind = kind == Kind::Mutex ? Kind::Mutex : Kind::Write;
      Request holder{holder_kind, "holder"}, racer{kind, "racer"}, next{holder_kind, "next"};
      locks.start(holder);
      locks.settle();
      locks.start(racer);
      locks.start(next);
      locks.settle();
      // Both steps inside one handler of the context, so that the cancellation reaches the wait
      // at once rather than being dispatched later.
      asio::post(locks.context, [&] {
        if (cancel_first) racer.cancel.emit(asio::cancellation_type::terminal);
        holder.release();
        if (!cancel_first) racer.cancel.emit(asio::cancellation_type::terminal);
      });
      locks.settle();
      EXPECT_NE(racer.holds(), racer.failed);
      racer.release();
      locks.settle();
      EXPECT_TRUE(next.holds());
      next.release();
    }
  }
}

// Coroutines on separate strands of a thread pool take the read-write lock concurrently; a writer
// must always be alone, and no update made under the write lock may be lost.
TEST(AsyncLockTest, ExclusionHoldsAcrossThreads) {
  constexpr int kTasks = 8;
  constexpr int kRounds = 300;
  asio::thread_pool pool(4);
  AsyncRwLock rw;
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<bool> violated{false};
  long total = 0;  // written only under the write lock
  for (int task = 0; task < kTasks; ++task) {
    asio::co_spawn(
        asio::make_strand(pool),
        [&, task]() -> asio::awaitable<void> {
          for (int round = 0; round < kRounds; ++round) {
            if ((round + task) % 3 == 0) {
              auto guard = co_await rw.lock();
              if (writers.fetch_add(1) != 0 || readers.load() != 0) violated = true;
              ++total;
              co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
              writers.fetch_sub(1);
            } else {
              auto guard = co_await rw.lock_shared();
              readers.fetch_add(1);
              if (writers.load() != 0) violated = true;
              co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
              readers.fetch_sub(1);
            }
          }
        },
        asio::detached);
  }
  pool.join();
  EXPECT_FALSE(violated.load());
  long expected = 0;
  for (int task = 0; task < kTasks; ++task) {
    for (int round = 0; round < kRounds; ++round) expected += (round + task) % 3 == 0;
  }
  EXPECT_EQ(total, expected);
}

}  // namespace
}  // namespace trelmora::relay
