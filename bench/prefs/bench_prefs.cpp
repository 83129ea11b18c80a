// The strict typed reader against nlohmann's generic parse of the same text, and a whole load of
// prefs.json (from a temporary roaming folder).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "prefs/prefs.hpp"

namespace {

using namespace trelmora::prefs;

// 0: the default file; 1: the same with 40 hidden buttons.
std::string file_text(int variant) {
  // Variant 1 adds the names "AEFT-ILST-button-0" to "AEFT-ILST-button-39" to the default
  // preferences, so the text grows by one long array.
  Prefs p = default_prefs();
  if (variant == 1) {
    for (int i = 0; i < 40; ++i) p.buttonHide.push_back("AEFT-ILST-button-" + std::to_string(i));
  }
  std::string out;
  prefs_to_file_json(p, out);
  return out;
}

void BM_prefs_from_str(benchmark::State& state) {
  // The text is made once, outside the timed loop. BM_nlohmann_parse builds its own from the same
  // argument, so the rates of the two compare for equal arguments.
  const std::string text = file_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto prefs = prefs_from_str(text);
    benchmark::DoNotOptimize(prefs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_prefs_from_str)->Arg(0)->Arg(1);

void BM_nlohmann_parse(benchmark::State& state) {
  const std::string text = file_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_nlohmann_parse)->Arg(0)->Arg(1);

void BM_load_prefs(benchmark::State& state) {
  // After this error the loop below runs no iteration, and the benchmark is reported as failed.
  if (!write_prefs_file(default_prefs())) state.SkipWithError("cannot write prefs.json");
  for (auto _ : state) {
    auto prefs = load_prefs();
    if (!prefs) state.SkipWithError(prefs.error().c_str());
    benchmark::DoNotOptimize(prefs);
  }
}
BENCHMARK(BM_load_prefs);

}  // namespace

int main(int argc, char** argv) {
  // A writable array, because mkdtemp puts the folder's real name in place of the X's.
  char tmpl[] = "/tmp/trelmora-bench-prefs-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  // Set before the benchmarks run, since BM_load_prefs writes prefs.json and is meant to do so in
  // this folder.
  setenv("XDG_CONFIG_HOME", tmpl, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(tmpl);
  return 0;
}
