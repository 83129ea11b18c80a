// Verifying and installing a 50 MiB update: the time from the end of the download (the
// "Finished" event) to the answer of download_and_install, which covers the signature check, the
// unpacking beside the program folder, the swap and the removal of the old folder. The download
// itself comes from a local HTTPS server and is timed apart.
//
//   bench_update_install [--size-mib N] [--rounds N]
#include <sodium.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "framework/services/updater/updater.hpp"
#include "updater/archives.hpp"
#include "updater/signing.hpp"
#include "updater/test_server.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace trelmora;

namespace {

class InlineMainThread : public seam::MainThread {
 public:
  void post(std::function<void()> work) override { work(); }
};

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  int size_mib = 50;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--size-mib") == 0) size_mib = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  if (sodium_init() < 0) return 1;
  std::string pattern = (fs::temp_directory_path() / "trelmora-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  const fs::path program = root / "Trelmora";
  fs::create_directories(program);
  std::FILE* exe = std::fopen((program / "trelmora").c_str(), "w");
  std::fputs("#!/bin/sh\necho old\n", exe);
  std::fclose(exe);
  fs::permissions(program / "trelmora", fs::perms::owner_all);
  std::FILE* manifest = std::fopen((program / "manifest.txt").c_str(), "w");
  std::fputs("manifest.txt\ntrelmora\n", manifest);
  std::fclose(manifest);

  // Random bytes do not compress: the archive is as large as the update.
  std::string data(static_cast<std::size_t>(size_mib) << 20, '\0');
  randombytes_buf(data.data(), data.size());
  const fs::path archive = root / "update.tar.gz";
  // Made as a release is (cmake/dist.cmake): the files that manifest.txt lists and nothing else,
  // so that every round updates the folder that the round before left.
  test_support::write_archive(archive, {{"app/data.bin", data},
                                        {"manifest.txt", "app/data.bin\nmanifest.txt\ntrelmora\n"},
                                        {"trelmora", "#!/bin/sh\necho new\n", 0755}});
  data.clear();
  data.shrink_to_fit();
  test_support::TestKey key;
  std::string signature;
  {
    std::FILE* in = std::fopen(archive.c_str(), "rb");
    std::string bytes(fs::file_size(archive), '\0');
    if (std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) return 1;
    std::fclose(in);
    signature = key.sign(bytes);
  }

  test_support::UpdateServer server(root / "routes.json");
  nlohmann::json answer = {{"version", "2.8.0"},
                           {"url", server.address("/update.tar.gz")},
                           {"signature", test_support::base64(signature)}};
  server.set_routes({{"/update/linux-x86_64/2.7.3", {{"body", answer.dump()}}},
                     {"/update.tar.gz", {{"body_file", archive.string()}}}});

  InlineMainThread main_thread;
  Clock::time_point started, finished;
  services::Environment env;
  env.main_thread = &main_thread;
  env.emit = [&](std::string_view, const nlohmann::json& event) {
    if (event["event"] == "Started") started = Clock::now();
    if (event["event"] == "Finished") finished = Clock::now();
  };
  updater::UpdaterSettings settings;
  settings.endpoint = server.address("/update/{{target}}/{{current_version}}");
  settings.pubkey_base64 = key.public_key_setting();
  settings.current_version = "2.7.3";
  settings.target = "linux-x86_64";
  settings.program_dir = program;
  settings.executable_name = "trelmora";
  operations::Registry registry;
  services::register_updater_with(registry, env, settings);
  auto call = [&](const char* op) {
    std::promise<operations::Response> promise;
    operations::Call request;
    request.key = operations::operation_key("updater", op);
    registry.find(request.key)->handler(std::move(request), [&](operations::Response r) {
      promise.set_value(r);
    });
    return promise.get_future().get();
  };

  std::printf("update of %d MiB (archive %.1f MiB), %d rounds\n", size_mib,
              fs::file_size(archive) / 1048576.0, rounds);
  std::vector<double> downloads, installs;
  for (int round = 0; round < rounds; ++round) {
    if (auto found = call("check"); !found || found->json == "null") {
      std::fprintf(stderr, "check failed\n");
      return 1;
    }
    auto done = call("download_and_install");
    const auto answered = Clock::now();
    if (!done) {
      std::fprintf(stderr, "%s\n", done.error().c_str());
      return 1;
    }
    downloads.push_back(ms(finished - started));
    installs.push_back(ms(answered - finished));
    std::printf("round %d: download %.0f ms, verify and install %.0f ms\n", round + 1,
                downloads.back(), installs.back());
  }
  std::sort(installs.begin(), installs.end());
  std::sort(downloads.begin(), downloads.end());
  std::printf("median: download %.0f ms, verify and install %.0f ms (target < 1000 ms)\n",
              downloads[downloads.size() / 2], installs[installs.size() / 2]);
  fs::remove_all(root);
  return 0;
}
