// The context thread: one run of its body on a thread of its own with an 8 MiB stack, and the
// ways start-up ends when that fails.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <thread>

#include "app/context/context_thread.hpp"

namespace {

using namespace trelmora::context;
using trelmora::Result;

// Runs bodies through run_context_thread and app_context_or_exit and observes the thread from
// inside and the outcome from outside. The first test records the thread's identity, stack and
// name while the real closure builds the context. The others cover a body that fails or throws and
// a thread that cannot be created, first as a returned result where that is checked, then as the
// end of the process.
TEST(ContextThread, BuildsTheContextOnceOnItsOwnEightMebibyteThread) {
  std::atomic<int> runs = 0;
  std::thread::id body_thread;
  std::size_t stack_size = 0;
  char name[16] = {};
  std::string product;

  auto body = [&]() -> Result<AppContext> {
    ++runs;
    body_thread = std::this_thread::get_id();
    pthread_attr_t attr;
    // Asks for the attributes of the running thread, so the size is what the thread really got and
    // not what was requested. The attr object has to be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack_size);
    pthread_attr_destroy(&attr);
    // Linux limits a thread name to 16 bytes with its terminator; "gen-app-context" has 15
    // characters and just fits.
    pthread_getname_np(pthread_self(), name, sizeof name);
    auto context = context_thread_closure();
    if (context) product = context->config.product_name + "/" + context->config.identifier;
    return context;
  };
  AppContext context = app_context_or_exit(body);

  EXPECT_EQ(runs, 1);
  EXPECT_NE(body_thread, std::this_thread::get_id());
  EXPECT_EQ(stack_size, kContextThreadStackSize);
  EXPECT_EQ(kContextThreadStackSize, 8'388'608u);
  EXPECT_STREQ(name, "gen-app-context");
  EXPECT_EQ(context.config.product_name + "/" + context.config.identifier, product);
  EXPECT_EQ(context.authority.allowed.size(), 147u);
}

TEST(ContextThread, ABodyThatThrowsEndsAsAFailure) {
  auto result =
      run_context_thread([]() -> Result<AppContext> { throw std::runtime_error("boom"); });
  // The result has two layers: the outer one tells whether the thread ran, the inner one whether
  // the body succeeded. A throw lands in the inner one.
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), "boom");
}

TEST(ContextThreadDeathTest, FailedBodyExitsWith101) {
  // The threadsafe style starts the test binary again for the child instead of only forking, which
  // matters for code that creates threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      app_context_or_exit([]() -> Result<AppContext> { return std::unexpected("bad config"); }),
      testing::ExitedWithCode(101),
      "^the generated application context panicked during creation: bad config\n$");
  EXPECT_EXIT(app_context_or_exit(
                  []() -> Result<AppContext> { throw std::runtime_error("out of memory"); }),
              testing::ExitedWithCode(101), "panicked during creation: out of memory");
}

TEST(ContextThreadDeathTest, ThreadThatCannotBeCreatedStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // About half the address range, a stack no system can map, so creation fails before the body
  // runs.
  const std::size_t impossible = std::numeric_limits<std::size_t>::max() / 2;
  auto result = run_context_thread(context_thread_closure, impossible);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
  // EXPECT_DEATH accepts any non-zero exit or signal, so unlike the cases above this pins the
  // message but no exit code.
  EXPECT_DEATH(app_context_or_exit(context_thread_closure, impossible),
               "^unable to create thread with 8MiB stack: .+ \\(os error [0-9]+\\)\n$");
}

}  // namespace
