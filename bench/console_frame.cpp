// One frame of the Analysis Console window (ImGui layout, OpenGL rendering,
// presentation) with ten analog series of 1,000,000 samples each in its window, as a
// ratio to the same frame of an empty console: once as (time, value) pairs, once as a
// simulated run records them (f32 values on one shared time axis). Needs a display
// (run under xvfb-run).
#include <GL/gl.h>
#include <imgui.h>

#include <cmath>

#include "app_window.h"
#include "ratio.h"
#include "view/analysis_console.h"

namespace {

using namespace qv;

constexpr int k_frames = 200;
constexpr std::size_t k_series = 10;
constexpr std::size_t k_samples = 1'000'000;

bench::AppWindow* g_gui = nullptr;

ScopeTraces long_traces() {
  ScopeTraces traces;
  for (std::size_t s = 0; s < k_series; ++s) {
    std::vector<TraceSample>& samples = traces[s + 1]["y0"].pairs();
    samples.reserve(k_samples);
    for (std::size_t i = 0; i < k_samples; ++i) {
      const double t = 1e-4 * static_cast<double>(i);
      samples.push_back({t, std::sin(t * (1.0 + static_cast<double>(s))) + 0.01 * static_cast<double>(i % 7)});
    }
  }
  return traces;
}

// The same values, as a run records them: f32 values on one axis of f32 times.
ScopeTraces recorded_traces() {
  auto axis = std::make_shared<TimeAxis>();
  axis->reserve(k_samples);
  for (std::size_t i = 0; i < k_samples; ++i) axis->push_back(static_cast<float>(1e-4 * static_cast<double>(i)));
  ScopeTraces traces;
  for (std::size_t s = 0; s < k_series; ++s) {
    TraceSeries& series = traces[s + 1]["y0"] = TraceSeries::on_axis(axis, SampleCoding::Float32);
    series.reserve(k_samples);
    for (std::size_t i = 0; i < k_samples; ++i) {
      const double t = static_cast<double>((*axis)[i]);
      series.append_cell(float_cell(
          static_cast<float>(std::sin(t * (1.0 + static_cast<double>(s))) + 0.01 * static_cast<double>(i % 7))));
    }
  }
  return traces;
}

void frame(App& app) {
  Window& window = *g_gui->window;
  window.begin_frame();
  ImGui::SetNextWindowPos(ImVec2(100, 300));
  ImGui::SetNextWindowSize(ImVec2(1000, 380));
  ImGui::Begin("Analysis Console");
  show_analysis_console(app, app.project.main_sheet());
  ImGui::End();
  window.render();
  glFinish();
  window.present();
}

void run_frames(benchmark::State& state, const ScopeTraces& shown) {
  if (!g_gui) {
    state.SkipWithError("no display");
    return;
  }
  App& app = *g_gui->app;
  app.scope_traces = shown;
  ++app.traces_revision;
  app.window_start = app.data_start = 0;
  app.window_end = app.data_end = 100;
  frame(app);  // pyramids, decimated lines and layers built before timing: an unchanged console is timed
  for (auto _ : state) frame(app);
}

void BM_ConsoleEmpty(benchmark::State& state) { run_frames(state, {}); }
void BM_ConsoleTenMillionSamples(benchmark::State& state) {
  static const ScopeTraces traces = long_traces();
  run_frames(state, traces);
}
void BM_ConsoleTenMillionRecordedSamples(benchmark::State& state) {
  static const ScopeTraces traces = recorded_traces();
  run_frames(state, traces);
}

BENCHMARK(BM_ConsoleEmpty)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(k_frames)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->UseRealTime();
BENCHMARK(BM_ConsoleTenMillionSamples)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(k_frames)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->UseRealTime();

BENCHMARK(BM_ConsoleTenMillionRecordedSamples)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(k_frames)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->UseRealTime();

QV_RATIO("BM_ConsoleTenMillionSamples/iterations:200/repeats:5/real_time_median",
         "BM_ConsoleEmpty/iterations:200/repeats:5/real_time_median", 3);
QV_RATIO("BM_ConsoleTenMillionRecordedSamples/iterations:200/repeats:5/real_time_median",
         "BM_ConsoleEmpty/iterations:200/repeats:5/real_time_median", 3);

}  // namespace

int main(int argc, char** argv) {
  bench::AppWindow gui;
  if (gui.open()) g_gui = &gui;
  const int result = bench::run_with_ratios(argc, argv);
  g_gui = nullptr;
  return result;
}
