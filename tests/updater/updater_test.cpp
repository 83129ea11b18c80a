// The updater service against a local HTTPS server, driven through the operation registry as the
// page drives it: checks, an install into a program folder, and every bad answer refused with the
// old program left as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "common/temp_home.hpp"
#include "config/compiled_config.hpp"
#include "framework/services/updater/program_folder.hpp"
#include "framework/services/updater/updater.hpp"
#include "platform/program_update.hpp"
#include "updater/archives.hpp"
#include "updater/signing.hpp"
#include "updater/test_server.hpp"

namespace trelmora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::ArchiveEntry;

// Runs posted work at once, on the posting thread: the events keep their order.
class InlineMainThread : public seam::MainThread {
 public:
  void post(std::function<void()> work) override { work(); }
};

std::string run_program(const fs::path& program) {
  std::string out;
  if (std::FILE* pipe = ::popen((program.string() + " 2>&1").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

const std::string kOldProgram = "#!/bin/sh\necho old program\n";
const std::string kNewProgram = "#!/bin/sh\necho new program\n";
const std::string kOldManifest = "manifest.txt\nplugins/old.zip\ntrelmora\n";
const std::string kNewManifest = "manifest.txt\nplugins/new.zip\ntrelmora\n";

class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "trelmora-server-XXXXXX").string();
    server_dir_ = ::mkdtemp(pattern.data());
    server_ = std::make_unique<test_support::UpdateServer>(server_dir_ / "routes.json");
  }
  static void TearDownTestSuite() {
    server_.reset();
    fs::remove_all(server_dir_);
  }

  void SetUp() override {
    program_dir_ = home_.root() / "Trelmora";
    test_support::write_file(program_dir_ / "trelmora", kOldProgram);
    fs::permissions(program_dir_ / "trelmora", fs::perms::owner_all, fs::perm_options::add);
    test_support::write_file(program_dir_ / "plugins" / "old.zip", "old package");
    test_support::write_file(program_dir_ / "manifest.txt", kOldManifest);
    register_with([](updater::UpdaterSettings&) {});
  }

  void register_with(const std::function<void(updater::UpdaterSettings&)>& adjust) {
    registry_ = std::make_unique<operations::Registry>();
    env_.main_thread = &main_thread_;
    env_.log = [this](services::LogLevel level, std::string_view target, std::string_view text) {
      std::lock_guard lock(events_mutex_);
      log_.push_back({level, std::string(target), std::string(text)});
    };
    env_.emit = [this](std::string_view event, const json& payload) {
      std::lock_guard lock(events_mutex_);
      events_.push_back({{"name", event}, {"payload", payload}});
    };
    updater::UpdaterSettings settings;
    settings.endpoint = server_->address("/update/{{target}}/{{current_version}}");
    settings.pubkey_base64 = key_.public_key_setting();
    settings.current_version = "2.7.3";
    settings.target = "linux-x86_64";
    settings.program_dir = program_dir_;
    settings.executable_name = "trelmora";
    adjust(settings);
    services::register_updater_with(*registry_, env_, settings);
  }

  operations::Response call(std::string_view operation) {
    const auto* op = registry_->find(operations::operation_key("updater", operation));
    EXPECT_NE(op, nullptr);
    EXPECT_EQ(op->runs, operations::Operation::Runs::Runtime);
    auto promise = std::make_shared<std::promise<operations::Response>>();
    auto answer = promise->get_future();
    operations::Call request;
    request.key = op->key;
    op->handler(std::move(request),
                [promise](operations::Response r) { promise->set_value(std::move(r)); });
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return answer.get();
  }

  static std::string error_of(const operations::Response& r) {
    return r ? std::string("(no error: ") + r->json + ")" : r.error();
  }

  // Offers version 2.8.0 with `archive` at /download/update.tar.gz, signed by `signature`.
  void offer(const fs::path& archive, const std::string& signature, json extra_routes = {},
             json answer_changes = json::object()) {
    json answer = {{"version", "2.8.0"},
                   {"notes", "## Better\n- faster"},
                   {"date", "2026-12-01"},
                   {"url", server_->address("/download/update.tar.gz")},
                   {"signature", test_support::base64(signature)}};
    answer.update(answer_changes);
    json routes = {{"/update/linux-x86_64/2.7.3", {{"body", answer.dump()}}},
                   {"/download/update.tar.gz", {{"body_file", archive.string()}}}};
    if (!extra_routes.is_null()) routes.update(extra_routes);
    server_->set_routes(routes);
  }

  fs::path make_archive(const std::vector<ArchiveEntry>& entries) {
    const fs::path path = home_.root() / ("update-" + std::to_string(++archives_) + ".tar.gz");
    test_support::write_archive(path, entries);
    return path;
  }
  fs::path good_archive() {
    return make_archive({{"trelmora", kNewProgram, 0755},
                         {"plugins", "", 0755, ArchiveEntry::Kind::Folder},
                         {"plugins/new.zip", "new package"},
                         {"manifest.txt", kNewManifest}});
  }
  std::string signature_of(const fs::path& archive, test_support::Spoil spoil = {}) {
    return key_.sign(test_support::read_bytes(archive), spoil);
  }

  // The old program is in place and whole, and no install folder is left beside it.
  void expect_old_program_intact() {
    EXPECT_EQ(run_program(program_dir_ / "trelmora"), "old program\n");
    EXPECT_EQ(test_support::read_bytes(program_dir_ / "plugins" / "old.zip"), "old package");
    EXPECT_FALSE(fs::exists(program_dir_ / "plugins" / "new.zip"));
    expect_nothing_beside_program();
  }
  void expect_nothing_beside_program() {
    for (const auto& entry : fs::directory_iterator(home_.root())) {
      const auto name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with(".Trelmora")) << name;
    }
  }

  struct LogRecord {
    services::LogLevel level;
    std::string target;
    std::string text;
    bool operator==(const LogRecord&) const = default;
  };
  std::vector<LogRecord> log_records() {
    std::lock_guard lock(events_mutex_);
    return log_;
  }

  std::vector<json> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  static inline std::unique_ptr<test_support::UpdateServer> server_;
  static inline fs::path server_dir_;

  test_support::TempHome home_;
  fs::path program_dir_;
  test_support::TestKey key_;
  InlineMainThread main_thread_;
  services::Environment env_;
  std::unique_ptr<operations::Registry> registry_;
  std::mutex events_mutex_;
  std::vector<json> events_;
  std::vector<LogRecord> log_;
  int archives_ = 0;
};

