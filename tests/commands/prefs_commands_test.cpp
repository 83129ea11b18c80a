// get_prefs and save_prefs against the real preferences file in a temporary home.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/logging/logging.hpp"
#include "common/prefs_texts.hpp"
#include "common/without_file_override.hpp"
#include "harness.hpp"

namespace trelmora::commands::testing {
namespace {

using nlohmann::json;

// The answer form of a record: compact JSON with the keys in declaration order. The preferences
// file holds a record indented, so answers are compared with this text, while the file's bytes are
// compared with what a test wrote there.
const std::string kDefaults(test_support::kDefaultCompact);

// The defaults with one setting's compact text replaced.
std::string defaults_with(const std::string& from, const std::string& to) {
  std::string text = kDefaults;
  const auto at = text.find(from);
  // An ASSERT cannot be used in a function that returns a value, so a missing piece is reported
  // here and the defaults are returned unchanged; replace at npos would throw.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A complete record in the file's own form (two-space indent, declaration order).
const std::string kStoredRecord = R"({
  "ae_useZelvikSwatches": true,
  "ai_detectParametricShapes": false,
  "hyperButton": "SPLIT",
  "ae_appSwitch": false,
  "ae_collapseTransformPrecomps": true,
  "ae_scaleToCompWidth": true,
  "ai_perCharacterStyle": false,
  "figma_precompFrames": true,
  "app_autoInstallCep": false,
  "app_autoInstallFigma": false,
  "app_launchInBg": true,
  "app_latestVersion": "2.8.0",
  "buttonHide": [
    "a",
    "b"
  ],
  "ae_relativeExport": false,
  "ae_relativePath": "./out",
  "ae_addHiddenFillStroke": false,
  "imageExport_scale": 0.5,
  "ps_losslessColors": true
})";

// The same record as kStoredRecord, without its white space. The pieces are joined with nothing
// between them, so the comma at the end of a piece belongs to the JSON. A changed setting has to
// be changed in both texts and in stored_as_array.
const std::string kStoredCompact =
    R"({"ae_useZelvikSwatches":true,"ai_detectParametricShapes":false,"hyperButton":"SPLIT",)"
    R"("ae_appSwitch":false,"ae_collapseTransformPrecomps":true,"ae_scaleToCompWidth":true,)"
    R"("ai_perCharacterStyle":false,"figma_precompFrames":true,"app_autoInstallCep":false,)"
    R"("app_autoInstallFigma":false,"app_launchInBg":true,"app_latestVersion":"2.8.0",)"
    R"("buttonHide":["a","b"],"ae_relativeExport":false,"ae_relativePath":"./out",)"
    R"("ae_addHiddenFillStroke":false,"imageExport_scale":0.5,"ps_losslessColors":true})";

TEST(GetPrefs, MissingFileIsCreatedWithTheDefaults) {
  TempHome home;
  Dispatcher dispatcher;
  const Call call = dispatcher.call("get_prefs", json{{"ignored", 1}});
  EXPECT_TRUE(call.handled);
  EXPECT_EQ(shown(call.response), shown(ok(kDefaults)));
  EXPECT_TRUE(fs::exists(home.prefs_file()));
  EXPECT_FALSE(fs::exists(home.backup_file()));
  // The file now loads as it is.
  EXPECT_EQ(shown(dispatcher.call("get_prefs", json::object()).response), shown(ok(kDefaults)));
}

// file is what prefs.json holds before the call, and answer is the compact record get_prefs must
// then give. The table of unloadable files shares the type and leaves answer empty, because there
// the defaults are expected in each case.
struct LoadableCase {
  std::string name;
  std::string file;
  std::string answer;
};
void PrintTo(const LoadableCase& c, std::ostream* os) {
  *os << c.name;
}

class GetPrefsLoadable : public ::testing::TestWithParam<LoadableCase> {};

TEST_P(GetPrefsLoadable, AnswersTheRecordAndLeavesTheFileAsItIs) {
  const LoadableCase& c = GetParam();
  TempHome home;
  write_file(home.prefs_file(), c.file);
  Dispatcher dispatcher;
  EXPECT_EQ(shown(dispatcher.call("get_prefs", json::object()).response), shown(ok(c.answer)));
  // Loading does not write the file back, not even to fill in missing settings or drop unknown
  // keys.
  EXPECT_EQ(read_file(home.prefs_file()), c.file);
  EXPECT_FALSE(fs::exists(home.backup_file()));
}

// Settings absent from the file take their defaults, and unknown keys are left out of the answer.
// The scale is a floating-point setting, so 3 in the file is answered as 3.0. White space after
// the record is accepted, unlike the trailing text in the next table.
INSTANTIATE_TEST_SUITE_P(
    Table, GetPrefsLoadable,
    ::testing::Values(
        LoadableCase{"complete", kStoredRecord, kStoredCompact},
        LoadableCase{"partial_with_unknown_keys",
                     R"({"app_launchInBg": true, "betaIcons": true, "nested": {"a": [1]}})",
                     defaults_with(R"("app_launchInBg":false)", R"("app_launchInBg":true)")},
        LoadableCase{"whole_number_scale", R"({"imageExport_scale": 3})",
                     defaults_with(R"("imageExport_scale":2.0)", R"("imageExport_scale":3.0)")},
        LoadableCase{"trailing_whitespace", "{}\n\t \r\n", kDefaults}),
    [](const auto& info) { return info.param.name; });

class GetPrefsUnloadable : public ::testing::TestWithParam<LoadableCase> {};

// An unloadable file is reset to the defaults, and its bytes are kept in prefs.json.bak.
TEST_P(GetPrefsUnloadable, ResetsToTheDefaultsAndKeepsTheOldFileAside) {
  const LoadableCase& c = GetParam();
  TempHome home;
  write_file(home.prefs_file(), c.file);
  // An older backup is in place beforehand, so the test shows that a reset replaces it.
  write_file(home.backup_file(), "an older copy");
  Dispatcher dispatcher;
  EXPECT_EQ(shown(dispatcher.call("get_prefs", json::object()).response), shown(ok(kDefaults)));
  EXPECT_EQ(read_file(home.backup_file()), c.file);
  EXPECT_EQ(shown(dispatcher.call("get_prefs", json::object()).response), shown(ok(kDefaults)));
  // The second call loads the file that the reset wrote. Had it reset once more, the backup would
  // now hold the defaults instead of the bad bytes.
  EXPECT_EQ(read_file(home.backup_file()), c.file);
}

// An empty file is not treated like a missing one: it is reset and leaves an empty backup. The
// array has one value more than the 18 settings. The largest case is well-formed JSON with text
// where text belongs, 2 << 20 or 2097152 characters of it, so its size is what sets it apart.
INSTANTIATE_TEST_SUITE_P(
    Table, GetPrefsUnloadable,
    ::testing::Values(LoadableCase{"wrong_type", R"({"app_launchInBg": "yes"})", ""},
                      LoadableCase{"trailing_text", kStoredRecord + "\nmore", ""},
                      LoadableCase{"not_json", "not json at all", ""},
                      LoadableCase{"empty", "", ""},
                      LoadableCase{"array_of_19",
                                   R"([false,true,"MERGE",true,false,false,true,false,true,)"
                                   R"(true,false,"",[],true,"./x",true,2.0,false,false])",
                                   ""},
                      LoadableCase{"truncated", kStoredRecord.substr(0, 100), ""},
                      LoadableCase{"larger_than_any_record",
                                   R"({"hyperButton": ")" + std::string(2 << 20, 'x') + "\"}", ""}),
    [](const auto& info) { return info.param.name; });

