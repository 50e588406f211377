// The exported desktop simulation program against the engine it was generated from:
// a chain of about 2,000 catalogue blocks with two labelled scopes, run for 20,000 RK4
// steps. The program is built once with `rustc -O` and timed as a whole process; its
// CSV rows are formatted into a buffer that is dropped, never written, so that its
// time is the model's and not the terminal's. The engine times Simulation::step over
// the same number of steps, and the whole Simulate run of the chain (run_simulation:
// the probes recording, the divergence check after every step) the same steps from
// empty traces. All sides take the fastest of their warm runs. The ratios printed are
// engine time / program time and run time / program time.
//
// The chain: a Constant, then 400 groups of five blocks
//   Gain ×2 → Adder → FirstOrderLowPass (τ 0.05) → Integrator → Gain ×−2
// where the Adder's second input is the group's last Gain, and each group feeds the
// next from its Integrator; the scopes sample the middle and last Integrators.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "../tests/support/run_program.h"
#include "base/platform.h"
#include "codegen/desktop_harness.h"
#include "model/block_registry.h"
#include "ratio.h"
#include "simulation/simulation_run.h"

namespace {

using namespace qv;

constexpr int kGroups = 400;
constexpr float kDt = 0.001f;
constexpr float kDuration = 20.0f;

const BlockRegistry& catalogue() {
  static const BlockRegistry r = load_block_registry();
  return r;
}

class ChainBuilder {
 public:
  std::uint64_t add(std::string_view type, ParameterMap changes,
                    const std::vector<std::pair<std::string, std::uint64_t>>& inputs) {
    const std::uint64_t id = flat.sheet.blocks.size() + 1;
    Block block = Block::new_block(ObjectId{id}, catalogue().block_types, *catalogue().find_block_type(type), 0, 0);
    for (auto& [name, value] : changes) block.parameter_values.insert_or_assign(name, std::move(value));
    for (const auto& [name, from] : inputs) block.input_sources[name] = SignalSource::driven("out", ObjectId{from});
    block.execution_order = flat.sheet.blocks.size();
    flat.sheet.blocks.push_back(std::move(block));
    return id;
  }
  FlattenedProject flat;
};

FlattenedProject chain() {
  ChainBuilder b;
  const auto f = [](float v) { return ParameterValue::float_value(v); };
  std::uint64_t previous = b.add("Constant", {{"value", f(1.0f)}}, {});
  for (int g = 0; g < kGroups; ++g) {
    const std::uint64_t a = b.add("Gain", {{"gain", f(2.0f)}}, {{"in", previous}});
    const std::uint64_t sum = b.add("Adder", {}, {{"a", a}, {"b", a + 4}});
    const std::uint64_t lag = b.add("FirstOrderLowPass", {{"time_constant", f(0.05f)}}, {{"in", sum}});
    previous = b.add("Integrator", {}, {{"in", lag}});
    b.add("Gain", {{"gain", f(-2.0f)}}, {{"in", previous}});
    if (g == kGroups / 2 || g == kGroups - 1)
      b.add("Scope", {{"label", ParameterValue::string_value("x" + std::to_string(g))}}, {{"in", previous}});
  }
  return std::move(b.flat);
}

ExportSettings settings() {
  ExportSettings s;
  s.timestep = kDt;
  s.duration = kDuration;
  s.method = IntegrationMethod::RK4;
  return s;
}

// The steps the program runs: (duration / dt) in f32, truncated.
std::size_t program_steps() { return static_cast<std::size_t>(kDuration / kDt); }

// Put before the program: print! and println! format their row into a buffer that the
// next row overwrites (black_box keeps the formatting from being optimised away).
constexpr const char* kRowsToBuffer =
    R"(macro_rules! print { ($($a:tt)*) => { $crate::bench_rows::put(format_args!($($a)*), false) }; }
macro_rules! println { ($($a:tt)*) => { $crate::bench_rows::put(format_args!($($a)*), true) }; }
mod bench_rows {
    use std::fmt::Write;
    thread_local! { static ROW: std::cell::RefCell<String> = std::cell::RefCell::new(String::new()); }
    pub fn put(args: std::fmt::Arguments, line: bool) {
        ROW.with(|r| {
            let mut row = r.borrow_mut();
            row.clear();
            let _ = row.write_fmt(args);
            if line { row.push('\n'); }
            std::hint::black_box(&*row);
        });
    }
}
)";

