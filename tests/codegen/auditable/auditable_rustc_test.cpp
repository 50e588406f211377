// The audit-friendly program built with the host's rustc: the desktop program's tick()
// returns at each step the values the compact program holds at the commit point, bit
// for bit, and those are the engine's probe samples; the desktop export prints the
// compact export's rows; the firmware text type-checks.
#include <gtest/gtest.h>

#include "codegen/auditable/emitter.h"
#include "codegen/compact_emitter.h"
#include "codegen/desktop_harness.h"
#include "codegen/model_modules.h"
#include "codegen/program_fixtures.h"
#include "lang/rustc_runner.h"

namespace qv::test {
namespace {

constexpr int k_steps = 200;
constexpr std::string_view k_commit_line = "    sys.commit_integer = sys.work_integer;\n";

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

std::vector<Fixture> audit_fixtures() {
  std::vector<Fixture> all = program_fixtures();
  for (std::string_view solver : {"Euler", "RK4", "Tustin"}) all.push_back(adder_gain_integrator_loop(solver));
  return all;
}

// Two SPI1 blocks, an I2C read, a QSPI read and flash reads and a program on SPI2 and
// QSPI, clocked; their done flags switch a sine and a constant into scopes and an
// integrator.
Fixture bus_and_flash(std::string_view solver) {
  DrawnProject d(solver, 0.01f);
  d.add("ClockGen", 1, {{"period", F(0.04f)}})
      .add("ConstantInteger", 2, {{"value", I(0x5A)}})
      .add("SPITransfer", 3, {{"instance", S("SPI1")}})
      .add("SPITransfer", 4, {{"instance", S("SPI1")}, {"async_mode", B(true)}})
      .add("I2CReadRegister", 5)
      .add("QSPIFlashRead", 6)
      .add("FlashRead", 7, {{"bus", S("SPI2")}, {"cs_pin", S("PA4")}})
      .add("FlashRead", 8, {{"bus", S("QSPI")}})
      .add("FlashProgram", 9, {{"bus", S("SPI2")}, {"cs_pin", S("PB12")}})
      .add("SineSource", 10, {{"frequency", F(2.0f)}})
      .add("Constant", 11, {{"value", F(0.75f)}})
      .add("Switch", 12)
      .add("Switch", 13)
      .add("Integrator", 14)
      .add("Scope", 15, {{"label", S("spi")}})
      .add("Scope", 16, {{"label", S("flash")}})
      .add("Scope", 17, {{"label", S("integral")}});
  for (std::uint64_t id = 3; id <= 9; ++id) d.wire(1, "out", id, "trigger");
  d.wire(2, "out", 3, "mosi").wire(2, "out", 4, "mosi").wire(2, "out", 6, "address");
  d.wire(2, "out", 7, "address").wire(2, "out", 8, "address").wire(2, "out", 9, "address").wire(2, "out", 9, "tx_data");
  d.wire(10, "out", 12, "in_false").wire(11, "out", 12, "in_true").wire(4, "done", 12, "select");
  d.wire(11, "out", 13, "in_false").wire(10, "out", 13, "in_true").wire(7, "done", 13, "select");
  d.wire(12, "out", 14, "in").wire(12, "out", 15, "in").wire(13, "out", 16, "in").wire(14, "out", 17, "in");
  return exported("bus and flash, " + std::string(solver), d);
}

// The four register blocks, clocked; a read's and a poll's done flags switch a sine and
// a constant into a scope and an integrator.
Fixture registers(std::string_view solver) {
  DrawnProject d(solver, 0.01f);
  d.add("ClockGen", 1, {{"period", F(0.03f)}})
      .add("ConstantInteger", 2, {{"value", I(0x1234)}})
      .add("RegisterRead", 3, {{"address", S("0x40000020")}, {"access_width", I(16)}})
      .add("RegisterWrite", 4, {{"address", S("0x40000020")}, {"access_width", I(16)}})
      .add("RegisterRMW", 5, {{"address", S("0x40000024")}, {"access_width", I(8)}})
      .add("RegisterPollBit", 6, {{"address", S("0x40000028")}})
      .add("SineSource", 7)
      .add("Constant", 8, {{"value", F(-0.5f)}})
      .add("Switch", 9)
      .add("Switch", 10)
      .add("Integrator", 11)
      .add("Scope", 12, {{"label", S("read")}})
      .add("Scope", 13, {{"label", S("integral")}});
  for (std::uint64_t id = 3; id <= 6; ++id) d.wire(1, "out", id, "trigger");
  d.wire(2, "out", 4, "value").wire(2, "out", 5, "value");
  d.wire(7, "out", 9, "in_false").wire(8, "out", 9, "in_true").wire(3, "done", 9, "select");
  d.wire(9, "out", 10, "in_false").wire(8, "out", 10, "in_true").wire(6, "done", 10, "select");
  d.wire(9, "out", 12, "in").wire(10, "out", 11, "in").wire(11, "out", 13, "in");
  return exported("registers, " + std::string(solver), d);
}

std::vector<Fixture> hardware_fixtures() {
  std::vector<Fixture> all;
  for (std::string_view solver : {"Euler", "RK4", "Tustin"}) {
    all.push_back(bus_and_flash(solver));
    all.push_back(registers(solver));
  }
  return all;
}

// Every example with each integration method.
std::vector<Fixture> examples_by_method() {
  std::vector<Fixture> all;
  for (const Fixture& example : example_fixtures())
    for (const IntegrationMethod method : {IntegrationMethod::Euler, IntegrationMethod::RK4, IntegrationMethod::Tustin}) {
      Fixture f = example;
      (f.name += ", ") += integration_method_name(method);
      f.settings.method = method;
      all.push_back(std::move(f));
    }
  return all;
}

// main up to its CSV header: the SystemState literal and the start-up.
std::string main_head(const CodegenContext& ctx, IntegrationMethod method, bool auditable) {
  const std::string harness = emit_desktop_harness(ctx, method, auditable);
  return up_to_the_rows(harness);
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
    return lines_of(name, compile_and_run(*rustc_, program));
  }