// The records the program's log receives while it lives.
class LogRecords {
 public:
  explicit LogRecords(const TempHome& home) : folder_(home.root() / "logs") {
    EXPECT_TRUE(logging::init({folder_, false}).has_value());
  }
  // The log belongs to the whole process, so it is ended here before another test starts one in
  // its own home.
  ~LogRecords() { logging::shutdown(); }
  // A log not yet written reads as empty text, which makes the search for a record fail rather
  // than the read. The tests call this while logging still runs, so a record has to be in the file
  // by the time the command has answered.
  std::string text() const { return read_file(folder_ / "Trelmora.log").value_or(""); }

 private:
  fs::path folder_;
};

// One obstacle in the way of get_prefs. put sets it up inside the home before the dispatcher
// exists, and error is the reason that both the answer and the log must give. As put returns
// nothing, an ASSERT in it is allowed, but it ends put alone and the test goes on.
struct StandingCase {
  std::string name;
  std::function<void(const TempHome&)> put;
  std::string error;
};
void PrintTo(const StandingCase& c, std::ostream* os) {
  *os << c.name;
}

class GetPrefsNotAFile : public ::testing::TestWithParam<StandingCase> {};

// Something other than a regular file where prefs.json belongs is the user's: its error is answered
// at once as a removal that failed and logged with the file's name, and it is neither reset nor
// kept aside.
TEST_P(GetPrefsNotAFile, IsAnsweredLoggedAndLeftAlone) {
  const StandingCase& c = GetParam();
  TempHome home;
  LogRecords log(home);
  fs::create_directories(home.config_dir());
  c.put(home);
  // symlink_status looks at the link itself; following the looping link would give an error
  // instead of a type.
  const fs::file_type before = fs::symlink_status(home.prefs_file()).type();
  Dispatcher dispatcher;
  EXPECT_EQ(shown(dispatcher.call("get_prefs", json::object()).response),
            shown(error("Failed to delete preferences file: " + c.error)));
  EXPECT_EQ(fs::symlink_status(home.prefs_file()).type(), before);
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.backup_file())));
  // The line feed right after the reason shows that the record ends there, with no word of a
  // reset.
  EXPECT_NE(log.text().find("[ERROR] Cannot read the preferences file " +
                            home.prefs_file().string() + ": " + c.error + "\n"),
            std::string::npos)
      << log.text();
}