struct Program {
  std::filesystem::path folder, binary;
  bool built = false;
  std::string why;
};

const Program& program() {
  static const Program p = [] {
    Program made;
    const auto rustc = test::find_on_path("rustc");
    const auto temp = platform::private_temp_folder();
    if (!rustc || !temp) {
      made.why = "rustc or a private temporary folder is missing";
      return made;
    }
    std::string pattern = (*temp / "desktop-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      made.why = "no scratch folder";
      return made;
    }
    made.folder = pattern;
    const Result<std::string> text = desktop_program(chain(), catalogue(), settings(), std::nullopt);
    if (!text) {
      made.why = text.error();
      return made;
    }
    std::ofstream(made.folder / "desktop_export.rs") << kRowsToBuffer << *text;
    made.binary = made.folder / "desktop_export";
    const int rc = test::run_program({rustc->string(), "--edition", "2021", "-O", "-o", made.binary.string(),
                                      (made.folder / "desktop_export.rs").string()},
                                     made.folder / "rustc.out", made.folder / "rustc.err");
    made.built = rc == 0;
    if (!made.built) made.why = test::read_text(made.folder / "rustc.err");
    return made;
  }();
  return p;
}

void BM_DesktopProgram(benchmark::State& state) {
  const Program& p = program();
  if (!p.built) {
    state.SkipWithError(("the program was not built: " + p.why).c_str());
    return;
  }
  for (auto _ : state)
    if (test::run_program({p.binary.string()}, "/dev/null", "/dev/null") != 0) state.SkipWithError("the program failed");
}
// The work is in the child process: real time.
BENCHMARK(BM_DesktopProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(bench::warm_runs);

// The engine's simulation of the chain, probes as Simulate places them.
Result<Simulation> chain_simulation() {
  const FlattenedProject flat = chain();
  return build_flat_simulation(flat.sheet, catalogue(), IntegrationMethod::RK4,
                               scope_probe_filter(flat.sheet, catalogue()), kDt, kDuration);
}

void BM_SimulationSteps(benchmark::State& state) {
  Result<Simulation> sim = chain_simulation();
  if (!sim) {
    state.SkipWithError(sim.error().c_str());
    return;
  }
  const std::size_t steps = program_steps();
  for (auto _ : state) {
    for (auto& [id, series] : sim->traces) series.clear();
    sim->initialize();
    for (std::size_t s = 0; s < steps; ++s) sim->step();
    benchmark::DoNotOptimize(sim->areas.state_float.data());
  }
  state.counters["blocks"] = static_cast<double>(sim->blocks.size());
}
BENCHMARK(BM_SimulationSteps)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(bench::warm_runs);

void BM_SimulateRun(benchmark::State& state) {
  Result<Simulation> sim = chain_simulation();
  if (!sim) {
    state.SkipWithError(sim.error().c_str());
    return;
  }
  const std::size_t steps = program_steps();
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& [id, series] : sim->traces) series.clear();
    state.ResumeTiming();
    const RunResult run = run_simulation(*sim, steps, std::nullopt);
    if (run.divergence || sim->step_count != steps) state.SkipWithError("the run stopped early");
    benchmark::DoNotOptimize(sim->traces);
  }
}
BENCHMARK(BM_SimulateRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(bench::warm_runs);

QV_RATIO(bench::warm("BM_SimulationSteps"), bench::warm("BM_DesktopProgram"), 2.0);
QV_RATIO(bench::warm("BM_SimulateRun"), bench::warm("BM_DesktopProgram"), 2.5);

}  // namespace

int main(int argc, char** argv) {
  const int rc = qv::bench::run_with_ratios(argc, argv);
  if (!program().folder.empty()) std::filesystem::remove_all(program().folder);
  return rc;
}
