// The memory of a long Simulate run: the PID example run for 99,999 s at its step of
// 0.01 s (about 10⁷ steps) through the Simulate action, its worker and the hand-over to
// the console. The heap in use (the arenas and the chunks of their own that large
// vectors take) is read every millisecond while the run goes on and once after the
// hand-over; its peak growth over the heap before the run, less the run's shared time
// axis, is divided by the samples of the probed series. The ratio printed is those
// bytes per sample against one byte.
#include <imgui.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "control/action_handler/dispatch.h"
#include "control/action_handler/simulation.h"
#include "ratio.h"
#include "view/app.h"

namespace {

using namespace qv;

constexpr std::uint64_t k_pid_example = 4;
constexpr double k_aim = 5.0;

std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

int measure() {
  ImGuiContext* const gui = ImGui::CreateContext();
  auto app = std::make_unique<App>(*gui);
  dispatch_action(*app, {FileAction{FileAction::OpenExample{k_pid_example}}});
  for (Block& b : app->project.main_sheet().blocks)
    if (b.block_type_id == "ProjectSettings")
      b.parameter_values.insert_or_assign("duration", ParameterValue::float_value(99'999.0f));
  app->analysis.pole_tracking = false;  // its snapshots are bounded apart from the run's length

  const std::size_t before = heap_in_use();
  if (before == 0) return bench::cannot_run({"this allocator does not report its heap"});
  const auto start = std::chrono::steady_clock::now();
  start_simulation(*app, app->project);
  if (!app->simulation_job) return bench::cannot_run({"the run did not start"});
  const std::uint64_t steps = app->simulation_job->steps();
  std::size_t peak = before;
  while (!app->simulation_job->finished()) {
    peak = std::max(peak, heap_in_use());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  collect_simulation(*app);
  peak = std::max(peak, heap_in_use());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::size_t samples = 0, series = 0, axis_bytes = 0;
  for (const auto& [id, signals] : app->scope_traces)
    for (const auto& [name, s] : signals) {
      samples += s.size();
      ++series;
      if (s.axis()) axis_bytes = s.axis()->capacity() * sizeof(float);
    }
  if (samples == 0) return bench::cannot_run({"the run recorded nothing"});
  const double growth = static_cast<double>(peak - before);
  const double per_sample = (growth - static_cast<double>(axis_bytes)) / static_cast<double>(samples);
  std::printf("steps %llu, probed series %zu, samples %zu, run and hand-over %.2f s\n",
              static_cast<unsigned long long>(steps), series, samples, seconds);
  std::printf("heap growth at its peak %.1f MB, of which the shared time axis %.1f MB\n", growth / 1e6,
              static_cast<double>(axis_bytes) / 1e6);
  std::printf("ratio peak heap bytes per probed sample / 1 byte = %.2f (aim <= %.2f)%s\n", per_sample, k_aim,
              per_sample <= k_aim ? "" : "  ABOVE AIM");
  std::fflush(stdout);
  app.reset();
  ImGui::DestroyContext(gui);
  return 0;
}

}  // namespace

int main() { return measure(); }
