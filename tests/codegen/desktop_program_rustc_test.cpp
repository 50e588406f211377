// Desktop simulation programs built with the host's rustc, checked against the
// simulation engine: the model text steps bit for bit as Simulation::step does, and
// the exported program prints the rows the engine's probes sample.
#include <cmath>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "base/number_format.h"
#include "codegen/code_export.h"
#include "codegen/desktop_harness.h"
#include "codegen_fixture.h"
#include "drawn_project.h"
#include "lang/rustc_runner.h"
#include "peripheral_models.h"
#include "model/topology/execution_order.h"
#include "simulation/engine/simulation.h"
#include "simulation/simulation_run.h"

namespace qv::test {
namespace {

ParameterValue F(float v) { return ParameterValue::float_value(v); }

// A fixture: a project drawn, saved and opened again, then prepared as Export to
// Desktop Code prepares it.
struct Fixture {
  std::string name;
  FlattenedProject flat;
  ExportSettings settings;
  std::set<std::string> steady;  // the labels of columns that hold one value throughout
};

Fixture exported(std::string name, const DrawnProject& drawn) {
  Fixture f{std::move(name), {}, {}, {}};
  const Project project = drawn.reopened();
  Result<FlattenedProject, FlattenError> flat = flatten_project(project, shipped_catalogue());
  EXPECT_TRUE(flat.ok()) << f.name << ": " << (flat.ok() ? "" : flat.error());
  if (!flat) return f;
  f.flat = std::move(*flat);
  analyze_sheet_topology(f.flat.sheet, shipped_catalogue());
  EXPECT_EQ(diagram_errors(f.flat.sheet, shipped_catalogue()), std::vector<std::string>{}) << f.name;
  EXPECT_TRUE(compute_execution_order(f.flat.sheet.blocks, shipped_catalogue())) << f.name;
  f.settings = read_export_settings(f.flat.sheet.blocks, shipped_catalogue());
  return f;
}

// The engine's simulation of a fixture, built as the Simulate action builds it.
Simulation simulation(const Fixture& f) {
  Result<Simulation> sim = build_flat_simulation(f.flat.sheet, shipped_catalogue(), f.settings.method,
                                                 scope_probe_filter(f.flat.sheet, shipped_catalogue()),
                                                 f.settings.timestep, f.settings.duration);
  EXPECT_TRUE(sim.ok()) << f.name << ": " << (sim.ok() ? "" : sim.error());
  return sim ? std::move(*sim) : Simulation();
}

// The exported file of a fixture.
std::string program(const Fixture& f) {
  const Result<std::string> text = desktop_program(f.flat, shipped_catalogue(), f.settings, std::nullopt);
  EXPECT_TRUE(text.ok()) << f.name << ": " << (text.ok() ? "" : text.error());
  return text ? *text : "";
}

// F1: sine → gain → integrator, scopes on the sine and the integral.
Fixture sine_integral(std::string_view solver) {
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
Fixture rate_limiter() {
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
Fixture clocked_logic() {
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
Fixture three_integrators() {
  DrawnProject d("RK4", 0.01f);
  d.add("SineSource", 1).add("Integrator", 2).add("Integrator", 3).add("Integrator", 4, {{"initial_value", F(-1.0f)}});
  d.wire(1, "out", 2, "in").wire(2, "out", 3, "in").wire(3, "out", 4, "in");
  return exported("three integrators", d);
}

// F5: a label that would break or escape the format string.
Fixture odd_label() {
  DrawnProject d("Euler", 0.01f);
  d.add("SineSource", 1).add("Scope", 2, {{"label", S("a\"b{c}\\")}}).wire(1, "out", 2, "in");
  return exported("odd label", d);
}

// F6: abs and floor of a sine.
Fixture abs_floor() {
  DrawnProject d("Euler", 0.01f);
  d.add("SineSource", 1, {{"amplitude", F(3.0f)}}).add("Abs", 2).add("Floor", 3).add("Scope", 4, {{"label", S("f")}});
  d.wire(1, "out", 2, "in").wire(2, "out", 3, "in").wire(3, "out", 4, "in");
  return exported("abs floor", d);
}

std::vector<Fixture> fixtures() {
  std::vector<Fixture> all;
  for (std::string_view solver : {"Euler", "RK4", "Tustin"}) all.push_back(sine_integral(solver));
  all.push_back(rate_limiter());
  all.push_back(clocked_logic());
  all.push_back(three_integrators());
  all.push_back(odd_label());
  all.push_back(abs_floor());
  return all;
}

// A probe sample as the program prints it.
std::string cell(const ScopeProbe& probe, double sample) {
  switch (probe.signal_type) {
    case SignalType::Integer: return std::to_string(static_cast<long long>(sample));
    case SignalType::Logic: return sample != 0 ? "1" : "0";
    case SignalType::Q31: return std::to_string(static_cast<long long>(std::ldexp(sample, 31)));
    default: return format_fixed(sample, 6);
  }
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, by);) parts.push_back(part);
  return parts;
}

// The CSV lines of a program's output: the header, then the rows.
std::vector<std::string> csv_lines(const std::string& output) {
  std::vector<std::string> lines = split(output, '\n');
  EXPECT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "Simulation generated by Quorvane");
  return lines.size() < 3 ? lines : std::vector<std::string>(lines.begin() + 3, lines.end());
}

class DesktopProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    rustc_ = find_on_path("rustc");
    if (!rustc_) GTEST_SKIP() << "rustc is not on PATH: the desktop programs cannot be built on this machine";
  }
  // Built as a user builds the exported file.
  Result<std::string> run(const std::string& program) { return compile_and_run(*rustc_, program, {"-O"}); }
  std::optional<fs::path> rustc_;
};