TEST_F(UpdaterTest, NoUpdateAnswersNull) {
  server_->set_routes({{"/update/linux-x86_64/2.7.3", {{"status", 204}}}});
  auto answer = call("check");
  ASSERT_TRUE(answer) << error_of(answer);
  EXPECT_EQ(answer->json, "null");
  EXPECT_TRUE(log_records().empty());
  EXPECT_EQ(error_of(call("download_and_install")), "There is no update to install");
  expect_old_program_intact();
}

TEST_F(UpdaterTest, AServerThatDoesNotAnswerIsLoggedWithItsReasonAndTheAddressAsked) {
  register_with([](updater::UpdaterSettings& settings) {
    settings.endpoint = "https://127.0.0.1:1/update/{{target}}/{{current_version}}";
  });
  const std::string error = error_of(call("check"));
  EXPECT_TRUE(error.starts_with("Failed to check for updates: ")) << error;
  EXPECT_GT(error.size(), std::string_view("Failed to check for updates: ").size());
  const std::vector<LogRecord> expected{
      {services::LogLevel::Warn, "updater",
       error + " (asked https://127.0.0.1:1/update/linux-x86_64/2.7.3)"}};
  EXPECT_EQ(log_records(), expected);
}

TEST_F(UpdaterTest, VersionNotNewerCountsAsNoUpdate) {
  const auto archive = good_archive();
  for (const char* version : {"2.7.3", "2.7.2", "2.8.0-beta.1x"}) {
    offer(archive, signature_of(archive), {}, {{"version", version}});
    auto answer = call("check");
    ASSERT_TRUE(answer) << error_of(answer);
    if (std::string_view(version) == "2.8.0-beta.1x") {
      EXPECT_NE(answer->json, "null");  // a pre-release of a newer version is newer
    } else {
      EXPECT_EQ(answer->json, "null") << version;
    }
  }
}

