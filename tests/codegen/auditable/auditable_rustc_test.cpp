// The audit-friendly desktop program built with the host's rustc: its tick() returns
// at each step the values the compact program holds at the commit point, bit for bit,
// and those are the engine's probe samples.
#include <gtest/gtest.h>

#include "codegen/auditable/emitter.h"
#include "codegen/compact_emitter.h"
#include "codegen/desktop_harness.h"
#include "codegen/program_fixtures.h"
#include "lang/rustc_runner.h"

namespace qv::test {
namespace {

constexpr int k_steps = 200;
constexpr std::string_view k_commit_line = "    sys.commit_integer = sys.work_integer;\n";

// sine → delay → delay, a scope on each delay.
Fixture unit_delay_chain(std::string_view solver) {
  DrawnProject d(solver, 0.01f);
  d.add("SineSource", 1, {{"frequency", F(3.0f)}})
      .add("UnitDelay", 2, {{"initial_value", F(0.5f)}})
      .add("UnitDelay", 3)
      .add("Scope", 4, {{"label", S("once")}})
      .add("Scope", 5, {{"label", S("twice")}});
  d.wire(1, "out", 2, "in").wire(2, "out", 3, "in").wire(2, "out", 4, "in").wire(3, "out", 5, "in");
  return exported("unit delay chain, " + std::string(solver), d);
}

// x' = -4 (sine + x): an adder, a gain and an integrator in a loop.
Fixture adder_gain_integrator_loop(std::string_view solver) {
  DrawnProject d(solver, 0.01f);
  d.add("SineSource", 1)
      .add("Adder", 2)
      .add("Gain", 3, {{"gain", F(-4.0f)}})
      .add("Integrator", 4, {{"initial_value", F(1.0f)}})
      .add("Scope", 5, {{"label", S("x")}})
      .add("Scope", 6, {{"label", S("sum")}});
  d.wire(1, "out", 2, "a").wire(4, "out", 2, "b").wire(2, "out", 3, "in").wire(3, "out", 4, "in");
  d.wire(4, "out", 5, "in").wire(2, "out", 6, "in");
  return exported("adder gain integrator loop, " + std::string(solver), d);
}

// sum = 0.25 + delayed sum: the delay reads the adder's output after evaluation.
Fixture accumulator(std::string_view solver) {
  DrawnProject d(solver, 0.01f);
  d.add("Constant", 1, {{"value", F(0.25f)}}).add("Adder", 2).add("UnitDelay", 3).add("Scope", 4, {{"label", S("sum")}});
  d.wire(1, "out", 2, "a").wire(3, "out", 2, "b").wire(2, "out", 3, "in").wire(2, "out", 4, "in");
  return exported("accumulator, " + std::string(solver), d);
}

std::vector<Fixture> audit_fixtures() {
  std::vector<Fixture> all = program_fixtures();
  for (std::string_view solver : {"Euler", "RK4", "Tustin"}) {
    all.push_back(unit_delay_chain(solver));
    all.push_back(adder_gain_integrator_loop(solver));
    all.push_back(accumulator(solver));
  }
  return all;
}

// main up to its CSV header: the SystemState literal and the start-up.
std::string main_head(const CodegenContext& ctx, IntegrationMethod method, bool auditable) {
  const std::string harness = emit_desktop_harness(ctx, method, auditable);
  return harness.substr(0, harness.find("    println!(\"Time"));
}

// `step_call` run k_steps times at the engine's times, each followed by `print`.
std::string step_loop(std::string_view step_call, std::string_view print) {
  return "    for k in 0.." + std::to_string(k_steps) + "u32 {\n" +
         "        let t = ((k as f64) * (dt as f64)) as f32;\n" + "        " + std::string(step_call) + "\n" +
         std::string(print) + "    }\n}\n";
}

// One line per step: each sink's value as its bits.
std::string line_of(const std::vector<SinkEntry>& sinks, std::string_view value_of) {
  std::string print = "        let mut line = String::new();\n";
  for (const SinkEntry& sink : sinks)
    print += "        line += &" + replace_all(value_of, "{}", sink.name) + ".bits(); line += \" \";\n";
  return print + "        println!(\"{}\", line);\n";
}

class AuditableProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    rustc_ = find_on_path("rustc");
    if (!rustc_) GTEST_SKIP() << "rustc is not on PATH: the desktop programs cannot be built on this machine";
  }
  std::vector<std::string> run(const std::string& name, const std::string& program) {
    const Result<std::string> output = compile_and_run(*rustc_, program);
    EXPECT_TRUE(output.ok()) << name << ": " << (output.ok() ? "" : output.error());
    if (!output) return {};
    std::vector<std::string> lines;
    for (std::string_view line : split_on(*output, "\n")) lines.emplace_back(line);
    return lines;
  }
  std::optional<fs::path> rustc_;
};

