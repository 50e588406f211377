// A long Simulate run goes on on its worker: the window keeps drawing by itself and
// shows the progress strip, Cancel stops the run and keeps nothing of it, and a run
// holds each sample once.
#include <gtest/gtest.h>

#include <imgui_internal.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "control/action_handler/simulation.h"
#include "screen.h"
#include "support/parameter_values.h"
#include "view/simulation_progress.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test::real;

constexpr std::uint64_t k_pid_example = 4;

// Opens the PID example and sets its run to `duration` seconds (its step is 0.01 s).
void open_pid(test::Screen& s, float duration) {
  s.app->push_action({FileAction{FileAction::OpenExample{k_pid_example}}});
  s.frames(1);
  for (Block& b : s.app->project.main_sheet().blocks)
    if (b.block_type_id == "ProjectSettings") b.parameter_values.insert_or_assign("duration", real(duration));
}

// A frame as the application's loop draws it: waiting for input or for the repaint
// the last frame asked for, never longer than a second.
IconImage paced_frame(test::Screen& s) {
  s.window->begin_frame(1.0);
  s.app->update(*s.window);
  s.window->render();
  IconImage shot = s.window->read_pixels();
  s.window->present();
  return shot;
}

// Bytes allocated, in the arenas and in chunks of their own (large vectors).
std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

std::size_t sample_bytes(const ScopeTraces& traces) {
  std::size_t n = 0;
  for (const auto& [block, series] : traces)
    for (const auto& [name, samples] : series) n += samples.size() * sizeof(TraceSample);
  return n;
}

bool logged(const App& app, const std::string& text) {
  return std::any_of(app.log_entries.begin(), app.log_entries.end(),
                     [&](const LogEntry& e) { return e.text.find(text) != std::string::npos; });
}

TEST(SimulationProgress, TheWindowDrawsThroughALongRunAndCancelKeepsNothing) {
  test::Screen s;
  ASSERT_TRUE(s.window);
  App& app = *s.app;
  open_pid(s, 99'999.0f);  // close to the longest run there is
  app.push_action({Action::Simulate{}});

  // Three seconds of frames paced by the application alone, as its loop runs them. Ten
  // frames a second need each frame to ask for its next one soon enough and never to
  // wait for the run; drawing the pixels is the display's part and left out. The frame
  // time bound is loose: a loaded machine stretches it, a frame that waits for the run
  // takes seconds.
  double longest_asked = 0;
  std::chrono::duration<double> longest_update{0};
  const auto start = Clock::now();
  while (Clock::now() - start < 3s) {
    s.window->begin_frame(1.0);
    const auto t1 = Clock::now();
    s.app->update(*s.window);
    const auto t2 = Clock::now();
    const double asked = s.window->requested_repaint();
    longest_asked = std::max(longest_asked, asked < 0 ? 1.0 : asked);
    s.window->render();
    s.window->present();
    longest_update = std::max(longest_update, std::chrono::duration<double>(t2 - t1));
  }
  ASSERT_TRUE(app.simulation_job) << "the run still goes on";
  EXPECT_LE(longest_asked, 0.1) << "each frame asks for the next within a tenth of a second";
  EXPECT_LT(longest_update.count(), 0.5) << "no frame waits for the run";
  EXPECT_GT(app.simulation_job->steps_done(), 0u);
  EXPECT_LT(app.simulation_job->steps_done(), app.simulation_job->steps());
  EXPECT_EQ(simulation_progress_line(*app.simulation_job).rfind("Simulating: ", 0), 0u);
  test::save_screenshot(paced_frame(s), "simulation_progress.png");

  // "Cancel" at the right end of the strip.
  const ImGuiWindow* strip = ImGui::FindWindowByName("##simulation_strip");
  ASSERT_TRUE(strip);
  const ImVec2 cancel(strip->Pos.x + strip->Size.x - k_simulation_strip_margin.x - 25,
                      strip->Pos.y + strip->Size.y / 2);
  s.frame_with_pointer(cancel, false, ImGuiMouseButton_Left);
  s.frame_with_pointer(cancel, true, ImGuiMouseButton_Left);
  const auto asked = Clock::now();
  s.frame_with_pointer(cancel, false, ImGuiMouseButton_Left);
  while (app.simulation_job && Clock::now() - asked < 5s) s.frames(1);
  EXPECT_FALSE(app.simulation_job);
  EXPECT_LT(Clock::now() - asked, 2s) << "the run stops at once, not at its end";
  EXPECT_TRUE(app.scope_traces.empty());
  EXPECT_FALSE(app.run_traces);
  EXPECT_TRUE(logged(app, "Simulation cancelled at t = ")) << "the cancellation is said";
  EXPECT_FALSE(ImGui::FindWindowByName("##simulation_strip")->Active);
}

TEST(SimulationProgress, ARunHoldsItsSamplesOnceAndANewRunReleasesTheOldFirst) {
  if (heap_in_use() == 0) GTEST_SKIP() << "this allocator does not report its heap";
  test::Screen s;
  ASSERT_TRUE(s.window);
  App& app = *s.app;
  open_pid(s, 5'000.0f);  // 500,001 steps
  app.analysis.pole_tracking = false;  // its snapshots are bounded apart from the run's length

  std::size_t peak = 0;
  auto run = [&] {
    app.push_action({Action::Simulate{}});
    paced_frame(s);
    while (app.simulation_job) {
      peak = std::max(peak, heap_in_use());
      paced_frame(s);
    }
  };
  const std::size_t before = heap_in_use();
  run();
  const std::size_t samples = sample_bytes(app.scope_traces);
  ASSERT_GT(samples, 20'000'000u);
  // The flat model, the Simulation and what the drawn frames keep (some megabytes):
  // far below a second copy of the samples.
  const std::size_t model = samples / 2;
  EXPECT_LE(peak, before + samples + model);
  EXPECT_LE(heap_in_use(), before + samples + model);

  // The second run's samples replace the first's: never both at once.
  peak = 0;
  run();
  EXPECT_EQ(sample_bytes(app.scope_traces), samples);
  EXPECT_LE(peak, before + samples + model);
}

}  // namespace
}  // namespace qv