TEST_F(UpdaterTest, UpdateIsInstalledAndTheNewProgramRuns) {
  const auto archive = good_archive();
  offer(archive, signature_of(archive));
  auto found = call("check");
  ASSERT_TRUE(found) << error_of(found);
  EXPECT_EQ(json::parse(found->json), (json{{"version", "2.8.0"},
                                            {"currentVersion", "2.7.3"},
                                            {"body", "## Better\n- faster"},
                                            {"date", "2026-12-01"}}));

  auto installed = call("download_and_install");
  ASSERT_TRUE(installed) << error_of(installed);
  EXPECT_EQ(installed->json, "null");

  EXPECT_EQ(run_program(program_dir_ / "trelmora"), "new program\n");
  EXPECT_EQ(test_support::read_bytes(program_dir_ / "plugins" / "new.zip"), "new package");
  EXPECT_FALSE(fs::exists(program_dir_ / "plugins" / "old.zip"));
  expect_nothing_beside_program();

  const auto sent = events();
  ASSERT_GE(sent.size(), 3u);
  const auto size = fs::file_size(archive);
  EXPECT_EQ(sent.front(),
            (json{{"name", "trelmora://updater-progress"},
                  {"payload", {{"event", "Started"}, {"data", {{"contentLength", size}}}}}}));
  EXPECT_EQ(sent.back()["payload"], (json{{"event", "Finished"}, {"data", nullptr}}));
  std::uint64_t received = 0;
  for (std::size_t i = 1; i + 1 < sent.size(); ++i) {
    ASSERT_EQ(sent[i]["payload"]["event"], "Progress");
    received += sent[i]["payload"]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, size);

  // The update is used up: a second install needs a new check.
  EXPECT_EQ(error_of(call("download_and_install")), "There is no update to install");
}

struct BadAnswer {
  std::string name;
  json answer;  // the body of the check's answer, or a route
  std::string error;
};

void PrintTo(const BadAnswer& c, std::ostream* os) {
  *os << c.name;
}

class UpdaterBadAnswerTest : public UpdaterTest, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(UpdaterBadAnswerTest, CheckFailsWithItsReason) {
  server_->set_routes({{"/update/linux-x86_64/2.7.3", GetParam().answer}});
  EXPECT_EQ(error_of(call("check")), "Failed to check for updates: " + GetParam().error);
  // The log says why, once, with the address asked.
  const std::vector<LogRecord> expected{{services::LogLevel::Warn, "updater",
                                         "Failed to check for updates: " + GetParam().error +
                                             " (asked " +
                                             server_->address("/update/linux-x86_64/2.7.3") + ")"}};
  EXPECT_EQ(log_records(), expected);
  EXPECT_EQ(error_of(call("download_and_install")), "There is no update to install");
  expect_old_program_intact();
}

