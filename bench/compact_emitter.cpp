// The whole compact model source of a generated 2,000-block project for the desktop
// target (the code-generation context, then emit_generated_code), against loading the
// same project from its file text (codegen_project.h). Flattening and building the
// simulation happen before timing.
#include "codegen/compact_emitter.h"
#include "codegen/context.h"
#include "codegen_project.h"
#include "ratio.h"

namespace {

using namespace qv;
using namespace qv::bench::codegen_project;

void BM_CompactEmitter(benchmark::State& state) {
  const Fixture& f = fixture();
  std::size_t bytes = 0;
  for (auto _ : state) {
    Result<CodegenContext> context = CodegenContext::create(f.simulation, false, true);
    if (!context) {
      state.SkipWithError(context.error().c_str());
      break;
    }
    context->block_origins = &f.flat.block_origins;
    Result<std::string> text = emit_generated_code(*context, false, IntegrationMethod::RK4);
    if (!text) {
      state.SkipWithError(text.error().c_str());
      break;
    }
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CompactEmitter)->Unit(benchmark::kMillisecond)->MinTime(2);

BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond)->MinTime(2);

QV_RATIO("BM_CompactEmitter/min_time:2.000", "BM_LoadProject/min_time:2.000", 2.0);

}  // namespace

QV_BENCH_MAIN()
