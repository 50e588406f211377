// The Analysis Console in a real window, dark and light: a simulated project with
// analog and digital scopes in two plot groups, a snapshot ghost, a live stream with
// timing figures, and the hints of a console with every pane off. The project is also
// saved to the test output folder, to open it in the application.
#include <gtest/gtest.h>

#include <cmath>

#include "control/action_handler/file_examples.h"
#include "control/action_handler/simulation.h"
#include "control/analysis_results.h"
#include "model/ports.h"
#include "model/project_file.h"
#include "view/screen.h"
#include "view/sheet_setup.h"
#include "view/signal_monitor.h"
#include "view/drawn_text.h"
#include "support/parameter_values.h"

namespace qv {
namespace {

using test::real;
using test::text;

// Sine and square in "Plot 1", a damped sine and an 8-bit DigitalScope in "Plot 2",
// three seconds at 1 ms.
void build_console_project(App& app) {
  test::SheetSetup p(app);
  p.add("ProjectSettings", {330, 240}, {{"duration", real(3)}, {"timestep", real(0.001f)}});
  const Block sine = p.add("SineSource", {40, 60}, {{"frequency", real(1.5f)}});
  p.wire(sine, p.add("Scope", {120, 60}, {{"label", text("sine")}, {"plot_group", text("Plot 1")}}));
  const Block square = p.add("SquareSource", {40, 100}, {{"amplitude", real(0.8f)}});
  p.wire(square, p.add("Scope", {120, 100}, {{"label", text("square")}, {"plot_group", text("Plot 1")}}));
  const Block fast = p.add("SineSource", {40, 140}, {{"frequency", real(4)}, {"amplitude", real(2)}});
  p.wire(fast, p.add("Scope", {120, 140}, {{"label", text("fast")}, {"plot_group", text("Plot 2")}}));
  const Block bits = p.add("ConstantInteger", {40, 180});
  p.wire(bits, p.add("DigitalScope", {120, 180}, {{"label", text("status")}, {"plot_group", text("Plot 2")}}));
  for (Block& b : app.project.main_sheet().blocks)
    if (b.block_type_id == "ConstantInteger") b.parameter_values.insert_or_assign("value", ParameterValue::int_value(0xA5));
}

void simulate(test::Screen& s) {
  s.app->push_action({Action::Simulate{}});
  s.frames(1);
  await_simulation(*s.app);
  s.frames(3);
}

class ConsoleScreenshots : public ::testing::TestWithParam<bool> {
 protected:
  const char* mode() const { return GetParam() ? "dark" : "light"; }
  std::string name(const char* what) const { return std::string("analysis_console_") + what + "_" + mode() + ".png"; }
};

TEST_P(ConsoleScreenshots, SimulatedGroupsWithDigitalLanesAndSnapshot) {
  test::Screen s(GetParam());
  ASSERT_TRUE(s.window);
  App& app = *s.app;
  build_console_project(app);
  simulate(s);
  ASSERT_TRUE(app.show_analysis_console);
  ASSERT_EQ(app.scope_traces.size(), 4u);
  if (GetParam()) {
    std::filesystem::create_directories(QV_TEST_OUTPUT_DIR);
    EXPECT_TRUE(write_project_file(app.project, app.block_registry, QV_TEST_OUTPUT_DIR "/console_scopes.json").ok());
  }
  app.selected_time = 1.2;
  test::save_screenshot(s.frames(2), name("plot1"));

  // A snapshot of this run, then a run with another frequency: the ghost stays behind.
  toggle_snapshot(app, digital_scope_ids(app, app.project.main_sheet().blocks, app.block_registry));
  for (Block& b : app.project.main_sheet().blocks)
    if (b.block_type_id == "SineSource") b.parameter_values.insert_or_assign("phase", real(1));
  simulate(s);
  ASSERT_TRUE(app.snapshot_traces);
  app.selected_plot_group = 2;
  app.selected_time = 2.0;
  test::save_screenshot(s.frames(2), name("plot2_snapshot"));
}

TEST_P(ConsoleScreenshots, LiveStreamWithTimingFigures) {
  test::Screen s(GetParam());
  ASSERT_TRUE(s.window);
  App& app = *s.app;
  build_console_project(app);
  simulate(s);  // channels and origins as a programmed board would have them
  std::uint64_t sine = 0, status = 0;
  for (const auto& [id, channel] : app.scope_channels) {
    if (channel.label == "sine") sine = id;
    if (channel.label == "status") status = id;
  }
  // Twelve seconds of a stream at 1 kHz, as the telemetry intake leaves them.
  app.run_traces = ScopeTraces{};
  app.scope_traces.clear();
  ++app.traces_revision;
  for (int k = 0; k <= 12000; ++k) {
    const double t = k * 0.001;
    app.scope_traces[sine]["y0"].push_back({t, std::sin(2 * t) * std::exp(-0.1 * t)});
    app.scope_traces[status]["y0"].push_back({t, static_cast<double>((k / 500) % 16)});
  }
  app.latest_values[sine]["y0"] = app.scope_traces[sine]["y0"].back().value;
  app.latest_time = app.data_end = 12;
  app.data_start = 0;
  app.window_start = 2;
  app.window_end = 12;
  app.follow_live = true;
  app.target_running = true;
  app.sample_period = static_cast<double>(0.001f);
  app.timing_values = {{"exec_us", 930}, {"jitter_us", 4.5}, {"overruns", 3}, {"spi1_stall", 40}};
  app.selected_time.reset();
  test::save_screenshot(s.frames(2), name("live"));
}

// Series far denser than the plot's pixel columns, drawn per column: a noisy sine, a
// chirp, a square wave with sharp edges and a slow ramp, 200 000 samples each.
TEST_P(ConsoleScreenshots, DenseTracesDrawnPerColumn) {
  test::Screen s(GetParam());
  ASSERT_TRUE(s.window);
  App& app = *s.app;
  app.show_analysis_console = true;
  constexpr int k_samples = 200'000;
  for (int k = 0; k < k_samples; ++k) {
    const double t = 1e-4 * k;
    app.scope_traces[1]["y0"].push_back({t, std::sin(t) + 0.05 * ((k * 7919) % 13) / 13.0});
    app.scope_traces[2]["y0"].push_back({t, 0.8 * std::sin(0.05 * t * t)});
    app.scope_traces[3]["y0"].push_back({t, std::fmod(t, 5) < 2.5 ? -1.2 : -0.6});
    app.scope_traces[4]["y0"].push_back({t, 1.5 - t / 20});
  }
  ++app.traces_revision;
  app.window_start = app.data_start = 0;
  app.window_end = app.data_end = 20;
  test::save_screenshot(s.frames(3), name("dense"));
}

TEST_P(ConsoleScreenshots, HintsWithEveryPaneOff) {
  test::Screen s(GetParam());
  ASSERT_TRUE(s.window);
  App& app = *s.app;
  app.show_analysis_console = true;
  app.show_signal_monitor = false;
  test::save_screenshot(s.frames(3), name("no_results"));
  app.snapshots = std::vector<SimulationSnapshot>(1);
  app.kept_simulation.emplace();
  app.kept_simulation->sizes.state_float = 1;
  app.show_analysis_pane = false;
  test::save_screenshot(s.frames(2), name("no_panes"));
}

// The PI Controller example, simulated with pole tracking: its stable loop has gain
// probes for the root locus and a frequency probe for the Bode plot.
TEST_P(ConsoleScreenshots, PolePaneAndBodePaneOfAStableLoop) {
  test::Screen s(GetParam());
  ASSERT_TRUE(s.window);
  App& app = *s.app;
  Result<Project> loaded = parse_project_file(app.block_registry, *builtin_example_text(3));
  ASSERT_TRUE(loaded.ok());
  app.project = std::move(loaded).value();
  app.active_sheet = app.project.main_sheet_id;
  app.navigation_stack = {app.active_sheet};
  simulate(s);
  ASSERT_TRUE(app.snapshots);
  app.show_analysis_pane = true;
  app.prefer_bode = false;
  s.frames(2);
  ASSERT_TRUE(app.root_locus) << app.root_locus_error.value_or("");
  test::save_screenshot(s.frames(2), name("poles"));
  app.prefer_bode = true;
  s.frames(2);
  ASSERT_TRUE(app.bode_response) << app.bode_message.value_or("");
  EXPECT_TRUE(app.bode_response->gain_crossover);
  test::save_screenshot(s.frames(2), name("bode"));
  // A block on the loop whose memory is held: the note takes the lines it needs under
  // the margins, and the plots give them room.
  app.bode_response->held_memory_note =
      "Q31 Speed Filter holds its Q1.31 memory q fixed: the margins leave out its dynamics";
  test::save_screenshot(s.frames(2), name("bode_held_memory"));
}

// Twenty first-order lags in series (τ log-spaced from 1e-3 to 1e2 s) closed through a
// gain probe of 1.2: the default range follows the loop and holds both crossovers; a
// chosen range above them shows where they lie in place of the margins.
TEST_P(ConsoleScreenshots, BodePaneOfTwentyLagsOverTheirOwnAndAChosenRange) {
  test::Screen s(GetParam());
  ASSERT_TRUE(s.window);
  App& app = *s.app;
  test::SheetSetup p(app);
  p.add("ProjectSettings", {360, 260}, {{"duration", real(0.3f)}, {"timestep", real(1e-4f)}});
  const Block reference = p.add("Constant", {20, 40});
  const Block junction = p.add("Subtractor", {50, 40});
  const Block gain = p.add("GainProbe", {80, 40}, {{"gain", real(1.2f)}});
  p.wire(reference, junction, "a");
  p.wire(junction, gain);
  Block previous = gain;
  for (int i = 0; i < 20; ++i) {
    const float tau = std::pow(10.0f, -3.0f + 5.0f * static_cast<float>(i) / 19);
    const Vec2 at{static_cast<float>(40 + 36 * (i % 10)), static_cast<float>(100 + 40 * (i / 10))};
    const Block lag = p.add("FirstOrderLowPass", at, {{"time_constant", real(tau)}});
    p.wire(previous, lag);
    previous = lag;
  }
  const Block probe = p.add("FrequencyProbe", {120, 200});
  p.wire(previous, probe);
  p.wire(probe, junction, "b");
  simulate(s);
  ASSERT_TRUE(app.snapshots);
  ASSERT_FALSE(app.frequency_probe_choices.empty());
  app.show_analysis_pane = true;
  app.prefer_bode = true;
  s.frames(2);
  ASSERT_TRUE(app.bode_response) << app.bode_message.value_or("");
  ASSERT_TRUE(app.bode_response->phase_margin && app.bode_response->gain_margin);
  EXPECT_NEAR(*app.bode_response->phase_margin, 116.0, 0.05);
  EXPECT_NEAR(*app.bode_response->gain_margin, 10.51, 0.01);
  test::save_screenshot(s.frames(2), name("bode_twenty_lags"));

  app.analysis.bode_min_frequency = 0.02;
  discard_bode_response(app);
  s.frames(2);
  ASSERT_TRUE(app.bode_response) << app.bode_message.value_or("");
  EXPECT_TRUE(app.bode_response->missed_gain_crossover && app.bode_response->missed_phase_crossover);
  test::save_screenshot(s.frames(2), name("bode_range_too_narrow"));
}

// K 5 → Gain 20 → Integrator → 0.05 s lag in unity feedback, stepped by Tustin at 10 ms:
// the continuous model's poles −10 ± 43.6j are stable (PM 25.2°), while the simulation,
// x⁺ = x + (T/2)(k + k₋₁), grows by 7.4 % a step; both panes say so, with the simulated
// loop's poles.
TEST_P(ConsoleScreenshots, BothPanesSayWhereTheSimulatedLoopParts) {
  test::Screen s(GetParam());
  ASSERT_TRUE(s.window);
  App& app = *s.app;
  test::SheetSetup p(app);
  p.add("ProjectSettings", {360, 260},
        {{"duration", real(1)}, {"timestep", real(0.01f)}, {"solver", text("Tustin")}});
  // The reference steps at 0.1 s: the trace grows from there.
  const Block reference = p.add("StepSource", {20, 40}, {{"step_time", real(0.1f)}});
  const Block junction = p.add("Subtractor", {60, 40});
  const Block k = p.add("GainProbe", {100, 40}, {{"gain", real(5)}});
  const Block twenty = p.add("Gain", {140, 40}, {{"gain", real(20)}});
  const Block integrator = p.add("Integrator", {180, 40});
  const Block lag = p.add("FirstOrderLowPass", {220, 40}, {{"time_constant", real(0.05f)}});
  const Block scope = p.add("Scope", {280, 40});
  const Block probe = p.add("FrequencyProbe", {220, 120});
  p.wire(reference, junction, "a");
  p.wire(junction, k);
  p.wire(k, twenty);
  p.wire(twenty, integrator);
  p.wire(integrator, lag);
  p.wire(lag, scope);
  p.wire(lag, probe);
  p.wire(probe, junction, "b");
  simulate(s);
  ASSERT_TRUE(app.snapshots);
  app.show_analysis_pane = true;
  app.selected_time = 0.5;
  const char* const note = "At dt = 10 ms the simulation (Tustin) grows by 7.4 % a step";
  app.prefer_bode = false;
  s.frames(2);
  ASSERT_TRUE(app.pole_set) << app.pole_set_error.value_or("");
  ASSERT_TRUE(app.console_rect);
  std::string shown = test::drawn_text(*app.console_rect);
  EXPECT_NE(shown.find("2 poles (2 stable, 0 unstable)"), std::string::npos) << shown;
  EXPECT_NE(shown.find(note), std::string::npos) << shown;
  EXPECT_NE(shown.find("7.13 ± 40.5j"), std::string::npos) << shown;
  test::save_screenshot(s.frames(2), name("simulated_loop_poles"));

  app.prefer_bode = true;
  s.frames(2);
  ASSERT_TRUE(app.bode_response) << app.bode_message.value_or("");
  shown = test::drawn_text(*app.console_rect);
  EXPECT_NE(shown.find("PM: 25.2°"), std::string::npos) << shown;
  EXPECT_NE(shown.find(note), std::string::npos) << shown;
  test::save_screenshot(s.frames(2), name("simulated_loop_bode"));
}

// A PI loop whose Saturation clips after the reference steps to 1: while it clips the
// Bode pane names it as the block that opens the loop; at 5 s, back inside its limits,
// the loop has the margins of a run that never clipped (PM 84.6° at 3.107 rad/s).
TEST_P(ConsoleScreenshots, BodePaneAtEveryTimeOfARunThatClipped) {
  test::Screen s(GetParam());
  ASSERT_TRUE(s.window);
  App& app = *s.app;
  test::SheetSetup p(app);
  p.add("ProjectSettings", {360, 260}, {{"duration", real(6)}, {"timestep", real(0.001f)}});
  const Block step = p.add("StepSource", {20, 40});
  const Block junction = p.add("Subtractor", {60, 40});
  const Block proportional = p.add("GainProbe", {100, 20}, {{"gain", real(3)}});
  const Block integral_gain = p.add("Gain", {100, 70}, {{"gain", real(4)}});
  const Block integrator =
      p.add("IntegratorLimited", {140, 70}, {{"lower_limit", real(-1)}, {"upper_limit", real(2)}});
  const Block sum = p.add("Adder", {180, 40});
  const Block saturation = p.add("Saturation", {220, 40}, {{"lower_limit", real(-1)}, {"upper_limit", real(1.5f)}});
  const Block plant = p.add("FirstOrderLowPass", {260, 40});
  const Block scope = p.add("Scope", {320, 40});
  const Block probe = p.add("FrequencyProbe", {260, 120});
  p.wire(step, junction, "a");
  p.wire(junction, proportional);
  p.wire(junction, integral_gain);
  p.wire(integral_gain, integrator);
  p.wire(proportional, sum, "a");
  p.wire(integrator, sum, "b");
  p.wire(sum, saturation);
  p.wire(saturation, plant);
  p.wire(plant, scope);
  p.wire(plant, probe);
  p.wire(probe, junction, "b");
  simulate(s);
  ASSERT_TRUE(app.snapshots);
  app.show_analysis_pane = true;
  app.prefer_bode = true;

  app.selected_time = 1.55;  // the snapshot of 1.5 s
  s.frames(2);
  ASSERT_TRUE(app.bode_message);
  EXPECT_EQ(app.bode_message->rfind("The loop is open at t = 1.50 s: Saturation ", 0), 0u) << *app.bode_message;
  EXPECT_NE(app.bode_message->find("is at its upper limit"), std::string::npos) << *app.bode_message;
  test::save_screenshot(s.frames(2), name("bode_clipping"));

  app.selected_time = 5.0;
  s.frames(2);
  ASSERT_TRUE(app.bode_response) << app.bode_message.value_or("");
  ASSERT_TRUE(app.bode_response->phase_margin);
  EXPECT_NEAR(*app.bode_response->phase_margin, 84.616, 0.01);
  EXPECT_NEAR(*app.bode_response->gain_crossover, 3.1075, 1e-4);
  test::save_screenshot(s.frames(2), name("bode_after_clipping"));
}

// A loop whose Rate Limiter is limiting after the reference steps, beside a Saturation
// held at its limit by a constant into a Scope of its own: the Bode pane names the Rate
// Limiter as the block that opens the loop, and not the Saturation off the loop.
TEST_P(ConsoleScreenshots, BodePaneNamesTheBlockOnTheLoopThatOpensIt) {
  test::Screen s(GetParam());
  ASSERT_TRUE(s.window);
  App& app = *s.app;
  test::SheetSetup p(app);
  p.add("ProjectSettings", {360, 260}, {{"duration", real(1)}, {"timestep", real(0.001f)}});
  const Block step = p.add("StepSource", {20, 40}, {{"step_time", real(0.05f)}, {"final_value", real(10)}});
  const Block junction = p.add("Subtractor", {60, 40});
  const Block probe = p.add("FrequencyProbe", {100, 40});
  const Block limiter = p.add("RateLimiter", {140, 40});
  const Block integrator = p.add("Integrator", {180, 40});
  const Block scope = p.add("Scope", {240, 40});
  const Block constant = p.add("Constant", {20, 140}, {{"value", real(5)}});
  const Block saturation = p.add("Saturation", {80, 140});
  const Block side_scope = p.add("Scope", {140, 140});
  p.wire(step, junction, "a");
  p.wire(junction, probe);
  p.wire(probe, limiter);
  p.wire(limiter, integrator);
  p.wire(integrator, scope);
  p.wire(integrator, junction, "b");
  p.wire(constant, saturation);
  p.wire(saturation, side_scope);
  simulate(s);
  ASSERT_TRUE(app.snapshots);
  app.show_analysis_pane = true;
  app.prefer_bode = true;

  app.selected_time = 0.55;  // the snapshot of 0.5 s
  s.frames(2);
  ASSERT_TRUE(app.bode_message);
  EXPECT_EQ(app.bode_message->rfind("The loop is open at t = 0.50 s: Rate Limiter ", 0), 0u) << *app.bode_message;
  EXPECT_TRUE(app.bode_message->ends_with(" has a small-signal gain of 0")) << *app.bode_message;
  EXPECT_EQ(app.bode_message->find("Saturation"), std::string::npos) << *app.bode_message;
  test::save_screenshot(s.frames(2), name("bode_rate_limiter_opens_the_loop"));
}

INSTANTIATE_TEST_SUITE_P(Look, ConsoleScreenshots, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& look) { return look.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace qv