// The exported program's rows are the engine's probe samples (Float with six decimals,
// Logic 1/0, Integer and raw Q31 as integers), or its states before each step when no
// scope is labelled, on the truncate(duration / dt) rows it prints.
TEST_F(DesktopProgram, RowsAreTheSimulatedSamples) {
  for (const Fixture& f : fixtures()) {
    Simulation sim = simulation(f);
    const Result<std::string> output = run(program(f));
    ASSERT_TRUE(output.ok()) << f.name << ": " << output.error();
    const std::vector<std::string> lines = csv_lines(*output);
    const auto rows = static_cast<std::size_t>(f.settings.duration / f.settings.timestep);
    ASSERT_EQ(lines.size(), 1 + rows) << f.name;

    std::vector<const ScopeProbe*> columns;
    std::size_t cursor = 0;
    while (const ScopeProbe* probe = next_labelled_scope(sim, cursor)) columns.push_back(probe);
    std::string header = "Time";
    for (const ScopeProbe* probe : columns) header += "," + probe->label;
    for (std::size_t i = 0; columns.empty() && i < sim.sizes.state_float; ++i) header += ",State" + std::to_string(i);
    EXPECT_EQ(lines[0], header) << f.name;

    // The rows compared see every column move.
    std::vector<std::set<std::string>> seen(columns.size());
    sim.initialize();
    for (std::size_t row = 1; row < lines.size(); ++row) {
      std::string expected = format_fixed(static_cast<float>(row - 1) * f.settings.timestep, 6);
      if (columns.empty())
        for (const float x : sim.areas.state_float) expected += "," + format_fixed(x, 6);
      sim.step();
      for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::string value =
            cell(*columns[c], sim.traces.at(columns[c]->block_id).at(columns[c]->name).back().value);
        expected += "," + value;
        seen[c].insert(value);
      }
      ASSERT_EQ(lines[row], expected) << f.name << ", row " << row;
    }
    for (std::size_t c = 0; c < columns.size(); ++c)
      EXPECT_TRUE(seen[c].size() > 1 || f.steady.contains(columns[c]->label)) << f.name << ": " << columns[c]->label;
  }
}