  std::vector<std::string> lines_of(const std::string& name, const Result<std::string>& output) {
    EXPECT_TRUE(output.ok()) << name << ": " << (output.ok() ? "" : output.error());
    if (!output) return {};
    std::vector<std::string> lines;
    for (std::string_view line : split_on(*output, "\n")) lines.emplace_back(line);
    return lines;
  }

  // The audit-friendly desktop program of each fixture builds, and its tick() gives over
  // k_steps steps what the compact program holds at the commit point and the engine
  // samples. The programs are built at once, then compared. Per fixture: whether it has
  // sinks to tick.
  std::vector<bool> check_ticks(const std::vector<Fixture>& fixtures) {
    struct Checked {
      std::vector<SinkEntry> sinks;
      std::size_t first_program = 0, programs = 0;
    };
    std::vector<Checked> checked(fixtures.size());
    std::vector<std::string> programs;
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
      const Fixture& f = fixtures[i];
      SCOPED_TRACE(f.name);
      Simulation sim = simulation(f);
      Result<CodegenContext> made = CodegenContext::create(sim, false, true);
      EXPECT_TRUE(made.ok()) << made.error();
      if (!made) continue;
      CodegenContext& ctx = *made;
      ctx.block_origins = &f.flat.block_origins;
      const IntegrationMethod method = f.settings.method;
      Checked& c = checked[i];
      c.sinks = collect_scope_sinks(ctx);
      std::string audit;
      const Status emitted = emit_auditable(audit, ctx, method);
      EXPECT_TRUE(emitted.ok()) << emitted.error();
      if (!emitted) continue;
      c.first_program = programs.size();
      if (c.sinks.empty()) {
        // Nothing to tick: the program still builds and steps.
        programs.push_back(rust_prelude() + audit + "\n" + main_head(ctx, method, true) +
                           step_loop("step(&mut sys, t, dt);", ""));
        c.programs = 1;
        continue;
      }
      programs.push_back(rust_prelude() + audit + "\n" + main_head(ctx, method, true) +
                         step_loop("let r = tick(&mut sys, t, dt);", line_of(c.sinks, "r.sinks[{}]")));
      // The compact program prints its work slots right after the commit.
      std::string compact = emit_compact(ctx, method);
      std::string print;
      for (const SinkEntry& sink : c.sinks)
        print += "    print!(\"{} \", sys.work_float[" + std::to_string(sink.work_slot) + "].bits());\n";
      compact.insert(compact.find(k_commit_line) + k_commit_line.size(), print + "    println!();\n");
      programs.push_back(rust_prelude() + compact + main_head(ctx, method, false) + step_loop("step(&mut sys, t, dt);", ""));
      c.programs = 2;
    }

    const std::vector<Result<std::string>> outputs = compile_and_run_all(*rustc_, programs);
    std::vector<bool> ticks(fixtures.size(), false);
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
      const Fixture& f = fixtures[i];
      const Checked& c = checked[i];
      SCOPED_TRACE(f.name);
      if (c.programs == 1) lines_of(f.name, outputs[c.first_program]);
      if (c.programs != 2) continue;
      ticks[i] = true;
      const std::vector<std::string> ticked = lines_of(f.name, outputs[c.first_program]);
      const std::vector<std::string> committed = lines_of(f.name, outputs[c.first_program + 1]);
      EXPECT_EQ(ticked.size(), 3u + k_steps);
      EXPECT_EQ(committed.size(), 3u + k_steps);
      if (ticked.size() != 3u + k_steps || committed.size() != 3u + k_steps) continue;
      Simulation sim = simulation(f);
      sim.initialize();
      for (int k = 0; k < k_steps; ++k) {
        sim.step();
        std::string sampled;
        for (const SinkEntry& sink : c.sinks) {
          const ScopeProbe& probe = *std::ranges::find_if(
              sim.probes, [&](const ScopeProbe& p) { return p.block_id == sink.block_id && p.slot == sink.work_slot; });
          const double value = sim.traces.at(probe.block_id).at(probe.name).back().value;
          sampled += result_text(Value::float_value(static_cast<float>(value))) + " ";
        }
        EXPECT_EQ(committed[3 + k], sampled) << "step " << k;
        EXPECT_EQ(ticked[3 + k], sampled) << "step " << k;
        if (committed[3 + k] != sampled || ticked[3 + k] != sampled) break;
      }
    }
    return ticks;
  }

  std::optional<fs::path> rustc_;
};

