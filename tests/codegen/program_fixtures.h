// Projects for the checks that run exported programs against the engine: each drawn,
// saved and opened again, then prepared as the code exports prepare it (prepare_model,
// and the export settings of its ProjectSettings block). Sources,
// integrators, a start that takes its input, clocked logic, several states, an awkward
// label.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/embedded_store.h"
#include "base/number_format.h"
#include "codegen/code_export.h"
#include "model/column_names.h"
#include "codegen/desktop_harness.h"
#include "codegen/codegen_fixture.h"
#include "codegen/drawn_project.h"
#include "codegen/peripheral_models.h"
#include "simulation/model_preparation.h"
#include "simulation/simulation_run.h"

namespace qv::test {

inline ParameterValue F(float v) { return ParameterValue::float_value(v); }

// A project (drawn, saved and opened again, or a compiled-in example) prepared as a code
// export prepares it.
struct Fixture {
  std::string name;
  FlattenedProject flat;
  ExportSettings settings;
  std::set<std::string> steady;  // the labels of columns that hold one value throughout
};

inline Fixture prepared(std::string name, Project project) {
  Fixture f{std::move(name), {}, {}, {}};
  Result<PreparedModel, PreparationFailure> model = prepare_model(project, shipped_catalogue());
  EXPECT_TRUE(model.ok()) << f.name << ": " << (model.ok() ? "" : model.error());
  if (!model) return f;
  EXPECT_TRUE(model->order_complete) << f.name;
  f.flat = std::move(model->flat);
  f.settings = read_export_settings(f.flat.sheet.blocks, shipped_catalogue());
  return f;
}

inline Fixture exported(std::string name, const DrawnProject& drawn) { return prepared(std::move(name), drawn.reopened()); }

// The compiled-in example projects, each prepared as a code export prepares it.
inline std::vector<Fixture> example_fixtures() {
  std::vector<Fixture> all;
  const EmbeddedStore examples = embedded_store_examples();
  for (std::size_t i = 0; i < examples.size(); ++i) {
    const std::string name(examples.path_at(i));
    Result<Project> project = parse_project_file(shipped_catalogue(), as_text(examples.bytes_at(i)));
    EXPECT_TRUE(project.ok()) << name << ": " << (project.ok() ? "" : project.error());
    if (project) all.push_back(prepared(name, *project));
  }
  return all;
}

// A desktop program's text up to its CSV header (`main`'s state literal and start-up),
// for test programs that run the steps themselves: without the run length, which they
// do not read.
inline std::string up_to_the_rows(const std::string& program) {
  std::string head = program.substr(0, program.find("    println!(\"Time"));
  for (std::string_view line : {"    let duration = ", "    let steps = "}) {
    const std::size_t at = head.find(line);
    if (at != std::string::npos) head.erase(at, head.find('\n', at) + 1 - at);
  }
  return head;
}

// The engine's simulation of a fixture, built as the Simulate action builds it.
inline Simulation simulation(const Fixture& f) {
  Result<Simulation> sim = build_flat_simulation(f.flat.sheet, shipped_catalogue(), f.settings.method,
                                                 scope_probe_filter(f.flat.sheet, shipped_catalogue()),
                                                 f.settings.timestep, f.settings.duration);
  EXPECT_TRUE(sim.ok()) << f.name << ": " << (sim.ok() ? "" : sim.error());
  return sim ? std::move(*sim) : Simulation();
}

// A probe sample as the desktop program prints it: Float with six decimals, Logic 1/0,
// Integer and raw Q31 as integers.
inline std::string cell(const ScopeProbe& probe, double sample) {
  switch (probe.signal_type) {
    case SignalType::Integer: return std::to_string(static_cast<long long>(sample));
    case SignalType::Logic: return sample != 0 ? "1" : "0";
    case SignalType::Q31: return std::to_string(static_cast<long long>(std::ldexp(sample, 31)));
    default: return format_fixed(sample, 6);
  }
}

// The rows of the desktop program's CSV (its header first) that a run of `sim` for
// `duration` gives: the labelled scopes' samples, printed as the program prints them.
inline std::vector<std::string> expected_rows(Simulation& sim, float duration) {
  run_simulation(sim, run_steps(duration, sim.dt), std::nullopt);
  const std::vector<const ScopeProbe*> columns = labelled_scopes(sim);
  const std::unordered_map<std::uint64_t, std::string> names = scope_column_names(sim.sheet.blocks);
  std::vector<std::string> rows{"Time"};
  for (const ScopeProbe* probe : columns) rows[0] += "," + names.at(probe->block_id);
  if (columns.empty()) return rows;
  // A run that stopped in its initialization took no sample: its series were never made.
  const auto samples = [&sim](const ScopeProbe& probe) {
    const auto block = sim.traces.find(probe.block_id);
    if (block == sim.traces.end()) return TraceSeries();
    const auto series = block->second.find(probe.name);
    return series == block->second.end() ? TraceSeries() : series->second;
  };
  std::vector<TraceSeries> series;
  for (const ScopeProbe* probe : columns) series.push_back(samples(*probe));
  for (std::size_t i = 0; i < series[0].size(); ++i) {
    std::string row = format_fixed(series[0][i].time, 6);
    for (std::size_t c = 0; c < columns.size(); ++c) row += "," + cell(*columns[c], series[c][i].value);
    rows.push_back(std::move(row));
  }
  return rows;
}

// A count a test takes from the environment, `fallback` without one.
inline std::uint32_t environment_number(const char* name, std::uint32_t fallback) {
  const char* text = std::getenv(name);
  return text ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

// F1: sine → gain → integrator, scopes on the sine and the integral.
inline Fixture sine_integral(std::string_view solver) {
  DrawnProject d(solver, 0.01f);
  d.add("SineSource", 1, {{"frequency", F(2.0f)}, {"amplitude", F(1.5f)}})
      .add("Gain", 2, {{"gain", F(3.0f)}})
      .add("Integrator", 3, {{"initial_value", F(0.25f)}})
      .add("Scope", 4, {{"label", S("sine")}})
      .add("Scope", 5, {{"label", S("integral")}});
  d.wire(1, "out", 2, "in").wire(2, "out", 3, "in").wire(1, "out", 4, "in").wire(3, "out", 5, "in");
  return exported("sine integral, " + std::string(solver), d);
}

// F2: a rate limiter whose start takes its input; 999 rows for 1 s at dt 0.001.
inline Fixture rate_limiter() {
  DrawnProject d("Euler", 0.001f);
  d.add("Constant", 1, {{"value", F(5.0f)}})
      .add("Gain", 2, {{"gain", F(2.0f)}})
      .add("RateLimiter", 3)
      .add("Scope", 4, {{"label", S("y")}});
  d.wire(1, "out", 2, "in").wire(2, "out", 3, "in").wire(3, "out", 4, "in");
  Fixture f = exported("rate limiter", d);
  f.steady = {"y"};  // it starts where its input stays
  return f;
}

// F3: a square wave through a comparison clocks a shift register and a counter. A
// DigitalScope takes Integer signals only, which no block here gives: it watches an
// integer constant.
inline Fixture clocked_logic() {
  DrawnProject d("Euler", 0.01f);
  d.add("SquareSource", 1, {{"period", F(0.1f)}, {"on_time", F(0.03f)}})
      .add("Constant", 2, {{"value", F(0.5f)}})
      .add("Comparator", 3)
      .add("ShiftRegister8", 4)
      .add("Counter", 5)
      .add("Scope", 6, {{"label", S("bit3")}})
      .add("Scope", 7, {{"label", S("count")}})
      .add("ConstantInteger", 8)
      .add("DigitalScope", 9, {{"label", S("code")}});
  d.wire(1, "out", 3, "positive").wire(2, "out", 3, "negative");
  d.wire(3, "out", 4, "clk").wire(3, "out", 4, "din").wire(3, "out", 5, "clk");
  d.wire(4, "bit3", 6, "in").wire(5, "count", 7, "in").wire(8, "out", 9, "in");
  Fixture f = exported("clocked logic", d);
  f.steady = {"code"};
  return f;
}

// F4: three integrators and no labelled scope: the states are the columns.
inline Fixture three_integrators() {
  DrawnProject d("RK4", 0.01f);
  d.add("SineSource", 1).add("Integrator", 2).add("Integrator", 3).add("Integrator", 4, {{"initial_value", F(-1.0f)}});
  d.wire(1, "out", 2, "in").wire(2, "out", 3, "in").wire(3, "out", 4, "in");
  return exported("three integrators", d);
}

// F5: a label that would break or escape the format string.
inline Fixture odd_label() {
  DrawnProject d("Euler", 0.01f);
  d.add("SineSource", 1).add("Scope", 2, {{"label", S("a\"b{c}\\")}}).wire(1, "out", 2, "in");
  return exported("odd label", d);
}

// F6: abs and floor of a sine.
inline Fixture abs_floor() {
  DrawnProject d("Euler", 0.01f);
  d.add("SineSource", 1, {{"amplitude", F(3.0f)}}).add("Abs", 2).add("Floor", 3).add("Scope", 4, {{"label", S("f")}});
  d.wire(1, "out", 2, "in").wire(2, "out", 3, "in").wire(3, "out", 4, "in");
  return exported("abs floor", d);
}

// sum = 0.25 + delayed sum: the delay reads the adder's output after evaluation.
inline Fixture accumulator(std::string_view solver) {
  DrawnProject d(solver, 0.01f);
  d.add("Constant", 1, {{"value", F(0.25f)}}).add("Adder", 2).add("UnitDelay", 3).add("Scope", 4, {{"label", S("sum")}});
  d.wire(1, "out", 2, "a").wire(3, "out", 2, "b").wire(2, "out", 3, "in").wire(2, "out", 4, "in");
  return exported("accumulator, " + std::string(solver), d);
}

// sine → delay → delay, a scope on each delay.
inline Fixture unit_delay_chain(std::string_view solver) {
  DrawnProject d(solver, 0.01f);
  d.add("SineSource", 1, {{"frequency", F(3.0f)}})
      .add("UnitDelay", 2, {{"initial_value", F(0.5f)}})
      .add("UnitDelay", 3)
      .add("Scope", 4, {{"label", S("once")}})
      .add("Scope", 5, {{"label", S("twice")}});
  d.wire(1, "out", 2, "in").wire(2, "out", 3, "in").wire(2, "out", 4, "in").wire(3, "out", 5, "in");
  return exported("unit delay chain, " + std::string(solver), d);
}

// sum = sine + 0.5 · delayed sum: a scope on the sum and one on the fed-back value,
// which reaches the scope through the gain.
inline Fixture delay_gain_loop(std::string_view solver) {
  DrawnProject d(solver, 0.01f);
  d.add("SineSource", 1, {{"frequency", F(2.0f)}})
      .add("Adder", 2)
      .add("UnitDelay", 3, {{"initial_value", F(-1.0f)}})
      .add("Gain", 4, {{"gain", F(0.5f)}})
      .add("Scope", 5, {{"label", S("sum")}})
      .add("Scope", 6, {{"label", S("fed back")}});
  d.wire(1, "out", 2, "a").wire(4, "out", 2, "b").wire(2, "out", 3, "in").wire(3, "out", 4, "in");
  d.wire(2, "out", 5, "in").wire(4, "out", 6, "in");
  return exported("delay gain loop, " + std::string(solver), d);
}

// Blocks that start away from zero and a rate limiter that starts where its input does:
// the first rows show the initial values.
inline Fixture start_values(std::string_view solver) {
  DrawnProject d(solver, 0.01f);
  d.add("Constant", 1, {{"value", F(1.0f)}})
      .add("Integrator", 2, {{"initial_value", F(2.0f)}})
      .add("RateLimiter", 3)
      .add("Scope", 4, {{"label", S("from integrator")}})
      .add("UnitDelay", 5, {{"initial_value", F(5.0f)}})
      .add("RateLimiter", 6)
      .add("Scope", 7, {{"label", S("from delay")}});
  d.wire(1, "out", 2, "in").wire(2, "out", 3, "in").wire(3, "out", 4, "in");
  d.wire(1, "out", 5, "in").wire(5, "out", 6, "in").wire(6, "out", 7, "in");
  return exported("start values, " + std::string(solver), d);
}

// A Q31 integrator and a Q31 delay into scopes, which sample Q31 signals.
inline Fixture q31_scopes(std::string_view solver) {
  DrawnProject d(solver, 0.01f);
  d.add("ConstantQ31", 1, {{"value", ParameterValue::q31_value(0x08000000)}})
      .add("IntegratorSaturated", 2)
      .add("DelayQ31", 3)
      .add("Scope", 4, {{"label", S("integral")}})
      .add("Scope", 5, {{"label", S("delayed")}});
  d.wire(1, "out", 2, "in").wire(2, "out", 3, "in").wire(2, "out", 4, "in").wire(3, "out", 5, "in");
  return exported("Q31 scopes, " + std::string(solver), d);
}

// ConstantQ31 0.5 into two Q31 integrators in a row: each takes one step of its own
// rule, d·dt truncated, whatever the method.
inline Fixture q31_double_integral(std::string_view solver) {
  DrawnProject d(solver, 0.01f, 0.1f);
  d.add("ConstantQ31", 1, {{"value", ParameterValue::q31_value(0x40000000)}})
      .add("IntegratorSaturated", 2, {{"initial_value", F(0.0f)}})
      .add("IntegratorSaturated", 3, {{"initial_value", F(0.0f)}})
      .add("Scope", 4, {{"label", S("x2")}});
  d.wire(1, "out", 2, "in").wire(2, "out", 3, "in").wire(3, "out", 4, "in");
  return exported("Q31 double integral, " + std::string(solver), d);
}

// A raw −100 into a saturating integrator at dt 0.01: −100·f32(0.01) is just above −1,
// so the state never moves; through a gain of 10⁶ any move of one LSB would show.
inline Fixture q31_small_rate(std::string_view solver) {
  DrawnProject d(solver, 0.01f, 0.2f);
  d.add("ConstantQ31", 1, {{"value", ParameterValue::q31_value(-100)}})
      .add("IntegratorSaturated", 2)
      .add("Q31ToFloat", 3)
      .add("Gain", 4, {{"gain", F(1e6f)}})
      .add("Scope", 5, {{"label", S("scaled")}});
  d.wire(1, "out", 2, "in").wire(2, "out", 3, "in").wire(3, "out", 4, "in").wire(4, "out", 5, "in");
  Fixture f = exported("Q31 small rate, " + std::string(solver), d);
  f.steady = {"scaled"};
  return f;
}

// A wrapping integrator fed back into itself from 0.9: it grows and wraps over and over
// through 4.2 s.
inline Fixture q31_wrapping_loop(std::string_view solver) {
  DrawnProject d(solver, 0.02f, 4.2f);
  d.add("IntegratorWrap", 1, {{"initial_value", F(0.9f)}}).add("Q31ToFloat", 2).add("Scope", 3, {{"label", S("w")}});
  d.wire(1, "out", 1, "in").wire(1, "out", 2, "in").wire(2, "out", 3, "in");
  return exported("Q31 wrapping loop, " + std::string(solver), d);
}

// Blocks named as the generated program names its own things: time and step, the
// areas, the state value and its type, a prelude name.
inline Fixture program_names(std::string_view solver) {
  DrawnProject d(solver, 0.01f);
  d.add("SineSource", 1)
      .add("Adder", 2)
      .add("Gain", 3, {{"gain", F(0.5f)}})
      .add("Gain", 4)
      .add("UnitDelay", 5)
      .add("Multiplier", 6)
      .add("Scope", 7, {{"label", S("x")}})
      .add("Scope", 8, {{"label", S("y")}});
  d.wire(1, "out", 2, "a").wire(5, "out", 2, "b").wire(2, "out", 3, "in").wire(3, "out", 4, "in");
  d.wire(4, "out", 5, "in").wire(2, "out", 6, "a").wire(1, "out", 6, "b").wire(6, "out", 7, "in");
  d.wire(5, "out", 8, "in");
  Project project = d.reopened();
  const std::pair<std::uint64_t, const char*> names[] = {
      {1, "Some"}, {2, "t"}, {3, "work_float"}, {4, "System State"}, {5, "sys"}, {6, "dt"}};
  for (Block& block : project.main_sheet().blocks)
    for (const auto& [id, name] : names)
      if (block.id.value == id) block.display_name = name;
  return prepared("program names, " + std::string(solver), std::move(project));
}

// F…: comparisons that their operands decide, which rustc lints under -D warnings when
// written plainly: an Integer against the i32 limits in the block code of an Integer
// Compare, and a Logic Step whose step time is NaN (kept through the file), never on.
inline Fixture decided_comparisons() {
  DrawnProject d("Euler", 0.01f);
  d.add("ConstantInteger", 1, {{"value", I(7)}})
      .add("IntegerCompare", 2,
           {{"_compiled_init", S("out = false;")},
            {"_compiled_eval", S("out = if a <= 2147483647 && !(-0x80000000 > 0x7FFFFFFF) { t > 0.5 } else { "
                                 "0x7FFFFFFF < b };")}})
      .add("LogicStep", 3, {{"step_time", F(std::numeric_limits<float>::quiet_NaN())}})
      .add("Scope", 4, {{"label", S("limits")}})
      .add("Scope", 5, {{"label", S("step")}});
  d.wire(1, "out", 2, "a").wire(1, "out", 2, "b").wire(2, "out", 4, "in").wire(3, "out", 5, "in");
  Fixture f = exported("decided comparisons", d);
  f.steady = {"step"};
  return f;
}

inline std::vector<Fixture> program_fixtures() {
  std::vector<Fixture> all;
  for (std::string_view solver : {"Euler", "RK4", "Tustin"}) {
    all.push_back(sine_integral(solver));
    all.push_back(accumulator(solver));
    all.push_back(unit_delay_chain(solver));
    all.push_back(delay_gain_loop(solver));
    all.push_back(start_values(solver));
    all.push_back(program_names(solver));
    all.push_back(q31_scopes(solver));
    all.push_back(q31_double_integral(solver));
    all.push_back(q31_small_rate(solver));
    all.push_back(q31_wrapping_loop(solver));
  }
  all.push_back(rate_limiter());
  all.push_back(clocked_logic());
  all.push_back(three_integrators());
  all.push_back(odd_label());
  all.push_back(abs_floor());
  all.push_back(decided_comparisons());
  return all;
}

}  // namespace qv::test
