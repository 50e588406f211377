// A new hardware registry from the compiled-in definition files (catalogue, 7 families,
// 24 packages) against nlohmann::json's bare parse of the same 32 texts.
#include <nlohmann/json.hpp>

#include "base/embedded_store.h"
#include "hardware/hardware_registry.h"
#include "ratio.h"

namespace {

void BM_NlohmannParse(benchmark::State& state) {
  const qv::EmbeddedStore store = qv::embedded_store_hardware();
  for (auto _ : state) {
    for (std::size_t i = 0; i < store.size(); ++i) {
      auto v = nlohmann::json::parse(qv::as_text(store.bytes_at(i)));
      benchmark::DoNotOptimize(v);
    }
  }
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_NewRegistry(benchmark::State& state) {
  for (auto _ : state) {
    qv::HardwareRegistry registry = qv::HardwareRegistry::from_embedded();
    if (registry.definitions.size() != 24) state.SkipWithError("a definition is missing");
    benchmark::DoNotOptimize(registry);
  }
}
BENCHMARK(BM_NewRegistry)->Unit(benchmark::kMillisecond);

QV_RATIO("BM_NewRegistry", "BM_NlohmannParse", 2.5);

}  // namespace

QV_BENCH_MAIN()