TEST_F(AuditableProgram, TickGivesTheCompactValuesAtTheCommitPointAndTheEngineSamples) {
  check_ticks(audit_fixtures());
}

TEST_F(AuditableProgram, ExamplesTickAsTheCompactProgramsDo) { check_ticks(examples_by_method()); }

TEST_F(AuditableProgram, BusFlashAndRegisterBlocksTickAsTheCompactProgramsDo) {
  const std::vector<Fixture> fixtures = hardware_fixtures();
  const std::vector<bool> ticks = check_ticks(fixtures);
  for (std::size_t i = 0; i < fixtures.size(); ++i) EXPECT_TRUE(ticks[i]) << fixtures[i].name << " has no sink";
}

// The desktop export in the audit-friendly style prints the compact export's rows.
TEST_F(AuditableProgram, DesktopExportPrintsTheCompactRows) {
  std::vector<Fixture> all = example_fixtures();
  all.push_back(bus_and_flash("RK4"));
  all.push_back(registers("Tustin"));
  std::vector<std::string> programs;  // per fixture: compact, auditable
  for (Fixture& f : all)
    for (const bool auditable : {false, true}) {
      f.settings.codegen_style = auditable ? "Auditable" : "Compact";
      const Result<std::string> program = desktop_program(f.flat, shipped_catalogue(), f.settings, std::nullopt);
      ASSERT_TRUE(program.ok()) << f.name << ", " << f.settings.codegen_style << ": " << program.error();
      EXPECT_EQ(program->find("BLOCK INVENTORY") != std::string::npos, auditable) << f.name;
      programs.push_back(*program);
    }
  const std::vector<Result<std::string>> outputs = compile_and_run_all(*rustc_, programs);
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].name);
    const std::vector<std::string> compact = lines_of("Compact", outputs[2 * i]);
    ASSERT_GT(compact.size(), 3u);
    EXPECT_EQ(lines_of("Auditable", outputs[2 * i + 1]), compact);
  }
}

// The firmware text in the audit-friendly style type-checks with every method.
TEST_F(AuditableProgram, FirmwareTextTypeChecks) {
  if (rustc_minor_version(*rustc_).value_or(0) < 82)
    GTEST_SKIP() << "rustc is older than 1.82: the firmware's `unsafe extern` block needs 1.82";
  std::vector<Fixture> all = example_fixtures();
  all.push_back(bus_and_flash("Euler"));
  all.push_back(registers("Euler"));
  std::vector<std::string> labels, programs;  // checked side by side
  for (const Fixture& f : all) {
    const Simulation sim = simulation(f);
    CodegenContext ctx = context_of(sim, false);
    ctx.block_origins = &f.flat.block_origins;
    labels.push_back(f.name);
    programs.push_back(desktop_prelude() + k_monotonic_shim +
                       method_modules(ctx, "    use super::{libm, Tim2};\n", true));
  }
  for (const auto& [label, model] : {std::pair{"bus and flash blocks", bus_model()}, {"register blocks", register_model()}}) {
    const Simulation sim = model.simulate();
    labels.push_back(label);
    programs.push_back(desktop_prelude() + k_monotonic_shim +
                       method_modules(context_of(sim, false), "    use super::{libm, Tim2};\n", true));
  }
  const std::vector<Status> checked = type_check_all(*rustc_, programs);
  for (std::size_t i = 0; i < checked.size(); ++i)
    EXPECT_TRUE(checked[i].ok()) << labels[i] << ": " << (checked[i].ok() ? "" : checked[i].error());
}

// Every example gives its audit-friendly text for every method and target: the
// compact text holds each anchor the edits look for.
TEST(AuditableText, EveryExampleFindsItsAnchors) {
  for (const Fixture& f : examples_by_method()) {
    const Simulation sim = simulation(f);
    for (const bool desktop : {false, true}) {
      CodegenContext ctx = context_of(sim, desktop);
      ctx.block_origins = &f.flat.block_origins;
      std::string audit;
      const Status emitted = emit_auditable(audit, ctx, f.settings.method);
      EXPECT_TRUE(emitted.ok()) << f.name << (desktop ? ", desktop: " : ", firmware: ")
                                << (emitted.ok() ? "" : emitted.error());
      EXPECT_NE(audit.find("BLOCK INVENTORY"), std::string::npos) << f.name;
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
