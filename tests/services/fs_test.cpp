// The file-system service through admission and the registry, on real files in a temporary HOME.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/services/fs/fs.hpp"
#include "services/harness.hpp"

namespace {

namespace fs = std::filesystem;
using trelmora::test_support::kNarrowGrant;
using trelmora::test_support::read_bytes;
using trelmora::test_support::ServiceHarness;
using trelmora::test_support::shown;
using trelmora::test_support::write_file;

// "{root}" in a case stands for the temporary root, so cases read as paths.
std::string expand(std::string text, const fs::path& root) {
  // Each pass searches again from the start until no mark is left, so a text may hold several, as
  // the rename cases do. The loop ends only because the root's own path does not contain the mark.
  for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) {
    text.replace(at, 6, root.string());
  }
  return text;
}

// One call and its answer. The expected text is in the form shown() gives: JSON as it stands,
// "bytes: " with a count for a binary body, or "error: " with the message.
struct FsCase {
  // Also becomes part of the test's name, so it must be unique in the suite and hold only letters,
  // digits and underscores.
  const char* name;
  const char* key;
  std::string args;      // JSON with {root}
  std::string expected;  // shown answer with {root}
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FsCase. Failures then print the case's name instead of its raw bytes.
void PrintTo(const FsCase& c, std::ostream* os) {
  *os << c.name;
}

// The fixture holds no state: the test body builds its own harness and tree, so a case that
// removes or renames files can't affect the next.
class FsService : public ::testing::TestWithParam<FsCase> {};

// The tree every case starts from (below the temporary root):
//   home/data.txt "hello", home/folder/inner.txt, home/empty/, home/link-to-data -> data.txt,
//   home/dangling -> missing, home/folder-link -> folder
void make_tree(const fs::path& root) {
  write_file(root / "home/data.txt", "hello");
  write_file(root / "home/folder/inner.txt", "inner");
  fs::create_directories(root / "home/empty");
  // The link targets are relative and resolve from the folder that holds the link, so the tree
  // works under any temporary root.
  fs::create_symlink("data.txt", root / "home/link-to-data");
  // Making a symbolic link does not check its target, so this succeeds although nothing named
  // "missing" exists.
  fs::create_symlink("missing", root / "home/dangling");
  fs::create_symlink("folder", root / "home/folder-link");
}

TEST_P(FsService, AnswersAsThePageSeesIt) {
  const FsCase& c = GetParam();
  ServiceHarness h;
  trelmora::services::register_fs(h.registry, h.env);
  make_tree(h.home.root());
  // The root is put in before parsing, so it lands inside JSON strings as raw text and must not
  // hold characters JSON would need escaped.
  const auto args = nlohmann::json::parse(expand(c.args, h.home.root()));
  EXPECT_EQ(shown(h.call(c.key, args)), expand(c.expected, h.home.root()));
}

// The error numbers are Linux's. Some cases rest on its rules: rename does not follow a link at
// the new path, so a folder moved onto "dangling" meets something that is not a folder and gets
// 20, while a folder may replace an empty folder. The 5000-letter path is over the 4096-byte path
// limit and the 300-letter name over the usual 255-byte name limit; both give 36.
INSTANTIATE_TEST_SUITE_P(
    Cases, FsService,
    ::testing::Values(
        FsCase{"exists_file", "plugin:fs|exists", R"({"path": "{root}/home/data.txt"})", "true"},
        FsCase{"exists_missing", "plugin:fs|exists", R"({"path": "{root}/home/nothing"})", "false"},
        FsCase{"exists_dangling_link", "plugin:fs|exists", R"({"path": "{root}/home/dangling"})",
               "false"},
        FsCase{"exists_dot_dot_normalised", "plugin:fs|exists",
               R"({"path": "{root}/home/empty/../data.txt"})", "true"},
        FsCase{"exists_relative", "plugin:fs|exists", R"({"path": "home/data.txt"})",
               "error: path must be absolute: home/data.txt"},
        FsCase{"exists_empty", "plugin:fs|exists", R"({"path": ""})",
               "error: path must be absolute: "},
        FsCase{"exists_missing_arg", "plugin:fs|exists", R"({})",
               "error: invalid args `path` for command `exists`: command exists missing required "
               "key path"},
        FsCase{"exists_wrong_type", "plugin:fs|exists", R"({"path": 5})",
               "error: invalid args `path` for command `exists`: invalid type: integer `5`, "
               "expected a string"},
        FsCase{"exists_nul", "plugin:fs|exists", R"({"path": "{root}/home/data.txt\u0000x"})",
               "error: invalid args `path` for command `exists`: path contains a NUL character"},
        FsCase{"read_text", "plugin:fs|read_text_file", R"({"path": "{root}/home/data.txt"})",
               R"("hello")"},
        FsCase{"read_text_through_link", "plugin:fs|read_text_file",
               R"({"path": "{root}/home/link-to-data"})", R"("hello")"},
        FsCase{"read_text_missing", "plugin:fs|read_text_file",
               R"({"path": "{root}/home/nothing"})",
               "error: No such file or directory (os error 2)"},
        FsCase{"read_text_folder", "plugin:fs|read_text_file", R"({"path": "{root}/home/folder"})",
               "error: Is a directory (os error 21)"},
        FsCase{"read_file_bytes", "plugin:fs|read_file", R"({"path": "{root}/home/data.txt"})",
               "bytes: 5"},
        FsCase{"read_file_folder", "plugin:fs|read_file", R"({"path": "{root}/home/empty"})",
               "error: Is a directory (os error 21)"},
        FsCase{"read_file_under_a_file", "plugin:fs|read_file",
               R"({"path": "{root}/home/data.txt/x"})", "error: Not a directory (os error 20)"},
        FsCase{"read_dir", "plugin:fs|read_dir", R"({"path": "{root}/home/folder"})",
               R"([{"isDirectory":false,"isFile":true,"isSymlink":false,"name":"inner.txt"}])"},
        FsCase{"read_dir_of_file", "plugin:fs|read_dir", R"({"path": "{root}/home/data.txt"})",
               "error: Not a directory (os error 20)"},
        FsCase{"mkdir_existing", "plugin:fs|mkdir", R"({"path": "{root}/home/empty"})",
               "error: File exists (os error 17)"},
        FsCase{"mkdir_existing_recursive", "plugin:fs|mkdir",
               R"({"path": "{root}/home/empty", "recursive": true})", "null"},
        FsCase{"mkdir_missing_parent", "plugin:fs|mkdir", R"({"path": "{root}/home/a/b"})",
               "error: No such file or directory (os error 2)"},
        FsCase{"mkdir_recursive_wrong_type", "plugin:fs|mkdir",
               R"({"path": "{root}/home/a", "recursive": "yes"})",
               "error: invalid args `recursive` for command `mkdir`: invalid type: string "
               "\"yes\", expected a boolean"},
        FsCase{"mkdir_over_file", "plugin:fs|mkdir",
               R"({"path": "{root}/home/data.txt", "recursive": true})",
               "error: File exists (os error 17)"},
        FsCase{"write_text_no_folder", "plugin:fs|write_text_file",
               R"({"path": "{root}/home/none/x.txt", "data": "x"})",
               "error: No such file or directory (os error 2)"},
        FsCase{"write_text_over_folder", "plugin:fs|write_text_file",
               R"({"path": "{root}/home/empty", "data": "x"})",
               "error: Is a directory (os error 21)"},
        FsCase{"write_text_without_data", "plugin:fs|write_text_file",
               R"({"path": "{root}/home/new.txt"})",
               "error: invalid args `data` for command `write_text_file`: command "
               "write_text_file missing required key data"},
        FsCase{"remove_full_folder", "plugin:fs|remove", R"({"path": "{root}/home/folder"})",
               "error: Directory not empty (os error 39)"},
        FsCase{"remove_missing", "plugin:fs|remove", R"({"path": "{root}/home/nothing"})",
               "error: No such file or directory (os error 2)"},
        FsCase{"rename_file", "plugin:fs|rename",
               R"({"oldPath": "{root}/home/data.txt", "newPath": "{root}/home/empty/moved.txt"})",
               "null"},
        FsCase{"rename_folder_onto_empty_folder", "plugin:fs|rename",
               R"({"oldPath": "{root}/home/folder", "newPath": "{root}/home/empty"})", "null"},
        FsCase{"rename_folder_onto_full_folder", "plugin:fs|rename",
               R"({"oldPath": "{root}/home/empty", "newPath": "{root}/home/folder"})",
               "error: Directory not empty (os error 39)"},
        FsCase{"rename_folder_onto_link", "plugin:fs|rename",
               R"({"oldPath": "{root}/home/empty", "newPath": "{root}/home/dangling"})",
               "error: Not a directory (os error 20)"},
        FsCase{"rename_missing", "plugin:fs|rename",
               R"({"oldPath": "{root}/home/nothing", "newPath": "{root}/home/x"})",
               "error: No such file or directory (os error 2)"},
        FsCase{"rename_without_new_path", "plugin:fs|rename",
               R"({"oldPath": "{root}/home/data.txt"})",
               "error: invalid args `newPath` for command `rename`: command rename missing "
               "required key newPath"},
        FsCase{"rename_to_relative", "plugin:fs|rename",
               R"({"oldPath": "{root}/home/data.txt", "newPath": "data.txt"})",
               "error: path must be absolute: data.txt"},
        FsCase{"long_path", "plugin:fs|read_text_file",
               R"({"path": "{root}/)" + std::string(5000, 'a') + R"("})",
               "error: File name too long (os error 36)"},
        FsCase{"long_name", "plugin:fs|write_text_file",
               R"({"path": "{root}/home/)" + std::string(300, 'b') + R"(", "data": ""})",
               "error: File name too long (os error 36)"},
        FsCase{"scope_app_index_has_no_operation", "plugin:fs|scope-app-index", R"({})",
               "error: Command plugin:fs|scope-app-index not found"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FsServiceFiles, WritesReplaceWholeFilesAndReadsGiveThemBack) {
  ServiceHarness h;
  trelmora::services::register_fs(h.registry, h.env);
  const fs::path file = h.home.root() / "home/notes.txt";
  const std::string path = file.string();

  EXPECT_EQ(shown(h.call("plugin:fs|write_text_file", {{"path", path}, {"data", "first"}})),
            "null");
  // The second text is shorter than the first, two bytes against five, so anything left over from
  // "first" would show in the bytes read below.
  EXPECT_EQ(shown(h.call("plugin:fs|write_text_file", {{"path", path}, {"data", "ü"}})), "null");
  EXPECT_EQ(read_bytes(file), "ü");
  EXPECT_EQ(shown(h.call("plugin:fs|read_text_file", {{"path", path}})), "\"ü\"");

  // Bytes of every value travel as the body and come back unchanged.
  trelmora::operations::Bytes bytes(300000);
  // The cast keeps the product modulo 256. As 7 is odd, any 256 steps in a row give every byte
  // value once: i = 36 gives 252 and i = 37 gives 259, stored as 3.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(shown(h.call("plugin:fs|write_file", {{"path", path}}, bytes)), "null");
  auto back = h.call("plugin:fs|read_file", {{"path", path}});
  // Stops before the body is used if the call failed or answered with JSON; the comparison below
  // then covers content as well as length.
  ASSERT_TRUE(back && back->is_bytes);
  EXPECT_EQ(back->bytes, bytes);

  // Text that is not UTF-8 reads with U+FFFD in place of the bad bytes.
  write_file(file, std::string("a\xff"
                               "b"));
  // The byte 0xFF never occurs in UTF-8, so it alone is replaced and the letters around it stay.
  // The literals are split before "b" because a hex escape would otherwise take that letter as
  // another digit.
  EXPECT_EQ(shown(h.call("plugin:fs|read_text_file", {{"path", path}})),
            "\"a\xef\xbf\xbd"
            "b\"");

  // A replaced file keeps its permissions, and no temporary file stays behind.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  // The mode is narrowed before this write. A newly created file would often get a wider one, 0644
  // under a umask of 022, so 0600 afterwards shows that the old mode was carried over.
  EXPECT_EQ(shown(h.call("plugin:fs|write_text_file", {{"path", path}, {"data", "again"}})),
            "null");
  // The mask keeps the nine read, write and execute bits for owner, group and others.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  // The exact list catches a leftover under any name, from any of the writes above.
  EXPECT_EQ(names, std::vector<std::string>{"notes.txt"});
}

TEST(FsServiceFiles, FilesWithoutASizeAndPipesWithoutAWriter) {
  ServiceHarness h;
  trelmora::services::register_fs(h.registry, h.env);
  // A kernel file reports size 0 and still has content.
  auto status = h.call("plugin:fs|read_text_file", {{"path", "/proc/self/status"}});
  // The read has to go on to the end of the file; one that trusted the reported size would give an
  // empty text. The call must have succeeded before its JSON is looked at.
  ASSERT_TRUE(status) << shown(status);
  EXPECT_NE(status->json.find("Name:"), std::string::npos);
  // A pipe nobody writes to reads as empty instead of blocking the worker.
  const fs::path fifo = h.home.root() / "home/pipe";
  // Without the pipe the read would fail for a missing file and say nothing about blocking.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // An ordinary open for reading waits until some process opens the pipe for writing. None does
  // here, so a service that opened it that way would hang this test, not fail it.
  EXPECT_EQ(shown(h.call("plugin:fs|read_file", {{"path", fifo.string()}})), "bytes: 0");
}

TEST(FsServiceFiles, ListsEveryKindOfEntryWithNamesThatAreNotUtf8) {
  ServiceHarness h;
  trelmora::services::register_fs(h.registry, h.env);
  make_tree(h.home.root());
  // On its own, 0xE9 is not valid UTF-8, but a Linux file name may hold any byte except a slash
  // and NUL.
  write_file(h.home.root() / "home" / "caf\xe9.txt", "latin-1 name");

  auto listing = h.call("plugin:fs|read_dir", {{"path", (h.home.root() / "home").string()}});
  ASSERT_TRUE(listing) << shown(listing);
  // The parser throws on text that is not valid UTF-8, so the odd name must already be replaced in
  // the answer.
  const auto entries = nlohmann::json::parse(listing->json);
  std::vector<std::string> rows;
  for (const auto& e : entries) {
    // Each entry becomes one string with its flags in a fixed order, so kinds that apply together
    // can be compared at once: a link to a folder reads "dir link", and a dangling one only
    // "link".
    rows.push_back(e["name"].get<std::string>() + (e["isDirectory"].get<bool>() ? " dir" : "") +
                   (e["isFile"].get<bool>() ? " file" : "") +
                   (e["isSymlink"].get<bool>() ? " link" : ""));
  }
  // Nothing is sorted here, so the answer itself must come in name order: "dangling" before
  // "data.txt", and "folder" before "folder-link".
  EXPECT_EQ(rows, (std::vector<std::string>{"caf\xef\xbf\xbd.txt file", "dangling link",
                                            "data.txt file", "empty dir", "folder dir",
                                            "folder-link dir link", "link-to-data file link"}));
}

TEST(FsServiceFiles, RemovesFoldersRecursivelyWithoutFollowingLinks) {
  ServiceHarness h;
  trelmora::services::register_fs(h.registry, h.env);
  const fs::path root = h.home.root();
  // This folder lies beside home, not in the tree to be removed, and is reached from there only
  // through the two links.
  write_file(root / "outside/keep.txt", "keep");
  write_file(root / "home/tree/a/b/c.txt", "c");
  fs::create_symlink(root / "outside", root / "home/tree/a/link-out");
  fs::create_symlink(root / "outside/keep.txt", root / "home/tree/file-link");

  // The tree holds a link to a folder and a link to a file. Both must go as links; following the
  // first would empty the outside folder.
  EXPECT_EQ(shown(h.call("plugin:fs|remove",
                         {{"path", (root / "home/tree").string()}, {"recursive", true}})),
            "null");
  EXPECT_FALSE(fs::exists(root / "home/tree"));
  // The file's content, not just its presence, shows that neither link was followed.
  EXPECT_EQ(read_bytes(root / "outside/keep.txt"), "keep");

  // A link to a folder is removed itself, without recursive.
  fs::create_symlink(root / "outside", root / "home/folder-link");
  // The folder behind the link is not empty. Were the link treated as that folder, this call
  // without recursive would fail with "Directory not empty".
  EXPECT_EQ(shown(h.call("plugin:fs|remove", {{"path", (root / "home/folder-link").string()}})),
            "null");
  EXPECT_TRUE(fs::exists(root / "outside/keep.txt"));
  // An empty folder goes without recursive.
  fs::create_directories(root / "home/empty");
  EXPECT_EQ(shown(h.call("plugin:fs|remove", {{"path", (root / "home/empty").string()}})), "null");
  EXPECT_FALSE(fs::exists(root / "home/empty"));
}

TEST(FsServiceRename, MovesALinkItselfAndReplacesAFileOrLinkInTheWay) {
  ServiceHarness h;
  trelmora::services::register_fs(h.registry, h.env);
  const fs::path home = h.home.root() / "home";
  make_tree(h.home.root());
  // Returns the shown answer, so a refused rename appears as its error text in the comparison. The
  // renames below work on one tree and build on each other.
  auto rename = [&](const fs::path& from, const fs::path& to) {
    return shown(
        h.call("plugin:fs|rename", {{"oldPath", from.string()}, {"newPath", to.string()}}));
  };
  EXPECT_EQ(rename(home / "folder-link", home / "moved-link"), "null");
  // This looks at the link itself without following it; a moved folder would not pass.
  EXPECT_TRUE(fs::is_symlink(home / "moved-link"));
  EXPECT_EQ(read_bytes(home / "folder/inner.txt"), "inner");
  EXPECT_EQ(rename(home / "link-to-data", home / "dangling"), "null");
  // The new name now holds the moved link with its stored target unchanged. That target still
  // resolves, since the link stayed in the same folder.
  EXPECT_EQ(fs::read_symlink(home / "dangling"), "data.txt");
  EXPECT_EQ(read_bytes(home / "data.txt"), "hello");
  // The file in the way is replaced without an error, and its old content "hello" is gone.
  EXPECT_EQ(rename(home / "folder/inner.txt", home / "data.txt"), "null");
  EXPECT_EQ(read_bytes(home / "data.txt"), "inner");
}

// Scope decisions under a narrow grant: allowed, denied, outside, escaping by "..", and through
// symbolic links (matched by the path as named, not by what a link points at).
struct ScopeCase {
  const char* name;
  const char* path;  // with {app} = $APPDATA, {root} = the temporary root
  // Decides which half of the test runs: the write must arrive on disk, or this path must be
  // refused for the other operations too.
  bool allowed;
};

void PrintTo(const ScopeCase& c, std::ostream* os) {
  *os << c.name;
}

class FsScope : public ::testing::TestWithParam<ScopeCase> {};

// Sends one write for the case's path, then checks the answer and the disk, so a file written in
// spite of a refusal would be noticed.
TEST_P(FsScope, WritesOnlyWithinTheScope) {
  const ScopeCase& c = GetParam();
  ServiceHarness h(kNarrowGrant);
  trelmora::services::register_fs(h.registry, h.env);
  const fs::path root = h.home.root();
  const fs::path app = root / "config/com.quillmere.Trelmora";
  // Both folders exist beforehand, so a refused write can't be put down to a missing folder, and
  // one that got through would leave a file to find.
  fs::create_directories(app / "secret");
  fs::create_directories(root / "outside");
  // The two links run opposite ways: the first has its name inside the scope and its target
  // outside, the second the reverse. They show that the name decides.
  fs::create_symlink(root / "outside", app / "link-out");
  fs::create_symlink(app, root / "home/link-in");
  std::string path = c.path;
  for (auto [mark, value] :
       {std::pair{"{app}", app.string()}, std::pair{"{root}", root.string()}}) {
    const std::string_view m = mark;
    // A case's path starts with one of the two marks, so one pass replaces it and the other finds
    // nothing.
    if (auto at = path.find(m); at != std::string::npos) path.replace(at, m.size(), value);
  }

  const std::string answer =
      shown(h.call("plugin:fs|write_text_file", {{"path", path}, {"data", "written"}}));
  if (c.allowed) {
    EXPECT_EQ(answer, "null");
    // The path is normalised as text to find where the write landed: "{app}/secret/../ok.json"
    // becomes "{app}/ok.json", which is allowed although it names the denied folder on the way.
    EXPECT_EQ(read_bytes(fs::path(path).lexically_normal()), "written");
  } else {
    // The message repeats the path as it was sent, with its ".." parts, not the normalised form.
    EXPECT_EQ(answer, "error: forbidden path: " + path);
    // Normalising matters for "{app}/x/../secret/key.json": there is no folder x, so the raw path
    // would not resolve and would look absent even if the secret file had been written.
    EXPECT_FALSE(fs::exists(fs::path(path).lexically_normal()));
    // Every other operation is refused the same way.
    for (const char* key : {"plugin:fs|exists", "plugin:fs|read_dir", "plugin:fs|mkdir",
                            "plugin:fs|remove", "plugin:fs|read_file"}) {
      // The scope is checked before the disk is: the path names nothing, yet exists must not
      // answer false, nor remove report a missing file.
      EXPECT_EQ(shown(h.call(key, {{"path", path}})), "error: forbidden path: " + path) << key;
    }
    // A rename is refused when either of its paths is outside.
    const std::string inside = (app / "prefs.json").string();
    // The allowed side is a real file, so only the scope stands in the way of the first rename.
    write_file(inside, "kept");
    EXPECT_EQ(shown(h.call("plugin:fs|rename", {{"oldPath", inside}, {"newPath", path}})),
              "error: forbidden path: " + path);
    // Here the old path is the one outside. It does not exist, so the same message again shows
    // that the refusal comes before any lookup.
    EXPECT_EQ(shown(h.call("plugin:fs|rename", {{"oldPath", path}, {"newPath", inside}})),
              "error: forbidden path: " + path);
    // Neither rename may have moved or replaced the allowed file.
    EXPECT_EQ(read_bytes(inside), "kept");
  }
}

// In "escaping_by_dot_dot" the two ".." steps climb from the app folder through config to the
// root, so the path normalises to "{root}/outside/x.txt", the same file the plain outside case
// names.
INSTANTIATE_TEST_SUITE_P(
    Cases, FsScope,
    ::testing::Values(ScopeCase{"inside", "{app}/prefs.json", true},
                      ScopeCase{"inside_dot_dot_staying", "{app}/secret/../ok.json", true},
                      ScopeCase{"denied_folder_entry", "{app}/secret/key.json", false},
                      ScopeCase{"denied_by_dot_dot", "{app}/x/../secret/key.json", false},
                      ScopeCase{"escaping_by_dot_dot", "{app}/../../outside/x.txt", false},
                      ScopeCase{"outside", "{root}/outside/x.txt", false},
                      ScopeCase{"link_outside_pointing_in", "{root}/home/link-in/x.txt", false},
                      // A link inside the scope is followed: what it points at is written.
                      ScopeCase{"link_inside_pointing_out", "{app}/link-out/x.txt", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