json answer_body(json changes) {
  json answer = {
      {"version", "2.8.0"}, {"url", "https://127.0.0.1:1/u.tar.gz"}, {"signature", "c2ln"}};
  for (auto& [k, v] : changes.items()) {
    if (v.is_null()) {
      answer.erase(k);
    } else {
      answer[k] = v;
    }
  }
  return {{"body", answer.dump()}};
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UpdaterBadAnswerTest,
    ::testing::Values(
        BadAnswer{"NotJson", {{"body", "{\"version\": "}}, "the answer is not JSON"},
        BadAnswer{"HtmlErrorPage",
                  {{"status", 502}, {"body", "<html><body>Bad gateway</body></html>"}},
                  "the update server answered status 502"},
        BadAnswer{"NotAnObject", {{"body", "[1,2]"}}, "the answer is not a JSON object"},
        BadAnswer{"HugeBody",
                  {{"body", std::string(2 << 20, ' ')}},
                  "the answer is larger than 1048576 bytes"},
        BadAnswer{"VersionOfWrongForm", answer_body({{"version", "2.8"}}),
                  "the answer's \"version\" is not a version: 2.8"},
        BadAnswer{"VersionNotText", answer_body({{"version", 3}}),
                  "the answer's \"version\" is not a text"},
        BadAnswer{"NoSignature", answer_body({{"signature", nullptr}}),
                  "the answer's \"signature\" is missing"},
        BadAnswer{"SignatureNotBase64", answer_body({{"signature", "%%%"}}),
                  "the answer's \"signature\" is not base64"},
        BadAnswer{"NoAddress", answer_body({{"url", nullptr}}), "the answer's \"url\" is missing"},
        BadAnswer{"PlainHttpAddress", answer_body({{"url", "http://127.0.0.1/u.tar.gz"}}),
                  "the answer's \"url\" is not an https address"},
        BadAnswer{"NotesNotText", answer_body({{"notes", json::array()}}),
                  "the answer's \"notes\" is not a text"}),
    [](const auto& info) { return info.param.name; });

// Install cases that must end in an error with the old program as it was.
class UpdaterRefusedInstallTest;
struct BadInstall {
  std::string name;
  std::function<void(UpdaterRefusedInstallTest&)>
      prepare;  // offers the update (after which check runs)
  std::string error_start;
  bool downloads = true;  // false: refused before the download starts
};

void PrintTo(const BadInstall& c, std::ostream* os) {
  *os << c.name;
}

class UpdaterRefusedInstallTest : public UpdaterTest,
                                  public ::testing::WithParamInterface<BadInstall> {
 public:
  using UpdaterTest::good_archive;
  using UpdaterTest::make_archive;
  using UpdaterTest::offer;
  using UpdaterTest::register_with;
  using UpdaterTest::signature_of;
  static std::string download_address(std::string_view path) { return server_->address(path); }
  const test_support::TestKey& key() const { return key_; }
};

TEST_P(UpdaterRefusedInstallTest, OldProgramStays) {
  GetParam().prepare(*this);
  auto found = call("check");
  ASSERT_TRUE(found) << error_of(found);
  ASSERT_NE(found->json, "null");
  const std::string error = error_of(call("download_and_install"));
  EXPECT_TRUE(error.starts_with(GetParam().error_start)) << error;
  if (!GetParam().downloads) {
    EXPECT_TRUE(events().empty());
  }
  expect_old_program_intact();
}

using T = UpdaterRefusedInstallTest;
using test_support::Spoil;