// The error numbers are Linux's. Opening a pipe for reading normally waits for a writer, and none
// comes here, so an answer at all shows that the command does not wait for one.
INSTANTIATE_TEST_SUITE_P(
    Table, GetPrefsNotAFile,
    ::testing::Values(
        StandingCase{"folder",
                     [](const TempHome& home) { write_file(home.prefs_file() / "inside", "kept"); },
                     "Is a directory (os error 21)"},
        StandingCase{
            "pipe",
            [](const TempHome& home) { ASSERT_EQ(::mkfifo(home.prefs_file().c_str(), 0600), 0); },
            "Is a named pipe, not a regular file"},
        StandingCase{"link_loop",
                     [](const TempHome& home) {
                       fs::create_symlink(home.prefs_file(), home.config_dir() / "other.json");
                       fs::create_symlink(home.config_dir() / "other.json", home.prefs_file());
                     },
                     "Too many levels of symbolic links (os error 40)"}),
    [](const auto& info) { return info.param.name; });

class GetPrefsCannotKeepAside : public ::testing::TestWithParam<StandingCase> {};

// A bad file that can be neither copied nor moved to prefs.json.bak is never removed, since the
// reset would lose it: why is answered and logged, and both places stay as they were.
TEST_P(GetPrefsCannotKeepAside, IsAnsweredLoggedAndKept) {
  const StandingCase& c = GetParam();
  ::trelmora::test_support::WithoutFileOverride
      as_a_user;  // before the dispatcher starts its threads
  TempHome home;
  LogRecords log(home);
  write_file(home.prefs_file(), "not json");
  c.put(home);
  const fs::file_type backup = fs::symlink_status(home.backup_file()).type();
  const bool older = fs::exists(home.backup_file() / "older");
  Dispatcher dispatcher;
  const std::string why = "it cannot be kept as " + home.backup_file().string() + ": " + c.error;
  EXPECT_EQ(shown(dispatcher.call("get_prefs", json::object()).response),
            shown(error("Failed to delete preferences file: " + why)));
  EXPECT_EQ(read_file(home.prefs_file()), "not json");
  EXPECT_EQ(fs::symlink_status(home.backup_file()).type(), backup);
  EXPECT_EQ(fs::exists(home.backup_file() / "older"), older);
  // In "not json" the n could begin null, and the o in column 2 breaks it, which is the position
  // logged. The record is an error here, whereas a reset that succeeds is logged as a warning.
  EXPECT_NE(
      log.text().find("[ERROR] Cannot read the preferences file " + home.prefs_file().string() +
                      ": expected ident at line 1 column 2; it cannot be reset to the "
                      "defaults: " +
                      why + "\n"),
      std::string::npos)
      << log.text();
}

// Both ways of keeping the file have to fail. A read-only folder takes no new entry, which rules
// out a copy as well as a move. A file cannot be moved over a folder, be it empty or not.
INSTANTIATE_TEST_SUITE_P(
    Table, GetPrefsCannotKeepAside,
    ::testing::Values(StandingCase{"read_only_folder",
                                   [](const TempHome& home) {
                                     fs::permissions(home.config_dir(),
                                                     fs::perms::owner_read | fs::perms::owner_exec);
                                   },
                                   "Permission denied (os error 13)"},
                      StandingCase{
                          "empty_folder_in_the_backup_place",
                          [](const TempHome& home) { fs::create_directories(home.backup_file()); },
                          "Is a directory (os error 21)"},
                      StandingCase{"folder_with_a_file_in_the_backup_place",
                                   [](const TempHome& home) {
                                     write_file(home.backup_file() / "older", "older");
                                   },
                                   "Is a directory (os error 21)"}),
    [](const auto& info) { return info.param.name; });

