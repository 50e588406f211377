// The periodic task of the firmware: its schedule, the order of a cycle's steps, where
// the outputs are flushed and which timing figures it measures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "codegen/peripheral_models.h"
#include "platforms/simulated_firmware.h"

namespace qv::test {
namespace {

// Generates the firmware's periodic task as Rust text for small simulations and checks its lines
// and their order. Most tests build a model with speed_model, choose export settings and pass both
// to task_of, which returns only the task's section; the rounding test calls schedule_period_us
// directly. One test pins the whole task, and the others vary a single aspect, such as the step
// time, the timing switches or the output timing. A line is matched with a newline on both sides,
// so the first line of a text is found only if a newline is put before it.
bool has_line(const std::string& text, std::string_view line) {
  return text.find("\n" + std::string(line) + "\n") != std::string::npos;
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa"
  // occurs twice in "aaa". No match gives 0.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A constant on a scope labelled "speed"; with `register_write`, an integer constant
// written to a register as well.
Simulation speed_model(float dt, bool register_write = false) {
  FlatModel model;
  model.add("Constant", 1).add("Scope", 2, "", {{"label", S("speed")}}).wire(1, "out", 2, "in");
  if (register_write) {
    // These blocks form a chain separate from the scope, so the reported "speed" signal is the
    // same with and without the register write.
    model.add("ConstantInteger", 3).add("RegisterWrite", 4, "", {{"address", S("0x40020014")}});
    model.wire(3, "out", 4, "value");
  }
  return model.simulate(IntegrationMethod::Euler, dt);
}

std::string task_of(Simulation sim, Stm32ExportSettings settings) {
  // Both arguments are moved into the firmware object, so a caller must read what it needs from a
  // named simulation before handing it over.
  return SimulatedFirmware(std::move(sim), std::move(settings)).section(emit_periodic_task);
}

TEST(PeriodicTask, SchedulePeriodRoundsHalfAwayFromZero) {
  // The 2.5 µs case separates this rounding from half-to-even, which would give 2. A step of 1e4 s
  // is 1e10 µs, above the u32 maximum of 4294967295, and is clamped to it. Negative and NaN steps
  // give 0.
  const struct {
    const char* label;
    float dt;
    std::uint32_t period;
  } cases[] = {
      {"10 ms", 0.01f, 10000},
      {"1 ms", 0.001f, 1000},
      {"0.4 µs", 0.0000004f, 0},
      {"2.5 µs", 0.0000025f, 3},
      {"negative", -0.001f, 0},
      {"beyond u32", 1e4f, std::numeric_limits<std::uint32_t>::max()},
      {"NaN", std::nanf(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(schedule_period_us(c.dt), c.period) << c.label;
}

// Binary with every timing figure, Deferred outputs with a register write, TIM5: every
// optional line of the task, in order.
TEST(PeriodicTask, EveryStepInOrder) {
  // A default TimingTracking switches on all three figures: execution time, jitter and overruns.
  Stm32ExportSettings settings = firmware_settings(ReportingFormat::Binary, TimingTracking{}, OutputTiming::Deferred);
  settings.rtic_timer = "TIM5";
  Simulation sim = speed_model(0.01f, true);
  // Read here because the simulation is moved into task_of below. The slot goes into the expected
  // packet line, so the test does not depend on how work slots are numbered.
  const std::string scope = std::to_string(sim.probes.at(1).slot);
  ASSERT_EQ(sim.probes.at(1).label, "speed");
  // The packet has 25 bytes: 1 marker, 8 for the tick count and 4 for each of the four columns. It
  // is built before end_step and the timing section, so its exec_max covers earlier cycles only,
  // while its jitter belongs to the current one. The deferred flush runs before cycle_edge is
  // taken, so its duration counts as jitter and not as execution time. The header is printed at
  // tick 0 and then every 1000 ticks, which is 10 s at this step.
  EXPECT_EQ(task_of(std::move(sim), settings),
            "    #[task(local = [sys, ticks, res, exec_max, overruns])]\n"
            "    async fn periodic(mut cx: periodic::Context) {\n"
            "        let dt = 0.010000;\n"
            "        let header_str = \"#QV,Fmt=Bin,Dt=0.010000,Cols=speed:Float;exec_us:Integer;jitter_us:Integer;"
            "overruns:Integer\";\n"
            "        // Initialize the schedule baseline\n"
            "        let mut next_instant = Tim5::now();\n"
            "\n"
            "        loop {\n"
            "            // Drift-free periodic:\n"
            "            next_instant += 10000u32.micros();\n"
            "            \n"
            "            Tim5::delay_until(next_instant).await;\n"
            "            // Plan 50: deferred output flush (previous cycle)\n"
            "            sync_outputs(cx.local.sys, cx.local.res);\n"
            "            flush_deferred_registers(cx.local.sys);\n"
            "            let cycle_edge = Tim5::now();\n"
            "            let jitter_us = (cycle_edge - next_instant).to_micros() as u32;\n"
            "            let t = ((*cx.local.ticks as f64) * (dt as f64)) as f32;\n"
            "\n"
            "            // 0. Sync Inputs\n"
            "            sync_inputs(cx.local.sys, cx.local.res);\n"
            "            // 1. Pre-Step (Sources), 2. Evaluate & Commit\n"
            "            begin_step(cx.local.sys, t, dt);\n"
            "            if *cx.local.ticks % 1000 == 0 {\n"
            "                rprintln!(\"{}\", header_str);\n"
            "            }\n"
            "            // Binary Packet\n"
            "            use rtt_target::UpChannel;\n"
            "            if let Some(mut chan) = unsafe { UpChannel::conjure(0) } {\n"
            "                let mut packet = [0u8; 25];\n"
            "                packet[0] = 0xAA;\n"
            "                packet[1..9].copy_from_slice(&cx.local.ticks.to_le_bytes());\n"
            "                packet[9..13].copy_from_slice(&cx.local.sys.work_float[" + scope + "].to_le_bytes());\n"
            "                packet[13..17].copy_from_slice(&(*cx.local.exec_max as i32).to_le_bytes());\n"
            "                packet[17..21].copy_from_slice(&(jitter_us as i32).to_le_bytes());\n"
            "                packet[21..25].copy_from_slice(&(*cx.local.overruns as i32).to_le_bytes());\n"
            "                chan.write(&packet);\n"
            "            }\n"
            "            // 3. Step\n"
            "            end_step(cx.local.sys, t, dt);\n"
            "            // 5. Timing diagnostics (Plan 51)\n"
            "            let exec_us = (Tim5::now() - cycle_edge).to_micros() as u32;\n"
            "            if exec_us > 10000u32 { *cx.local.overruns = cx.local.overruns.saturating_add(1); }\n"
            "            if exec_us > *cx.local.exec_max { *cx.local.exec_max = exec_us; }\n"
            "            *cx.local.ticks += 1;\n"
            "        }\n"
            "    }\n"
            "}\n");
}

TEST(PeriodicTask, ScheduleLines) {
  // The step time is written with six decimals where these hold the value, and otherwise in a form
  // that keeps it, such as 4e-7. The schedule uses whole microseconds instead: 0.0015625 s is
  // 1562.5 µs and rounds to 1563, while 0.4 µs rounds to 0, so next_instant never advances.
  const struct {
    const char* label;
    float dt;
    const char* timer;
    std::vector<std::string> lines;
  } cases[] = {
      {"10 ms", 0.01f, "TIM2",
       {"        let dt = 0.010000;", "            next_instant += 10000u32.micros();",
        "        let mut next_instant = Tim2::now();", "            Tim2::delay_until(next_instant).await;"}},
      {"0.4 µs never waits, but steps by its dt", 0.0000004f, "TIM2",
       {"        let dt = 4e-7;", "            next_instant += 0u32.micros();"}},
      {"a dt six decimals cannot hold", 0.0015625f, "TIM2",
       {"        let dt = 0.0015625;", "            next_instant += 1563u32.micros();"}},
      {"TIM5", 0.001f, "TIM5",
       {"        let dt = 0.001000;", "            next_instant += 1000u32.micros();",
        "        let mut next_instant = Tim5::now();", "            Tim5::delay_until(next_instant).await;"}},
  };
  for (const auto& c : cases) {
    Stm32ExportSettings settings = firmware_settings(ReportingFormat::Text);
    // The timer name must reach both the baseline and the wait, written as the type Tim2 or Tim5.
    settings.rtic_timer = c.timer;
    const std::string task = task_of(speed_model(c.dt), settings);
    for (const std::string& line : c.lines) EXPECT_TRUE(has_line(task, line)) << c.label << ": " << line;
  }
}

TEST(PeriodicTask, TimingLinesFollowTheSwitches) {
  // The switches are, in order, execution time, jitter and overruns.
  const TimingTracking jitter_only{false, true, false};
  // Text reporting drops the timing lines even with every switch on. Jitter needs cycle_edge but
  // keeps nothing between cycles, so it adds no local; execution time needs exec_max as a local
  // and the timing section after the step.
  const struct {
    const char* label;
    Stm32ExportSettings settings;
    const char* locals;
    bool cycle_edge, jitter, timing_section;
  } cases[] = {
      {"Text with a monitor", firmware_settings(ReportingFormat::Text, TimingTracking{}), "sys, ticks, res", false,
       false, false},
      {"Binary, jitter only", firmware_settings(ReportingFormat::Binary, jitter_only), "sys, ticks, res", true, true,
       false},
      {"Binary, exec only", firmware_settings(ReportingFormat::Binary, TimingTracking{true, false, false}),
       "sys, ticks, res, exec_max", true, false, true},
      {"Binary without a monitor", firmware_settings(ReportingFormat::Binary), "sys, ticks, res", false, false, false},
  };
  for (const auto& c : cases) {
    // The attribute with the locals is the task's first line, so has_line needs this newline in
    // front to find it.
    const std::string task = "\n" + task_of(speed_model(0.001f), c.settings);
    EXPECT_TRUE(has_line(task, "    #[task(local = [" + std::string(c.locals) + "])]")) << c.label;
    EXPECT_EQ(has_line(task, "            let cycle_edge = Tim2::now();"), c.cycle_edge) << c.label;
    EXPECT_EQ(has_line(task, "            let jitter_us = (cycle_edge - next_instant).to_micros() as u32;"), c.jitter)
        << c.label;
    EXPECT_EQ(has_line(task, "            // 5. Timing diagnostics (Plan 51)"), c.timing_section) << c.label;
    // Overruns are absent in all four cases: the switch is off, there is no monitor, or the format
    // is Text.
    EXPECT_EQ(task.find("overruns") != std::string::npos, false) << c.label;
  }
}

// Outputs reach the pins after the step, or at the start of the next cycle when deferred.
TEST(PeriodicTask, OutputFlushFollowsTheTiming) {
  const std::string step = "            end_step(cx.local.sys, t, dt);\n";
  // This and the neighbouring fragments include indentation and line ends, so that joining them
  // gives the exact run of lines expected in the task.
  const std::string sync = "            sync_outputs(cx.local.sys, cx.local.res);\n";
  const std::string registers = "            flush_deferred_registers(cx.local.sys);\n";
  const std::string wait = "            Tim2::delay_until(next_instant).await;\n";
  const std::string deferred_head = "            // Plan 50: deferred output flush (previous cycle)\n";
  // Immediate timing calls no register flush from the task, even with a register write in the
  // model. Grouped timing flushes the registers right after sync_outputs, still behind the step.
  // Deferred timing moves both calls behind the wait of the next cycle and leaves nothing between
  // the step and the tick count.
  const struct {
    const char* label;
    OutputTiming timing;
    bool register_write;
    std::string after_wait, after_step;
  } cases[] = {
      {"Immediate with a register write", OutputTiming::Immediate, true, "",
       "            // 4. Sync Outputs\n" + sync + "\n"},
      {"Immediate (grouped) with a register write", OutputTiming::ImmediateGrouped, true, "",
       "            // 4. Sync Outputs\n" + sync + registers + "\n"},
      {"Deferred with a register write", OutputTiming::Deferred, true, deferred_head + sync + registers, ""},
      {"Deferred without one", OutputTiming::Deferred, false, deferred_head + sync, ""},
  };
  for (const auto& c : cases) {
    const std::string task =
        task_of(speed_model(0.001f, c.register_write), firmware_settings(ReportingFormat::Text, {}, c.timing));
    // Text reporting adds no timing lines, so the computation of t must follow directly after the
    // wait and any deferred flush. A stray line between them breaks the match.
    EXPECT_NE(task.find(wait + c.after_wait + "            let t ="), std::string::npos) << c.label;
    EXPECT_NE(task.find(step + c.after_step + "            *cx.local.ticks += 1;\n"), std::string::npos) << c.label;
    // Guards against outputs being written in both places, which the two searches above would not
    // notice.
    EXPECT_EQ(count_of(task, "sync_outputs("), 1u) << c.label;
  }
}

TEST(PeriodicTask, DeferredBusTransfersAreFlushed) {
  FlatModel model = bus_model();
  // Both flags are needed for the transfer to be deferred; the trigger wired below comes from
  // block 1 of the shared bus model.
  model.add("SPITransfer", 0x1B, "", {{"instance", S("SPI1")}, {"async_mode", B(true)}, {"defer_transfer", B(true)}});
  model.wire(1, "out", 0x1B, "trigger");
  const std::string bus = "            flush_deferred_bus(cx.local.sys);\n";
  // The count must be exactly one, so a repeated flush in the same cycle would fail as well.
  EXPECT_EQ(count_of(task_of(model.simulate(), firmware_settings(ReportingFormat::Text, {}, OutputTiming::Deferred)),
                     bus),
            1u);
  // The same model without the deferred timing: the block's own defer_transfer flag is not enough
  // to bring in the bus flush.
  EXPECT_EQ(count_of(task_of(model.simulate(), firmware_settings(ReportingFormat::Text)), bus), 0u);
}

}  // namespace
}  // namespace qv::test