INSTANTIATE_TEST_SUITE_P(
    Installs, UpdaterRefusedInstallTest,
    ::testing::Values(
        BadInstall{"SignatureOfAnotherKeyId",
                   [](T& t) {
                     auto a = t.good_archive();
                     t.offer(a, t.signature_of(a, Spoil{.other_key_id = true}));
                   },
                   "Failed to verify the update: the signature was made with another key", false},
        BadInstall{"SignatureByAnotherKeyClaimingItsId",
                   [](T& t) {
                     auto a = t.good_archive();
                     test_support::TestKey other;
                     other.claim_key_id_of(t.key());
                     t.offer(a, other.sign(test_support::read_bytes(a)));
                   },
                   "Failed to verify the update: the signature does not match the file"},
        BadInstall{"SignatureOfOtherBytes",
                   [](T& t) {
                     auto a = t.good_archive();
                     t.offer(a, t.signature_of(t.make_archive({{"trelmora", "x", 0755}})));
                   },
                   "Failed to verify the update: the signature does not match the file"},
        BadInstall{"TrustedCommentChanged",
                   [](T& t) {
                     auto a = t.good_archive();
                     t.offer(a, t.signature_of(a, Spoil{.tamper_comment = true}));
                   },
                   "Failed to verify the update: the trusted comment is not signed by the key"},
        BadInstall{"UnhashedSignature",
                   [](T& t) {
                     auto a = t.good_archive();
                     t.offer(a, t.signature_of(a, Spoil{.algorithm = "Ed"}));
                   },
                   "Failed to verify the update: invalid signature: unhashed signatures", false},
        BadInstall{"SignatureNotMinisign",
                   [](T& t) { t.offer(t.good_archive(), "just some text"); },
                   "Failed to verify the update: invalid signature", false},
        BadInstall{"PlaceholderKey",
                   [](T& t) {
                     auto a = t.good_archive();
                     t.offer(a, t.signature_of(a));
                     // The key a development build is compiled with.
                     const auto config = json::parse(config::app_config_json());
                     t.register_with([&](updater::UpdaterSettings& s) {
                       s.pubkey_base64 = config["plugins"]["updater"]["pubkey"];
                     });
                   },
                   "Failed to verify the update: the signature was made with another key", false},
        BadInstall{"TruncatedDownload",
                   [](T& t) {
                     auto a = t.good_archive();
                     t.offer(a, t.signature_of(a),
                             {{"/download/update.tar.gz",
                               {{"body_file", a.string()}, {"cut_after", 20}}}});
                   },
                   "Failed to download the update: "},
        BadInstall{"OversizedDownload",
                   [](T& t) {
                     auto a = t.good_archive();
                     t.offer(a, t.signature_of(a));
                     t.register_with(
                         [](updater::UpdaterSettings& s) { s.max_download_bytes = 64; });
                   },
                   "Failed to download the update: the download is larger than 64 bytes"},
        BadInstall{"DownloadMissing",
                   [](T& t) {
                     auto a = t.good_archive();
                     t.offer(a, t.signature_of(a),
                             {{"/download/update.tar.gz", {{"status", 404}, {"body", "gone"}}}});
                   },
                   "Failed to download the update: the download answered status 404"},
        BadInstall{
            "DownloadUnreachable",
            [](T& t) {
              auto a = t.good_archive();
              t.offer(a, t.signature_of(a), {}, {{"url", "https://127.0.0.1:1/update.tar.gz"}});
            },
            "Failed to download the update: Couldn't connect to server"},
        BadInstall{"RedirectToPlainHttp",
                   [](T& t) {
                     auto a = t.good_archive();
                     t.offer(a, t.signature_of(a),
                             {{"/download/update.tar.gz",
                               {{"status", 302},
                                {"headers", {{"Location", "http://127.0.0.1:1/u.tar.gz"}}}}}});
                   },
                   "Failed to download the update: Unsupported protocol"},
        BadInstall{"RedirectLoop",
                   [](T& t) {
                     auto a = t.good_archive();
                     t.offer(
                         a, t.signature_of(a),
                         {{"/download/update.tar.gz",
                           {{"status", 302},
                            {"headers",
                             {{"Location", T::download_address("/download/update.tar.gz")}}}}}});
                   },
                   "Failed to download the update: Number of redirects hit maximum amount"},
        BadInstall{"ArchiveWithoutProgram",
                   [](T& t) {
                     auto a = t.make_archive({{"readme.txt", "hello"}});
                     t.offer(a, t.signature_of(a));
                   },
                   "Failed to install the update: the update archive holds no program"},
        BadInstall{"ArchiveWithoutManifest",
                   [](T& t) {
                     auto a = t.make_archive({{"trelmora", kNewProgram, 0755}});
                     t.offer(a, t.signature_of(a));
                   },
                   "Failed to install the update: the update archive holds no manifest.txt"},
        // Entries that the archive's own manifest does not list would make the next update
        // refuse the folder: refused as the update's fault, the folder untouched.
        BadInstall{"ArchiveWithAnEmptyFolderItsManifestDoesNotList",
                   [](T& t) {
                     auto a = t.make_archive({{"trelmora", kNewProgram, 0755},
                                              {"lib", "", 0755, ArchiveEntry::Kind::Folder},
                                              {"plugins/new.zip", "new package"},
                                              {"manifest.txt", kNewManifest}});
                     t.offer(a, t.signature_of(a));
                   },
                   "Failed to install the update: the update is faulty: it holds lib, which its "
                   "manifest.txt does not list, so the next update would refuse Trelmora's "
                   "folder. The fault is the update's, not your folder's: nothing was changed"},
        BadInstall{"ArchiveWithFilesItsManifestDoesNotList",
                   [](T& t) {
                     auto a = t.make_archive({{"trelmora", kNewProgram, 0755},
                                              {"docs/a.txt", "a"},
                                              {"docs/b.txt", "b"},
                                              {"plugins/extra.zip", "extra"},
                                              {"plugins/new.zip", "new package"},
                                              {"manifest.txt", kNewManifest}});
                     t.offer(a, t.signature_of(a));
                   },
                   "Failed to install the update: the update is faulty: it holds docs, "
                   "plugins/extra.zip, which its manifest.txt does not list"},
        BadInstall{
            "ArchiveLeavingItsFolder",
            [](T& t) {
              auto a = t.make_archive({{"trelmora", kNewProgram, 0755}, {"../escaped", "x"}});
              t.offer(a, t.signature_of(a));
            },
            "Failed to install the update: the update archive holds a path that leaves"},
        BadInstall{"ArchiveWithAbsolutePath",
                   [](T& t) {
                     auto a = t.make_archive({{"/tmp/trelmora-absolute", "x"}});
                     t.offer(a, t.signature_of(a));
                   },
                   "Failed to install the update: the update archive holds an absolute path"},
        BadInstall{"ArchiveWritingThroughSymlink",
                   [](T& t) {
                     auto a = t.make_archive({{"trelmora", kNewProgram, 0755},
                                              {"link", "/tmp", 0777, ArchiveEntry::Kind::Symlink},
                                              {"link/trelmora-through-link", "x"}});
                     t.offer(a, t.signature_of(a));
                   },
                   "Failed to install the update: the update archive cannot be unpacked"},
        BadInstall{"ArchiveWithFifo",
                   [](T& t) {
                     auto a = t.make_archive({{"trelmora", kNewProgram, 0755},
                                              {"pipe", "", 0644, ArchiveEntry::Kind::Fifo}});
                     t.offer(a, t.signature_of(a));
                   },
                   "Failed to install the update: the update archive holds an entry that is not"},
        BadInstall{"NotAnArchive",
                   [](T& t) {
                     auto a = t.make_archive({});
                     test_support::write_file(a, "signed, but not an archive");
                     t.offer(a, t.signature_of(a));
                   },
                   "Failed to install the update: the update archive cannot be unpacked"}),
    [](const auto& info) { return info.param.name; });

