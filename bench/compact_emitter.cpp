// The whole compact model source of a generated 2,000-block project for the desktop
// target (the code-generation context, then emit_generated_code), against loading the
// same project from its file text (codegen_project.h). Flattening and building the
// simulation happen before timing.
#include "codegen_project.h"
#include "ratio.h"

namespace {

using namespace qv;
using namespace qv::bench::codegen_project;

void BM_CompactEmitter(benchmark::State& state) { time_compact_model_code(state, fixture(), true); }
BENCHMARK(BM_CompactEmitter)->Unit(benchmark::kMillisecond)->MinTime(2);

BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond)->MinTime(2);

QV_RATIO("BM_CompactEmitter/min_time:2.000", "BM_LoadProject/min_time:2.000", 2.0);

}  // namespace

QV_BENCH_MAIN()