TEST(GetPrefs, AResetIsLoggedAsAWarningThatNamesBothFiles) {
  TempHome home;
  LogRecords log(home);
  // The braces take columns 1 and 2 and the space column 3, so the stray x is reported at column
  // 4.
  write_file(home.prefs_file(), "{} x");
  Dispatcher dispatcher;
  EXPECT_EQ(shown(dispatcher.call("get_prefs", json::object()).response), shown(ok(kDefaults)));
  EXPECT_NE(
      log.text().find("[WARN] Cannot read the preferences file " + home.prefs_file().string() +
                      ": trailing characters at line 1 column 4; it was reset to the "
                      "defaults, the old file kept as " +
                      home.backup_file().string() + "\n"),
      std::string::npos)
      << log.text();
}

TEST(GetPrefs, UnreadableFileIsMovedAsideWhenItCannotBeCopied) {
  ::trelmora::test_support::WithoutFileOverride
      as_a_user;  // before the dispatcher starts its threads
  TempHome home;
  write_file(home.prefs_file(), kStoredRecord);
  // Without permissions the content cannot be copied, but a move within the folder needs rights to
  // the folder, not to the file.
  fs::permissions(home.prefs_file(), fs::perms::none);
  Dispatcher dispatcher;
  EXPECT_EQ(shown(dispatcher.call("get_prefs", json::object()).response), shown(ok(kDefaults)));
  // The moved file still has no permissions, so the test grants itself reading before it compares
  // the content.
  fs::permissions(home.backup_file(), fs::perms::owner_read);
  EXPECT_EQ(read_file(home.backup_file()), kStoredRecord);
}

TEST(GetPrefs, DefaultsThatCannotBeWrittenAnswerTheMissingFile) {
  TempHome home;
  // A file named Config stands where its folder belongs.
  write_file(home.config_dir(), "not a folder");
  Dispatcher dispatcher;
  // With a plain file in the folder's place, prefs.json can be neither found nor created, so the
  // missing file is what gets reported.
  EXPECT_EQ(shown(dispatcher.call("get_prefs", json::object()).response),
            shown(error("Failed to delete preferences file: Preferences file does not exist.")));
  EXPECT_EQ(read_file(home.config_dir()), "not a folder");
}

struct SaveCase {
  std::string name;
  json prefs;
  std::string stored;  // the next get_prefs answer
};
void PrintTo(const SaveCase& c, std::ostream* os) {
  *os << c.name;
}

class SavePrefs : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SavePrefs, WritesTheWholeRecord) {
  const SaveCase& c = GetParam();
  TempHome home;
  // The stored record differs from the defaults, so a save that merged into it would show: an
  // empty object must leave the defaults, not the old values.
  write_file(home.prefs_file(), kStoredRecord);
  Dispatcher dispatcher;
  EXPECT_EQ(shown(dispatcher.call("save_prefs", json{{"prefs", c.prefs}}).response),
            shown(ok(R"("Preferences saved successfully.")")));
  EXPECT_EQ(shown(dispatcher.call("get_prefs", json::object()).response), shown(ok(c.stored)));
}

json stored_as_object() {
  return json::parse(kStoredRecord);
}

json stored_as_array() {
  return json::array({true, false, "SPLIT", false, true, true, false, true, false, false, true,
                      "2.8.0", json::array({"a", "b"}), false, "./out", false, 0.5, true});
}