std::string random_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  randombytes_buf(bytes.data(), size);
  return bytes;
}

TEST_F(UpdaterTest, DiskFillingDuringDownloadOrUnpackingIsRefused) {
  // A file-size limit stands in for a full disk: writes past it fail with EFBIG.
  ::signal(SIGXFSZ, SIG_IGN);
  struct Case {
    std::string content;  // random bytes fill the download, repeated ones only the unpacked file
    std::string error_start;
  };
  for (const auto& [content, error_start] :
       {Case{random_bytes(300000), "Failed to download the update: File too large"},
        Case{std::string(300000, '#'),
             "Failed to install the update: the update archive cannot "
             "be unpacked"}}) {
    const auto archive = make_archive({{"trelmora", kNewProgram + content, 0755}});
    offer(archive, signature_of(archive));
    ASSERT_TRUE(call("check"));
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    limited.rlim_cur = 65536;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    const std::string error = error_of(call("download_and_install"));
    ::setrlimit(RLIMIT_FSIZE, &previous);
    EXPECT_TRUE(error.starts_with(error_start)) << error;
    expect_old_program_intact();
  }
}

TEST_F(UpdaterTest, SecondInstallWhileOneRunsStartsNothing) {
  const auto archive = make_archive({{"trelmora", kNewProgram + random_bytes(400000), 0755},
                                     {"manifest.txt", "manifest.txt\ntrelmora\n"}});
  offer(archive, signature_of(archive),
        {{"/download/update.tar.gz", {{"body_file", archive.string()}, {"chunk_delay", 0.05}}}});
  ASSERT_TRUE(call("check"));
  auto first = std::async(std::launch::async, [this] { return call("download_and_install"); });
  // Wait until the first download has started.
  for (int i = 0; i < 200 && events().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(error_of(call("download_and_install")), "An update is being installed already");
  auto done = first.get();
  ASSERT_TRUE(done) << error_of(done);
  EXPECT_TRUE(run_program(program_dir_ / "trelmora").starts_with("new program"));
}

// Every entry below `folder`: its relative path, with a file's bytes or a link's target.
std::map<std::string, std::string> folder_state(const fs::path& folder) {
  std::map<std::string, std::string> state;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).generic_string();
    if (entry.is_symlink())
      state[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      state[name + "/"] = "";
    else
      state[name] = test_support::read_bytes(entry.path());
  }
  return state;
}

