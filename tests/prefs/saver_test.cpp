// The one saver of the preferences, on the real file system: the record handed in last is the one
// on the disk, every saver is settled once, and a failed write settles every saver waiting for it
// with its error and leaves the file as it was.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/file_size_limit.hpp"
#include "common/temp_home.hpp"
#include "common/without_file_override.hpp"
#include "prefs/prefs.hpp"
#include "prefs/saver.hpp"

namespace trelmora::prefs {
namespace {

namespace fs = std::filesystem;
using test_support::read_bytes;

// The saver's thread starts at the first save and keeps the rights of the thread that started
// it: every test here runs as an ordinary user would, so that a read-only folder is one.
class AsAUser : public ::testing::Environment {
 public:
  void SetUp() override { guard_ = std::make_unique<test_support::WithoutFileOverride>(); }
  void TearDown() override { guard_.reset(); }

 private:
  std::unique_ptr<test_support::WithoutFileOverride> guard_;
};
const auto* const as_a_user = ::testing::AddGlobalTestEnvironment(new AsAUser);

Prefs record(const std::string& version) {
  Prefs prefs = default_prefs();
  prefs.app_latestVersion = version;
  return prefs;
}

std::string file_of(const Prefs& prefs) {
  std::string text;
  prefs_to_file_json(prefs, text);
  return text;
}

// The outcomes of the saves handed in, in the order they were settled.
class Outcomes {
 public:
  SaveSettle settle() {
    return [this](const Result<void>& outcome) {
      std::lock_guard lock(mutex_);
      outcomes_.push_back(outcome);
      changed_.notify_all();
    };
  }
  std::vector<Result<void>> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return outcomes_.size() >= count; });
    return outcomes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Result<void>> outcomes_;
};

class PrefsSaver : public ::testing::Test {
 protected:
  test_support::TempHome home;
};

TEST_F(PrefsSaver, ThePageSaveAfterARunOfSavesIsTheRecordOnDisk) {
  for (int run : {1, 10, 1000}) {
    SCOPED_TRACE("run of " + std::to_string(run));
    Outcomes outcomes;
    for (int n = 0; n < run; ++n) {
      hand_in_save(record(std::to_string(run) + "." + std::to_string(n)), outcomes.settle());
    }
    ASSERT_TRUE(save_prefs_now(record("page")));
    EXPECT_EQ(read_bytes(home.prefs_file()), file_of(record("page")));
    // The run was settled by the page's write at the latest, each save once, each saved.
    const auto settled = outcomes.wait_for(run);
    EXPECT_EQ(settled, std::vector<Result<void>>(run, Result<void>{}));

    // A save handed in after the page's is written over it.
    hand_in_save(record("host"), outcomes.settle());
    EXPECT_EQ(outcomes.wait_for(run + 1).back(), Result<void>{});
    EXPECT_EQ(read_bytes(home.prefs_file()), file_of(record("host")));
  }
}

TEST_F(PrefsSaver, AFailedWriteSettlesEverySaverWithItsErrorAndKeepsTheFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> spoil;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a folder at prefs.json",
       [](const fs::path& file) {
         fs::remove(file);
         fs::create_directory(file);
       },
       "Is a directory (os error 21)"},
      {"a read-only folder",
       [](const fs::path& file) {
         fs::permissions(file.parent_path(), fs::perms::owner_write, fs::perm_options::remove);
       },
       "Permission denied (os error 13)"},
      {"a full disk", [](const fs::path&) {}, "File too large (os error 27)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(save_prefs_now(record("kept")));
    const std::string kept = read_bytes(home.prefs_file());
    c.spoil(home.prefs_file());
    Outcomes outcomes;
    {
      // Room for nothing but a few bytes, as on a full disk.
      std::optional<test_support::FileSizeLimit> room;
      if (std::string(c.name) == "a full disk") room.emplace(16);
      for (int n = 0; n < 3; ++n)
        hand_in_save(record("lost." + std::to_string(n)), outcomes.settle());
      const auto page = save_prefs_now(record("lost.page"));
      ASSERT_FALSE(page);
      EXPECT_EQ(page.error(), c.error);
    }
    const auto settled = outcomes.wait_for(3);
    for (const auto& outcome : settled) EXPECT_EQ(outcome, Result<void>(std::unexpected(c.error)));
    if (fs::is_regular_file(home.prefs_file())) {
      EXPECT_EQ(read_bytes(home.prefs_file()), kept);
    }
    // Mended, the next save is written.
    fs::permissions(home.config_dir(), fs::perms::owner_all, fs::perm_options::add);
    if (fs::is_directory(home.prefs_file())) fs::remove(home.prefs_file());
    ASSERT_TRUE(save_prefs_now(record("mended")));
    EXPECT_EQ(read_bytes(home.prefs_file()), file_of(record("mended")));
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.config_dir()), fs::directory_iterator()),
              1);
  }
}

TEST_F(PrefsSaver, AnOversizedRecordFailsAloneBeforeItIsHandedIn) {
  ASSERT_TRUE(save_prefs_now(record("kept")));
  Prefs huge = record(std::string(MAX_RECORD_BYTES, 'x'));
  Outcomes outcomes;
  hand_in_save(huge, outcomes.settle());
  const auto settled = outcomes.wait_for(1);
  ASSERT_FALSE(settled[0]);
  EXPECT_EQ(settled[0].error(), *oversized_record(huge));
  EXPECT_FALSE(save_prefs_now(huge));
  EXPECT_EQ(read_bytes(home.prefs_file()), file_of(record("kept")));
}

}  // namespace
}  // namespace trelmora::prefs
