/*
 * Checks that a body passed to run_on_new_thread runs once, on a different thread, with the
 * requested stack size and name, and that it doesn't run when the thread can't be created. The
 * first test collects what the thread sees of itself into a small record and compares it
 * afterwards.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include <cstddef>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace trelmora::platform {
namespace {

struct SeenOnThread {
  int runs = 0;
  std::thread::id id;
  std::size_t stack_size = 0;
  std::string name;
};

// The record is a local captured by reference and read right after the call, which relies on the
// call returning only once the body has finished.
SeenOnThread run_and_look(std::size_t stack_size, const char* name) {
  SeenOnThread seen;
  auto ran = run_on_new_thread(
      [&] {
        ++seen.runs;
        seen.id = std::this_thread::get_id();
        pthread_attr_t attr;
        // If the attributes can't be read, the size stays 0 and the caller's comparison fails.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
          pthread_attr_getstacksize(&attr, &seen.stack_size);
          pthread_attr_destroy(&attr);
        }
        // Linux thread names hold at most 15 characters plus the ending zero; "gen-app-context" is
        // exactly 15.
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        seen.name = buffer;
      },
      stack_size, name);
  EXPECT_TRUE(ran) << ran.error();
  return seen;
}

TEST(RunOnNewThread, GivesTheThreadItsStackSizeAndName) {
  struct Case {
    std::size_t stack_size;
    const char* name;
  };
  const Case cases[] = {
      {8 * 1024 * 1024, "gen-app-context"},
      {256 * 1024, "small"},
      {32 * 1024 * 1024, "a"},
  };
  for (const auto& c : cases) {
    const SeenOnThread seen = run_and_look(c.stack_size, c.name);
    EXPECT_EQ(seen.runs, 1) << c.name;
    EXPECT_NE(seen.id, std::this_thread::get_id()) << c.name;
    EXPECT_EQ(seen.stack_size, c.stack_size) << c.name;
    EXPECT_EQ(seen.name, c.name);
  }
}

TEST(RunOnNewThread, ThreadThatCannotBeCreatedNeverRunsTheBody) {
  // Half of the address range can't be mapped as a stack, and a single byte is below the minimum
  // stack size.
  const std::size_t sizes[] = {std::numeric_limits<std::size_t>::max() / 2, 1};
  for (std::size_t size : sizes) {
    int runs = 0;
    auto ran = run_on_new_thread([&] { ++runs; }, size, "never");
    ASSERT_FALSE(ran) << size;
    // The errno may differ between the two sizes, so only the shape of the message is checked.
    EXPECT_TRUE(ran.error().ends_with(")")) << ran.error();
    EXPECT_NE(ran.error().find(" (os error "), std::string::npos) << ran.error();
    EXPECT_EQ(runs, 0) << size;
  }
}

}  // namespace
}  // namespace trelmora::platform
