// The five phase functions and the step of the generated model over the 2,000-block simulation of codegen_project.h,
// against loading the same project from its file text.
#include "codegen/context.h"
#include "codegen/phase_functions.h"
#include "codegen/step.h"
#include "codegen_project.h"
#include "ratio.h"

namespace {

using namespace qv;
using namespace qv::bench::codegen_project;

void BM_PhaseFunctions(benchmark::State& state) {
  const Fixture& f = fixture();
  Result<CodegenContext> context = CodegenContext::create(f.simulation, false, false);
  if (!context) {
    state.SkipWithError(context.error().c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    emit_initialization(*context, text);
    emit_pre_step(*context, text);
    emit_evaluate_derivatives(*context, text);
    emit_update_output(*context, text);
    emit_post_step(*context, text);
    emit_step(*context, IntegrationMethod::RK4, text);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PhaseFunctions)->Unit(benchmark::kMillisecond)->MinTime(2);

BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond)->MinTime(2);

QV_RATIO("BM_PhaseFunctions/min_time:2.000", "BM_LoadProject/min_time:2.000", 1.5);

}  // namespace

QV_BENCH_MAIN()
