// The code-generation context of a generated 2,000-block simulation (its register and
// bus plan, the checks of its names) together with the name table of every block,
// against loading the same project from its file text (codegen_project.h).
#include "codegen/context.h"
#include "codegen_project.h"
#include "ratio.h"

namespace {

using namespace qv;
using namespace qv::bench::codegen_project;

void BM_ContextAndNameTable(benchmark::State& state) {
  const Fixture& f = fixture();
  std::size_t names = 0;
  for (auto _ : state) {
    Result<CodegenContext> context = CodegenContext::create(f.simulation, false, false);
    if (!context) {
      state.SkipWithError(context.error().c_str());
      break;
    }
    context->block_origins = &f.flat.block_origins;
    names = context->name_table().entries.size();
    benchmark::DoNotOptimize(names);
  }
  state.counters["blocks"] = static_cast<double>(names);
}
BENCHMARK(BM_ContextAndNameTable)->Unit(benchmark::kMillisecond)->MinTime(2);

BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond)->MinTime(2);

QV_RATIO("BM_ContextAndNameTable/min_time:2.000", "BM_LoadProject/min_time:2.000", 0.5);

}  // namespace

QV_BENCH_MAIN()