// Each step of the generated model leaves every area with the bits Simulation::step
// leaves, from the same start.
TEST_F(DesktopProgram, ModelStepsBitForBitWithTheEngine) {
  constexpr int k_steps = 200;
  const char* areas[] = {"state_float", "state_q31_sat", "state_q31_wrap", "memory_float", "memory_logic",
                         "memory_q31",  "memory_integer", "work_float",    "work_logic",   "work_q31",
                         "work_integer", "commit_float",  "commit_logic",  "commit_q31",   "commit_integer"};
  for (const Fixture& f : fixtures()) {
    Simulation sim = simulation(f);
    // The exported model and the harness's start-up, then steps at the engine's times
    // with every area printed.
    std::string text = program(f);
    text = rust_prelude() + text.substr(desktop_prelude().size());
    text = text.substr(0, text.find("    println!(\"Time"));
    text += "    for k in 0.." + std::to_string(k_steps) + "u32 {\n";
    text += "        let t = ((k as f64) * (dt as f64)) as f32;\n";
    text += "        step(&mut sys, t, dt);\n";
    text += "        let mut line = String::new();\n";
    for (const char* area : areas) text += "        for v in sys." + std::string(area) + " { line += &v.bits(); line += \" \"; }\n";
    text += "        println!(\"{}\", line);\n    }\n}\n";
    const Result<std::string> output = run(text);
    ASSERT_TRUE(output.ok()) << f.name << ": " << output.error();
    const std::vector<std::string> lines = split(*output, '\n');
    ASSERT_EQ(lines.size(), 3u + k_steps) << f.name;

    auto f32_text = [](float x) { return result_text(Value::float_value(x)) + " "; };
    auto int_text = [](std::int32_t x) { return "i:" + std::to_string(x) + " "; };
    auto bool_text = [](std::uint8_t x) { return std::string(x ? "b:1 " : "b:0 "); };
    sim.initialize();
    for (int k = 0; k < k_steps; ++k) {
      sim.step();
      const MemoryAreas& a = sim.areas;
      std::string expected;
      for (float x : a.state_float) expected += f32_text(x);
      for (auto x : a.state_q31_sat) expected += int_text(x);
      for (auto x : a.state_q31_wrap) expected += int_text(x);
      for (float x : a.memory_float) expected += f32_text(x);
      for (auto x : a.memory_logic) expected += bool_text(x);
      for (auto x : a.memory_q31) expected += int_text(x);
      for (auto x : a.memory_integer) expected += int_text(x);
      for (Value x : a.work_float) expected += f32_text(x.to_float());
      for (auto x : a.work_logic) expected += bool_text(x);
      for (auto x : a.work_q31) expected += int_text(x);
      for (auto x : a.work_integer) expected += int_text(x);
      for (Value x : a.commit_float) expected += f32_text(x.to_float());
      for (auto x : a.commit_logic) expected += bool_text(x);
      for (auto x : a.commit_q31) expected += int_text(x);
      for (auto x : a.commit_integer) expected += int_text(x);
      ASSERT_EQ(lines[3 + k], expected) << f.name << ", step " << k;
    }
  }
}

// The cases the mends are about, as the user sees them in the program's output.
TEST_F(DesktopProgram, SourcesRunOnceAndStartsTakeTheirInputs) {
  // A 1 Hz sine at dt 0.01 first falls through zero half a period in.
  DrawnProject drawn("Euler", 0.01f);
  drawn.add("SineSource", 1).add("Scope", 2, {{"label", S("s")}}).wire(1, "out", 2, "in");
  const Result<std::string> output = run(program(exported("sine", drawn)));
  ASSERT_TRUE(output.ok()) << output.error();
  std::optional<double> crossing;
  for (const std::string& line : csv_lines(*output)) {
    const std::vector<std::string> cells = split(line, ',');
    if (cells.size() == 2 && cells[0] != "Time" && std::stod(cells[0]) > 0.1 && std::stod(cells[1]) <= 0) {
      crossing = std::stod(cells[0]);
      break;
    }
  }
  ASSERT_TRUE(crossing);
  EXPECT_GE(*crossing, 0.49);
  EXPECT_LE(*crossing, 0.51);

  const Result<std::string> limited = run(program(rate_limiter()));
  ASSERT_TRUE(limited.ok()) << limited.error();
  const std::vector<std::string> rows = csv_lines(*limited);
  EXPECT_EQ(rows[0], "Time,y");
  EXPECT_EQ(rows[1], "0.000000,10.000000");
  EXPECT_EQ(rows.size(), 1u + 999);  // 1.0 s at dt 0.001: the f32 quotient 999.99994 truncated
}

}  // namespace
}  // namespace qv::test
