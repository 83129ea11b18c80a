// The file-system service through admission and the registry, as the bridge drives it: a 10 MiB
// file written and read back, and 1,000 small `exists` calls.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "common/temp_home.hpp"
#include "config/compiled_config.hpp"
#include "framework/access/admission.hpp"
#include "framework/operations/registry.hpp"
#include "framework/services/environment.hpp"
#include "framework/services/fs/fs.hpp"

namespace {

using namespace trelmora;

// Times whole-file writes and reads and small existence checks through in-process calls, so
// admission and lookup are part of each measured request. Each benchmark builds one Fixture before
// its timed loop; the constructor registers the file-system operations with an environment that
// uses the grants compiled into the program. After that, call takes a key and JSON arguments
// through to a handler and gives back its answer or the first error. The environment holds the
// address of the fixture's own grants, so a Fixture must stay where it was built.
struct Fixture {
  test_support::TempHome home;
  access::AccessGrants grants =
      *access::grants_from_json(nlohmann::json::parse(config::access_grant_json()));
  operations::Registry registry;
  services::Environment env;

  Fixture() {
    env.identifier = "com.quillmere.Trelmora";
    env.grants = &grants;
    env.folders = access::platform_folder_resolver(env.identifier);
    services::register_fs(registry, env);
  }

  // One call as the bridge makes it: admission, lookup, handler, answer.
  operations::Response call(std::string_view key, nlohmann::json args,
                            operations::Bytes body = {}) {
    // Admission comes before the lookup, so a refused key reports the admission error whether or
    // not it is registered.
    auto admission =
        access::admit(grants, access::Call{key, "main", "main", access::Origin::local_page()});
    if (!admission) return std::unexpected(admission.error());
    auto operation = registry.lookup(key);
    if (!operation) return std::unexpected(operation.error());
    // This text remains if the handler returns without responding. The callback writes to this
    // local by reference, so a handler has to answer before it returns.
    operations::Response answer = std::unexpected("no answer");
    (*operation)
        ->handler(operations::Call{std::string(key), std::move(args), std::move(body), *admission,
                                   "main"},
                  [&](operations::Response r) { answer = std::move(r); });
    return answer;
  }
};

void BM_WriteThenRead10MiB(benchmark::State& state) {
  Fixture f;
  const std::string path = (f.home.root() / "home/package.zip").string();
  const operations::Bytes bytes(10 * 1024 * 1024, 0x5a);
  for (auto _ : state) {
    // The body parameter is taken by value, so the copy of bytes made for each round counts in the
    // measured time.
    auto written = f.call("plugin:fs|write_file", {{"path", path}}, bytes);
    auto read = f.call("plugin:fs|read_file", {{"path", path}});
    if (!written || !read || read->bytes.size() != bytes.size()) {
      state.SkipWithError("round trip failed");
      break;
    }
    benchmark::DoNotOptimize(read->bytes.data());
  }
  // Each round moves the data twice, once out and once back: 2 * 10,485,760 = 20,971,520 bytes.
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_WriteThenRead10MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Read10MiB(benchmark::State& state) {
  Fixture f;
  const std::string path = (f.home.root() / "home/package.zip").string();
  test_support::write_file(path, std::string(10 * 1024 * 1024, 'x'));
  for (auto _ : state) {
    auto read = f.call("plugin:fs|read_file", {{"path", path}});
    benchmark::DoNotOptimize(read->bytes.data());
  }
}
BENCHMARK(BM_Read10MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Exists1000(benchmark::State& state) {
  Fixture f;
  const std::string present = (f.home.root() / "home/present.txt").string();
  test_support::write_file(present, "x");
  const std::string absent = (f.home.root() / "home/absent.txt").string();
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      // Odd i asks for the present file and even i for the absent one, 500 calls each per round.
      auto answer = f.call("plugin:fs|exists", {{"path", i % 2 ? present : absent}});
      benchmark::DoNotOptimize(answer);
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Exists1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
