// Serving the embedded page: lookup and decompression of every entry of the compiled-in table.
// Target: all of the page's files in under 10 ms in total.
#include <benchmark/benchmark.h>

#include "framework/assets/asset_table.hpp"
#include "framework/assets/embedded_page.hpp"

namespace {

using trelmora::assets::AssetTable;
using trelmora::assets::embedded_page_assets;

void ServeEveryEntry(benchmark::State& state) {
  AssetTable table(embedded_page_assets());
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const auto& entry : table.entries()) {
      auto served = table.serve(entry.key);
      bytes += served ? served->bytes.size() : 0;
      benchmark::DoNotOptimize(served);
    }
  }
  state.counters["entries"] = static_cast<double>(table.entries().size());
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(ServeEveryEntry)->Unit(benchmark::kMillisecond);

void ServeClientRoute(benchmark::State& state) {
  AssetTable table(embedded_page_assets());
  for (auto _ : state) benchmark::DoNotOptimize(table.serve("/updates/notes"));
}
BENCHMARK(ServeClientRoute)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
