// The descriptor limit: raised for the program, the original one for the programs it starts.
#include "platform/descriptors.hpp"

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/launch.hpp"

namespace trelmora::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only the soft limit moves in this test: it is set to 256, raised to the hard limit, then
// restored to 256.
TEST(DescriptorLimit, RaisedForTheProgramAndTheOriginalForTheDefaultHandler) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max <= 256) GTEST_SKIP() << "the hard limit is 256 or less";
  rlimit lowered = before;
  lowered.rlim_cur = 256;
  // This must come before the raise, because 256 is the value expected later both in the started
  // handler and after the restore.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  raise_descriptor_limit();
  rlimit raised{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &raised), 0);
  EXPECT_EQ(raised.rlim_cur, before.rlim_max);

  // A stand-in default handler that writes the limits it was started with.
  char folder_template[] = "/tmp/trelmora-descriptors-XXXXXX";
  // mkdtemp fills in the six X characters in place, so the template has to be a writable array.
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const fs::path folder = folder_template;
  const fs::path seen = folder / "seen";
  {
    std::ofstream handler(folder / "xdg-open");
    // The handler writes to a ".part" name and then renames it, so the wait below can't find a
    // half-written file.
    handler << "#!/bin/sh\necho \"$(ulimit -Sn) $(ulimit -Hn)\" > \"$1.part\" && mv \"$1.part\" "
               "\"$1\"\n";
  }
  fs::permissions(folder / "xdg-open", fs::perms::owner_all);
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  // The folder goes first in PATH, so this xdg-open is found before an installed one.
  setenv("PATH", (folder.string() + ":" + path).c_str(), 1);
  const auto opened = open_with_default_handler(seen.string());
  setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(opened) << opened.error();
  // Waits at most 500 rounds of 10 ms, about 5 seconds; if nothing appears, the text stays empty
  // and the comparison fails.
  for (int i = 0; i < 500 && !fs::exists(seen); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream in(seen);
  std::stringstream text;
  text << in.rdbuf();
  // With a hard limit of 4096, the expected line is "256 4096".
  EXPECT_EQ(text.str(), "256 " + std::to_string(before.rlim_max) + "\n");

  restore_descriptor_limit();
  rlimit restored{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &restored), 0);
  EXPECT_EQ(restored.rlim_cur, 256u);
  setrlimit(RLIMIT_NOFILE, &before);
  fs::remove_all(folder);
}

TEST(DefaultHandler, AMissingHandlerIsAnError) {
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", "/nonexistent", 1);
  const auto opened = open_with_default_handler("x");
  setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace trelmora::platform
