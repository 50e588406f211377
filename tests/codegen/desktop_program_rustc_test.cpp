// Desktop simulation programs built with the host's rustc, checked against the
// simulation engine: the model text steps bit for bit as Simulation::step does, and
// the exported program prints the rows the engine's probes sample.
#include <bit>
#include <cmath>
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "base/number_format.h"
#include "codegen/compact_emitter.h"
#include "codegen/desktop_harness.h"
#include "codegen_fixture.h"
#include "lang/rustc_runner.h"
#include "peripheral_models.h"
#include "simulation/engine/simulation.h"

namespace qv::test {
namespace {

ParameterValue F(float v) { return ParameterValue::float_value(v); }

struct Fixture {
  std::string name;
  FlatModel model;
  IntegrationMethod method = IntegrationMethod::Euler;
  float dt = 0.01f;
};

// F1: sine → gain → integrator, scopes on the sine and the integral.
Fixture sine_integral(IntegrationMethod method, std::string name) {
  Fixture f{std::move(name), {}, method, 0.01f};
  f.model.add("SineSource", 1, "", {{"frequency", F(2.0f)}, {"amplitude", F(1.5f)}})
      .add("Gain", 2, "", {{"gain", F(3.0f)}})
      .add("Integrator", 3, "", {{"initial_value", F(0.25f)}})
      .add("Scope", 4, "", {{"label", S("sine")}})
      .add("Scope", 5, "", {{"label", S("integral")}});
  f.model.wire(1, "out", 2, "in").wire(2, "out", 3, "in").wire(1, "out", 4, "in").wire(3, "out", 5, "in");
  return f;
}

// F2: a rate limiter whose start takes its input.
Fixture rate_limiter() {
  Fixture f{"rate limiter", {}, IntegrationMethod::Euler, 0.01f};
  f.model.add("Constant", 1, "", {{"value", F(5.0f)}})
      .add("Gain", 2, "", {{"gain", F(2.0f)}})
      .add("RateLimiter", 3)
      .add("Scope", 4, "", {{"label", S("y")}});
  f.model.wire(1, "out", 2, "in").wire(2, "out", 3, "in").wire(3, "out", 4, "in");
  return f;
}

// F3: a square wave through a comparison clocks a shift register and a counter.
Fixture clocked_logic() {
  Fixture f{"clocked logic", {}, IntegrationMethod::Euler, 0.01f};
  f.model.add("SquareSource", 1, "", {{"period", F(0.1f)}, {"on_time", F(0.03f)}})
      .add("Constant", 2, "", {{"value", F(0.5f)}})
      .add("Comparator", 3)
      .add("ShiftRegister8", 4)
      .add("Counter", 5)
      .add("DigitalScope", 6, "", {{"label", S("bit3")}})
      .add("Scope", 7, "", {{"label", S("count")}});
  f.model.wire(1, "out", 3, "positive").wire(2, "out", 3, "negative");
  f.model.wire(3, "out", 4, "clk").wire(3, "out", 4, "din").wire(3, "out", 5, "clk");
  f.model.wire(4, "bit3", 6, "in").wire(5, "count", 7, "in");
  return f;
}

// F4: three integrators and no labelled scope: the states are the columns.
Fixture three_integrators() {
  Fixture f{"three integrators", {}, IntegrationMethod::RK4, 0.01f};
  f.model.add("SineSource", 1).add("Integrator", 2).add("Integrator", 3).add("Integrator", 4, "",
                                                                              {{"initial_value", F(-1.0f)}});
  f.model.wire(1, "out", 2, "in").wire(2, "out", 3, "in").wire(3, "out", 4, "in");
  return f;
}

// F5: a label that would break or escape the format string.
Fixture odd_label() {
  Fixture f{"odd label", {}, IntegrationMethod::Euler, 0.01f};
  f.model.add("SineSource", 1).add("Scope", 2, "", {{"label", S("a\"b{c}\\")}}).wire(1, "out", 2, "in");
  return f;
}

// F6: abs and floor of a sine.
Fixture abs_floor() {
  Fixture f{"abs floor", {}, IntegrationMethod::Euler, 0.01f};
  f.model.add("SineSource", 1, "", {{"amplitude", F(3.0f)}}).add("Abs", 2).add("Floor", 3);
  f.model.add("Scope", 4, "", {{"label", S("f")}});
  f.model.wire(1, "out", 2, "in").wire(2, "out", 3, "in").wire(3, "out", 4, "in");
  return f;
}

std::vector<Fixture> fixtures() {
  std::vector<Fixture> all;
  all.push_back(sine_integral(IntegrationMethod::Euler, "sine integral, Euler"));
  all.push_back(sine_integral(IntegrationMethod::RK4, "sine integral, RK4"));
  all.push_back(sine_integral(IntegrationMethod::Tustin, "sine integral, Tustin"));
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

std::string program_of(const Simulation& sim, IntegrationMethod method) {
  const CodegenContext ctx = context_of(sim, true);
  const Result<std::string> model = emit_generated_code(ctx, false, method);
  EXPECT_TRUE(model.ok());
  return desktop_prelude() + (model ? *model : "") + emit_desktop_harness(ctx, method);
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
  Result<std::string> run(const std::string& program) { return compile_and_run(*rustc_, program); }
  std::optional<fs::path> rustc_;
};

// The exported program's rows are the engine's probe samples (Float with six decimals,
// Logic 1/0, Integer and raw Q31 as integers),
// or its states before each step when no scope is labelled.
TEST_F(DesktopProgram, RowsAreTheSimulatedSamples) {
  for (Fixture& f : fixtures()) {
    Simulation sim = f.model.simulate(f.method, f.dt);
    const Result<std::string> output = run(program_of(sim, f.method));
    ASSERT_TRUE(output.ok()) << f.name << ": " << output.error();
    const std::vector<std::string> lines = csv_lines(*output);
    ASSERT_EQ(lines.size(), 101u) << f.name;  // the header and 100 rows

    std::vector<const ScopeProbe*> columns;
    std::size_t cursor = 0;
    while (const ScopeProbe* probe = next_labelled_scope(sim, cursor)) columns.push_back(probe);
    std::string header = "Time";
    for (const ScopeProbe* probe : columns) header += "," + probe->label;
    for (std::size_t i = 0; columns.empty() && i < sim.sizes.state_float; ++i) header += ",State" + std::to_string(i);
    EXPECT_EQ(lines[0], header) << f.name;

    sim.initialize();
    for (std::size_t row = 1; row < lines.size(); ++row) {
      std::string expected = format_fixed(static_cast<float>(row - 1) * f.dt, 6);
      if (columns.empty())
        for (const float x : sim.areas.state_float) expected += "," + format_fixed(x, 6);
      sim.step();
      for (const ScopeProbe* probe : columns)
        expected += "," + cell(*probe, sim.traces.at(probe->block_id).at(probe->name).back().value);
      ASSERT_EQ(lines[row], expected) << f.name << ", row " << row;
    }
  }
}

// Each step of the generated model leaves every area with the bits Simulation::step
// leaves, from the same start.
TEST_F(DesktopProgram, ModelStepsBitForBitWithTheEngine) {
  constexpr int k_steps = 200;
  const char* areas[] = {"state_float", "state_q31_sat", "state_q31_wrap", "memory_float", "memory_logic",
                         "memory_q31",  "memory_integer", "work_float",    "work_logic",   "work_q31",
                         "work_integer", "commit_float",  "commit_logic",  "commit_q31",   "commit_integer"};
  for (Fixture& f : fixtures()) {
    Simulation sim = f.model.simulate(f.method, f.dt);
    std::string program = program_of(sim, f.method);
    // The harness up to its loop, then steps at the engine's times with every area printed.
    program = rust_prelude() + program.substr(desktop_prelude().size());
    program = program.substr(0, program.find("    println!(\"Time"));
    program += "    for k in 0.." + std::to_string(k_steps) + "u32 {\n";
    program += "        let t = ((k as f64) * (dt as f64)) as f32;\n";
    program += "        step(&mut sys, t, dt);\n";
    program += "        let mut line = String::new();\n";
    for (const char* area : areas) program += "        for v in sys." + std::string(area) + " { line += &v.bits(); line += \" \"; }\n";
    program += "        println!(\"{}\", line);\n    }\n}\n";
    const Result<std::string> output = run(program);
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
  FlatModel sine;
  sine.add("SineSource", 1).add("Scope", 2, "", {{"label", S("s")}}).wire(1, "out", 2, "in");
  const Result<std::string> output = run(program_of(sine.simulate(IntegrationMethod::Euler, 0.01f), IntegrationMethod::Euler));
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

  Fixture limiter = rate_limiter();
  const Result<std::string> limited = run(program_of(limiter.model.simulate(), IntegrationMethod::Euler));
  ASSERT_TRUE(limited.ok()) << limited.error();
  const std::vector<std::string> rows = csv_lines(*limited);
  EXPECT_EQ(rows[0], "Time,y");
  EXPECT_EQ(rows[1], "0.000000,10.000000");
  EXPECT_EQ(rows.size(), 1000u);  // 999 rows for 1.0 s at dt 0.001
}

}  // namespace
}  // namespace qv::test