// A program folder that holds more than its manifest lists, or no manifest: the update says so
// before anything is downloaded, and nothing changes.
struct ForeignFolder {
  std::string name;
  std::function<void(const fs::path& folder)> prepare;
  std::string reason;  // what follows "Failed to install the update: Trelmora's folder <path>"
};

void PrintTo(const ForeignFolder& c, std::ostream* os) {
  *os << c.name;
}

class UpdaterForeignFolderTest : public UpdaterTest,
                                 public ::testing::WithParamInterface<ForeignFolder> {};

TEST_P(UpdaterForeignFolderTest, IsRefusedAndLeftAsItWas) {
  GetParam().prepare(program_dir_);
  const auto before = folder_state(program_dir_);
  const auto archive = good_archive();
  offer(archive, signature_of(archive));
  ASSERT_TRUE(call("check"));
  EXPECT_EQ(error_of(call("download_and_install")),
            "Failed to install the update: Trelmora's folder " + program_dir_.string() +
                GetParam().reason);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(folder_state(program_dir_), before);
  expect_nothing_beside_program();
}

const std::string kTheyWouldGo =
    ". An update replaces the whole folder, so it would delete them. Move them out of that "
    "folder, or install Trelmora into a folder of its own, then install the update again.";

INSTANTIATE_TEST_SUITE_P(
    Folders, UpdaterForeignFolderTest,
    ::testing::Values(
        ForeignFolder{"FileOfTheUser",
                      [](const fs::path& f) { test_support::write_file(f / "notes.txt", "mine"); },
                      " also holds files that are not Trelmora's: notes.txt" + kTheyWouldGo},
        ForeignFolder{
            "FileBesideThePackages",
            [](const fs::path& f) { test_support::write_file(f / "plugins" / "mine.zip", "mine"); },
            " also holds files that are not Trelmora's: plugins/mine.zip" + kTheyWouldGo},
        ForeignFolder{"FolderOfTheUser",
                      [](const fs::path& f) {
                        test_support::write_file(f / "photos" / "a.jpg", "a");
                        test_support::write_file(f / "photos" / "b.jpg", "b");
                      },
                      " also holds files that are not Trelmora's: photos" + kTheyWouldGo},
        ForeignFolder{"EmptyFolder", [](const fs::path& f) { fs::create_directory(f / "empty"); },
                      " also holds files that are not Trelmora's: empty" + kTheyWouldGo},
        ForeignFolder{"LinkOfTheUser",
                      [](const fs::path& f) { fs::create_directory_symlink("/tmp", f / "tmp"); },
                      " also holds files that are not Trelmora's: tmp" + kTheyWouldGo},
        ForeignFolder{
            "ManyFiles",
            [](const fs::path& f) {
              for (const char* n : {"e", "a", "d", "c", "b"}) {
                test_support::write_file(f / n, n);
              }
            },
            " also holds files that are not Trelmora's: a, b, c and 2 more" + kTheyWouldGo},
        ForeignFolder{"NoManifest", [](const fs::path& f) { fs::remove(f / "manifest.txt"); },
                      " has no manifest.txt listing its files, so an update cannot tell them "
                      "from files that are not Trelmora's, which it would delete. Install "
                      "Trelmora into a folder of its own (with \"make install\" or from a "
                      "release archive), or update it by hand."}),
    [](const auto& info) { return info.param.name; });

