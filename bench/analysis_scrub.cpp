// Whole frames of the application (ImGui layout, OpenGL rendering, presentation) while
// the user scrubs the analysis time of a stiff 32-state loop with the Poles pane and its
// root locus shown: every snapshot the time enters asks for its poles and root locus,
// seconds of work. Timed: the longest frame of a scrub across every snapshot, two frames
// at each, and then until the analyses of the last one have arrived; as a ratio to the
// longest frame of as many frames with the time held still, and against an aim of 100 ms
// of its own. Needs a display (run under xvfb-run).
#include <GL/gl.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "app_window.h"
#include "control/analysis_results.h"
#include "model/ports.h"
#include "ratio.h"

namespace {

using namespace qv;

constexpr double k_aim_ms = 100;

bench::AppWindow* g_gui = nullptr;
double g_longest_scrub_ms = 0;

// Blocks placed on the main sheet and wired from an output "out" to a named input.
class SheetBuilder {
 public:
  explicit SheetBuilder(App& app) : app_(app) {
    app.project = Project();
    app.active_sheet = app.project.main_sheet_id;
    app.navigation_stack = {app.active_sheet};
  }
  Block add(std::string_view type, Vec2 at, const ParameterMap& changes = {}) {
    const BlockRegistry& catalogue = app_.block_registry;
    Block b = Block::new_block(app_.project.next_object_id(), catalogue.block_types,
                               catalogue.find_block_type(type).value(), at.x, at.y);
    for (const auto& [name, value] : changes) b.parameter_values.insert_or_assign(name, value);
    app_.project.main_sheet().blocks.push_back(b);
    return b;
  }
  void wire(const Block& from, const Block& to, std::string_view input = "in") {
    Connection c;
    c.id = app_.project.next_object_id();
    c.points = {find_named_port(from, app_.block_registry, PortKind::Output, "out").value(),
                find_named_port(to, app_.block_registry, PortKind::Input, input).value()};
    app_.project.main_sheet().connections.push_back(std::move(c));
  }

 private:
  App& app_;
};

ParameterValue real(float f) { return ParameterValue::float_value(f); }

// 0.05·(s + 1)⁴ / (s·(1e-7·s + 1)⁴·Π(τᵢ·s + 1)), τᵢ = 0.05 + 0.01·i for 27 lags, in
// unity feedback at rest, through a Gain Probe and a Frequency Probe, with a Scope: 32
// states, two derivative filters of T = 1e-7 among them. Ten snapshots over 1 s.
void build_stiff_loop(App& app) {
  SheetBuilder sheet(app);
  const float t = 1e-7f;
  sheet.add("ProjectSettings", {20, 150}, {{"duration", real(1.0f)}, {"timestep", real(1e-3f)}});
  const Block reference = sheet.add("Constant", {20, 40}, {{"value", real(0.0f)}});
  const Block junction = sheet.add("Subtractor", {55, 40});
  const Block probe = sheet.add("GainProbe", {90, 40}, {{"gain", real(0.05f)}});
  sheet.wire(reference, junction, "a");
  sheet.wire(junction, probe);
  Block last = sheet.add("Integrator", {125, 40});
  sheet.wire(probe, last);
  float x = 170;
  const auto append = [&](const char* type, const ParameterMap& parameters) {
    const Block next = sheet.add(type, {x, 40}, parameters);
    sheet.wire(last, next);
    last = next;
    x += 45;
  };
  for (int i = 0; i < 2; ++i)
    append("SecondOrderTransferFunction", {{"b2", real(1)}, {"b1", real(2)}, {"b0", real(1)},
                                           {"a2", real(t * t)}, {"a1", real(2 * t)}, {"a0", real(1)}});
  for (int i = 0; i < 27; ++i) append("FirstOrderLowPass", {{"time_constant", real(0.05f + 0.01f * i)}});
  const Block scope = sheet.add("Scope", {x, 90});
  sheet.wire(last, scope);
  append("FrequencyProbe", {});
  sheet.wire(last, junction, "b");
}

// One frame; its length in seconds.
double timed_frame() {
  const auto start = std::chrono::steady_clock::now();
  g_gui->frame();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool settled(const App& app) { return app.pole_set && app.root_locus_tried && !analyses_running(app); }

// Frames until the analyses at the time shown have arrived.
void frames_until_settled() {
  while (!settled(*g_gui->app)) g_gui->frame();
}

// The simulated loop with the Poles pane shown and its analyses at t = 0 arrived; false
// when the run gave no snapshots to scrub.
bool prepare(App& app) {
  if (app.snapshots) return true;
  build_stiff_loop(app);
  app.push_action({Action::Simulate{}});
  g_gui->frame();
  while (app.simulation_job) g_gui->frame();
  if (!app.snapshots || app.snapshots->size() < 4) return false;
  app.show_analysis_console = app.show_analysis_pane = true;
  app.prefer_bode = false;
  app.selected_time = 0.0;
  frames_until_settled();
  return true;
}

// The middle of snapshot i's span, the last one's end.
double time_in(const App& app, std::size_t i) {
  const std::vector<SimulationSnapshot>& s = *app.snapshots;
  return i + 1 < s.size() ? (s[i].time + s[i + 1].time) / 2 : s[i].time;
}

void BM_ScrubStiffLoop(benchmark::State& state) {
  if (!g_gui || !prepare(*g_gui->app)) {
    state.SkipWithError(g_gui ? "the run gave no snapshots" : "no display");
    return;
  }
  App& app = *g_gui->app;
  for (auto _ : state) {
    double longest = 0;
    // Across every snapshot and back to the first: the first frames of each ask for work.
    const std::size_t n = app.snapshots->size();
    for (std::size_t k = 1; k <= n; ++k) {
      app.selected_time = time_in(app, k % n);
      for (int f = 0; f < 2; ++f) longest = std::max(longest, timed_frame());
    }
    while (!settled(app)) longest = std::max(longest, timed_frame());
    state.SetIterationTime(longest);
    g_longest_scrub_ms = std::max(g_longest_scrub_ms, longest * 1e3);
  }
}

void BM_StillStiffLoop(benchmark::State& state) {
  if (!g_gui || !prepare(*g_gui->app)) {
    state.SkipWithError(g_gui ? "the run gave no snapshots" : "no display");
    return;
  }
  App& app = *g_gui->app;
  frames_until_settled();
  for (auto _ : state) {
    double longest = 0;
    for (std::size_t k = 0; k < 2 * app.snapshots->size(); ++k) longest = std::max(longest, timed_frame());
    state.SetIterationTime(longest);
  }
}

BENCHMARK(BM_ScrubStiffLoop)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseManualTime();
BENCHMARK(BM_StillStiffLoop)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->UseManualTime();

QV_RATIO("BM_ScrubStiffLoop/iterations:2/repeats:3/manual_time_median",
         "BM_StillStiffLoop/iterations:20/repeats:3/manual_time_median", 5);

}  // namespace

int main(int argc, char** argv) {
  bench::AppWindow gui;
  if (gui.open()) g_gui = &gui;
  const int result = bench::run_with_ratios(argc, argv);
  if (g_longest_scrub_ms > 0)
    std::printf("longest frame while scrubbing %.1f ms (aim <= %.0f ms)%s\n", g_longest_scrub_ms, k_aim_ms,
                g_longest_scrub_ms <= k_aim_ms ? "" : "  ABOVE AIM");
  g_gui = nullptr;
  return result;
}