TEST_F(AuditableProgram, TickGivesTheCompactValuesAtTheCommitPointAndTheEngineSamples) {
  for (const Fixture& f : audit_fixtures()) {
    SCOPED_TRACE(f.name);
    Simulation sim = simulation(f);
    Result<CodegenContext> made = CodegenContext::create(sim, false, true);
    ASSERT_TRUE(made.ok()) << made.error();
    CodegenContext& ctx = *made;
    ctx.block_origins = &f.flat.block_origins;
    const IntegrationMethod method = f.settings.method;
    const std::vector<SinkEntry> sinks = collect_scope_sinks(ctx);
    std::string audit;
    const Status emitted = emit_auditable(audit, ctx, method);
    ASSERT_TRUE(emitted.ok()) << emitted.error();
    if (sinks.empty()) continue;

    const std::vector<std::string> ticked =
        run(f.name, rust_prelude() + audit + main_head(ctx, method, true) +
                        step_loop("let r = tick(&mut sys, t, dt);", line_of(sinks, "r.sinks[{}]")));

    // The compact program prints its work slots right after the commit.
    std::string compact = emit_compact(ctx, method);
    std::string print;
    for (const SinkEntry& sink : sinks) print += "    print!(\"{} \", sys.work_float[" + std::to_string(sink.work_slot) + "].bits());\n";
    compact.insert(compact.find(k_commit_line) + k_commit_line.size(), print + "    println!();\n");
    const std::vector<std::string> committed =
        run(f.name, rust_prelude() + compact + main_head(ctx, method, false) + step_loop("step(&mut sys, t, dt);", ""));

    ASSERT_EQ(ticked.size(), 3u + k_steps);
    ASSERT_EQ(committed.size(), 3u + k_steps);
    sim.initialize();
    for (int k = 0; k < k_steps; ++k) {
      sim.step();
      std::string sampled;
      for (const SinkEntry& sink : sinks) {
        const ScopeProbe& probe = *std::ranges::find_if(
            sim.probes, [&](const ScopeProbe& p) { return p.block_id == sink.block_id && p.slot == sink.work_slot; });
        const double value = sim.traces.at(probe.block_id).at(probe.name).back().value;
        sampled += result_text(Value::float_value(static_cast<float>(value))) + " ";
      }
      ASSERT_EQ(committed[3 + k], sampled) << "step " << k;
      ASSERT_EQ(ticked[3 + k], sampled) << "step " << k;
    }
  }
}

// Before step() has filled the registry, tick() still answers: one zero per sink.
TEST_F(AuditableProgram, TickWithoutACaptureGivesZeros) {
  const std::vector<SinkEntry> sinks = {{"a", "A", 1, 0}, {"b", "B", 2, 1}};
  const std::string program = emit_sink_registry_section(sinks) +
                              "pub struct SystemState {}\npub fn step(_sys: &mut SystemState, _t: f32, _dt: f32) {}\n" +
                              emit_tick_fn(sinks.size()) +
                              "fn main() {\n    let r = tick(&mut SystemState {}, 0.0, 0.1);\n"
                              "    println!(\"{} {} {} {}\", N_SINKS, r.sinks.len(), r.sinks[A], r.sinks[B]);\n}\n";
  const std::vector<std::string> lines = run("no capture", program);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "2 2 0 0");
}

}  // namespace
}  // namespace qv::test