TEST(ProgramFolder, RemovingTheListedFilesLeavesEverythingElse) {
  test_support::TempHome home;
  const fs::path folder = home.root() / "Trelmora";
  test_support::write_file(folder / "manifest.txt", "manifest.txt\nplugins/a.zip\ntrelmora\n");
  test_support::write_file(folder / "trelmora", "program");
  test_support::write_file(folder / "plugins" / "a.zip", "package");
  test_support::write_file(home.root() / "elsewhere" / "kept.txt", "kept");
  fs::create_directory_symlink(home.root() / "elsewhere", folder / "plugins" / "link");
  test_support::write_file(folder / "late" / "mine.txt", "mine");

  EXPECT_FALSE(updater::remove_listed_files(folder));
  EXPECT_EQ(folder_state(folder),
            (std::map<std::string, std::string>{
                {"late/", ""},
                {"late/mine.txt", "mine"},
                {"plugins/", ""},
                {"plugins/link", "-> " + (home.root() / "elsewhere").string()}}));
  EXPECT_EQ(test_support::read_bytes(home.root() / "elsewhere" / "kept.txt"), "kept");

  fs::remove_all(folder / "late");
  fs::remove(folder / "plugins" / "link");
  EXPECT_TRUE(updater::remove_listed_files(folder));
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(UpdaterTest, ProgramFolderThatCannotBeReplacedStays) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write into any folder";
  const auto archive = good_archive();
  offer(archive, signature_of(archive));
  ASSERT_TRUE(call("check"));
  fs::permissions(home_.root(), fs::perms::owner_write, fs::perm_options::remove);
  const std::string error = error_of(call("download_and_install"));
  fs::permissions(home_.root(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(error, "Failed to install the update: the folder " + home_.root().string() +
                       " cannot be written (Permission denied (os error 13)), and an update is "
                       "unpacked beside Trelmora's folder and swapped in for it. Install the "
                       "update as a user who may write there, or install Trelmora into a folder "
                       "that you can write (\"make install\" puts it under ~/.local).");
  expect_old_program_intact();
}

TEST_F(UpdaterTest, UnknownProgramFolderInstallsNothing) {
  const auto archive = good_archive();
  offer(archive, signature_of(archive));
  register_with([](updater::UpdaterSettings& s) { s.program_dir = ""; });
  ASSERT_TRUE(call("check"));
  EXPECT_EQ(error_of(call("download_and_install")),
            "Failed to install the update: the program's folder is not known");
  expect_old_program_intact();
}

TEST(ExchangeFolders, SwapsTwoFoldersOrLeavesBoth) {
  test_support::TempHome home;
  const auto current = home.root() / "app", replacement = home.root() / "new";
  test_support::write_file(current / "file", "old");
  test_support::write_file(replacement / "file", "new");
  auto old = platform::exchange_folders(current, replacement);
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ(test_support::read_bytes(current / "file"), "new");
  EXPECT_EQ(test_support::read_bytes(*old / "file"), "old");

  auto missing = platform::exchange_folders(current, home.root() / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(test_support::read_bytes(current / "file"), "new");
}

TEST(UpdaterSettings, ComeFromTheCompiledConfigurationAndTheProgram) {
  services::Environment env;
  env.version = "2.7.3";
  env.plugin_config = {{"updater",
                        {{"endpoints",
                          {"https://updates.example.invalid/update/{{target}}/"
                           "{{current_version}}"}},
                         {"pubkey", "a2V5"}}}};
  env.resource_dir = [] { return fs::path("/opt/Trelmora"); };
  env.argv = {"/opt/Trelmora/trelmora", "--flag"};
  const auto s = updater::settings_from(env);
  EXPECT_EQ(updater::endpoint_address(s.endpoint, s.target, s.current_version),
            "https://updates.example.invalid/update/" + updater::update_target() + "/2.7.3");
  EXPECT_EQ(s.pubkey_base64, "a2V5");
  EXPECT_EQ(s.program_dir, "/opt/Trelmora");
  EXPECT_EQ(s.executable_name, "trelmora");
}

}  // namespace
}  // namespace trelmora