// Whatever a save leaves out takes its default, in an object by name and in an array by position:
// three values set the first three settings and the other 15 stay at their defaults. An unknown
// key is accepted and does not show in the next answer.
INSTANTIATE_TEST_SUITE_P(
    Table, SavePrefs,
    ::testing::Values(
        SaveCase{"object", stored_as_object(), kStoredCompact},
        SaveCase{"object_with_unknown_key",
                 [] {
                   json value = stored_as_object();
                   value["betaIcons"] = true;
                   return value;
                 }(),
                 kStoredCompact},
        SaveCase{"object_without_a_setting_takes_its_default",
                 [] {
                   json value = stored_as_object();
                   value.erase("ae_relativePath");
                   return value;
                 }(),
                 [] {
                   std::string text = kStoredCompact;
                   text.replace(text.find("./out"), 5, "./Trelmora");
                   return text;
                 }()},
        SaveCase{"whole_number_scale", json{{"imageExport_scale", 3}},
                 defaults_with(R"("imageExport_scale":2.0)", R"("imageExport_scale":3.0)")},
        SaveCase{"empty_object", json::object(), kDefaults},
        SaveCase{"array_of_0", json::array(), kDefaults},
        SaveCase{"array_of_18", stored_as_array(), kStoredCompact},
        SaveCase{
            "short_array", json::array({true, false, "SPLIT"}),
            defaults_with(
                R"({"ae_useZelvikSwatches":false,"ai_detectParametricShapes":true,"hyperButton":"MERGE")",
                R"({"ae_useZelvikSwatches":true,"ai_detectParametricShapes":false,"hyperButton":"SPLIT")")}),
    [](const auto& info) { return info.param.name; });

TEST(SavePrefs, RejectedArgumentLeavesTheFileUntouched) {
  TempHome home;
  write_file(home.prefs_file(), kStoredRecord);
  Dispatcher dispatcher;
  const Call call = dispatcher.call("save_prefs", json{{"prefs", json{{"ae_appSwitch", 1}}}});
  ASSERT_TRUE(call.response.has_value());
  EXPECT_FALSE(call.response->has_value());
  EXPECT_EQ(read_file(home.prefs_file()), kStoredRecord);
}

TEST(SavePrefs, WriteFailureIsAnsweredWithTheWriteError) {
  TempHome home;
  write_file(home.config_dir(), "not a folder");
  Dispatcher dispatcher;
  const Call call = dispatcher.call("save_prefs", json{{"prefs", json::object()}});
  ASSERT_TRUE(call.response.has_value());
  ASSERT_FALSE(call.response->has_value());
  // The reason is that of creating the folder where a file of the same name stands, error 17 on
  // Linux.
  EXPECT_EQ(call.response->error(), "Failed to save preferences: File exists (os error 17)");
  EXPECT_EQ(read_file(home.config_dir()), "not a folder");
}

TEST(SavePrefs, RecordPastTheSizeBoundIsRefusedAndTheFileKept) {
  TempHome home;
  write_file(home.prefs_file(), kStoredRecord);
  Dispatcher dispatcher;
  json record = stored_as_object();
  // 1024 * 1024 is 1048576 characters in one setting, so the record is past 65536 bytes whatever
  // the others hold.
  record["app_latestVersion"] = std::string(1024 * 1024, 'v');
  const Call call = dispatcher.call("save_prefs", json{{"prefs", record}});
  ASSERT_TRUE(call.response.has_value());
  ASSERT_FALSE(call.response->has_value());
  const std::string error = call.response->error();
  EXPECT_TRUE(error.starts_with("Failed to save preferences: the record is ")) << error;
  EXPECT_TRUE(error.ends_with(" bytes, more than the 65536 bytes a preferences record may hold"))
      << error;
  EXPECT_EQ(read_file(home.prefs_file()), kStoredRecord);
}

// Two saves in flight at once: the file afterwards holds one of the two records, whole.
TEST(SavePrefs, OverlappingSavesLeaveOneWholeRecord) {
  TempHome home;
  Dispatcher dispatcher;
  json long_record = stored_as_object();
  long_record["buttonHide"] = json::array();
  for (int i = 0; i < 200; ++i) long_record["buttonHide"].push_back("button-" + std::to_string(i));
  const json short_record = json::object();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Each call waits for its own answer, so after the join both saves are done and the read meets
    // no save in progress.
    std::thread other([&] { dispatcher.call("save_prefs", json{{"prefs", long_record}}); });
    dispatcher.call("save_prefs", json{{"prefs", short_record}});
    other.join();
    const auto answer = dispatcher.call("get_prefs", json::object()).response;
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->has_value()) << answer->error();
    const json stored = json::parse((*answer)->json);
    EXPECT_TRUE(stored == json::parse(kDefaults) || stored["buttonHide"].size() == 200u);
    // A damaged file would be reset, and get_prefs would then answer the defaults, which the check
    // above accepts. The backup that a reset leaves behind is what gives it away.
    EXPECT_FALSE(fs::exists(home.backup_file())) << *read_file(home.backup_file());
  }
}

}  // namespace
}  // namespace trelmora::commands::testing
