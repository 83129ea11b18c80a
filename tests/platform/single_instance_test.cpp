// One instance per user and identifier: the first start holds the lock, later ones hand over
// their arguments and end, and the lock is free again once its holder is gone.
#include "platform/single_instance.hpp"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "common/temp_home.hpp"

namespace {

using trelmora::platform::acquire_instance;
using trelmora::platform::SecondLaunch;

// Points XDG_RUNTIME_DIR at a fresh folder, so a test can't meet an instance left by another test
// or running on the machine.
class SingleInstance : public ::testing::Test {
 protected:
  SingleInstance() {
    runtime_dir_ = home_.root() / "run";
    std::filesystem::create_directories(runtime_dir_);
    ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
  }
  trelmora::test_support::TempHome home_;
  std::filesystem::path runtime_dir_;
};

TEST_F(SingleInstance, ASecondLaunchHandsOverItsArgumentsAndFolder) {
  auto first = acquire_instance("com.example.Test", {});
  ASSERT_TRUE(first.has_value());
  ASSERT_NE(*first, nullptr);

  // The listener may be called from another thread, so the list of launches is only touched with
  // this mutex held.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<SecondLaunch> launches;
  (*first)->listen([&](SecondLaunch launch) {
    std::lock_guard lock(mutex);
    launches.push_back(std::move(launch));
    arrived.notify_all();
  });

  auto second = acquire_instance("com.example.Test", {{"--autostarted", "", "ü x"}, "/some/dir"});
  // The result has three outcomes: an error, a pointer to the held instance, or a null pointer,
  // which means the arguments went to the running one.
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, nullptr);

  std::unique_lock lock(mutex);
  // The predicate also covers a launch that arrived before the wait began; otherwise its
  // notification would be missed.
  ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return !launches.empty(); }));
  EXPECT_EQ(launches[0].cwd, "/some/dir");
  // An empty argument, a space and a non-ASCII letter must all arrive unchanged.
  EXPECT_EQ(launches[0].args, (std::vector<std::string>{"--autostarted", "", "ü x"}));
}

TEST_F(SingleInstance, OtherIdentifiersAreIndependent) {
  auto first = acquire_instance("com.example.One", {});
  auto other = acquire_instance("com.example.Two", {});
  // Both instances are alive at this point, so neither lock got in the way of the other.
  ASSERT_TRUE(first && other);
  EXPECT_NE(*first, nullptr);
  EXPECT_NE(*other, nullptr);
}

TEST_F(SingleInstance, TheLockIsFreeOnceItsHolderIsGone) {
  {
    // The inner scope destroys the holder before the second attempt.
    auto first = acquire_instance("com.example.Test", {});
    ASSERT_TRUE(first && *first);
  }
  auto again = acquire_instance("com.example.Test", {});
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, nullptr);
}

TEST_F(SingleInstance, AHolderThatDiedLeavesNoStaleLock) {
  pid_t child = ::fork();
  if (child == 0) {
    // The child reports through its exit status, because a failed expectation there wouldn't reach
    // the parent.
    auto held = acquire_instance("com.example.Test", {});
    ::_exit(held && *held ? 0 : 1);  // dies holding the lock, leaving its socket file behind
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The wait has ended, so the child is surely gone before the lock is tried again.
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto next = acquire_instance("com.example.Test", {});
  ASSERT_TRUE(next.has_value());
  EXPECT_NE(*next, nullptr);
}

}  // namespace
