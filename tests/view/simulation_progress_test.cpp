// A long Simulate run goes on on its worker: the window keeps drawing by itself and
// shows the progress strip, Cancel stops the run and keeps nothing of it, and a run
// holds each sample once.
#include <gtest/gtest.h>

#include <imgui_internal.h>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/action_handler/simulation.h"
#include "control/simulation_job.h"
#include "screen.h"
#include "support/parameter_values.h"
#include "support/wait_until.h"
#include "view/drawn_text.h"
#include "view/simulation_progress.h"

namespace qv {
namespace {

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

TEST(SimulationProgress, TheWindowDrawsThroughALongRunAndCancelKeepsNothing) {
  test::Screen s;
  ASSERT_TRUE(s.window);
  App& app = *s.app;
  open_pid(s, 99'999.0f);  // close to the longest run there is
  // The worker stands still at this step until the test lets it go: the run cannot end
  // while the frames below are drawn, whatever the machine's pace.
  constexpr std::uint64_t k_held_at = 1000;
  const auto hold = std::make_shared<RunHold>(RunPhase::Steps, k_held_at);
  app.run_hold = hold;
  app.push_action({Action::Simulate{}});

  // Frames paced by the application alone, as its loop runs them: each asks for the
  // next within a tenth of a second, and none waits for the run.
  double longest_asked = 0;
  for (int frame = 0; frame < 30; ++frame) {
    s.window->begin_frame(1.0);
    s.app->update(*s.window);
    const double asked = s.window->requested_repaint();
    longest_asked = std::max(longest_asked, asked < 0 ? 1.0 : asked);
    s.window->render();
    s.window->present();
    ASSERT_TRUE(app.simulation_job) << "the run still goes on after frame " << frame;
  }
  EXPECT_LE(longest_asked, 0.1) << "each frame asks for the next within a tenth of a second";
  // The frames go on until the run has reached the step it is held at: none of them
  // waited for the run, which is far from its end there.
  ASSERT_TRUE(test::step_until([&] { paced_frame(s); }, [&] { return hold->holding(); }));
  EXPECT_EQ(app.simulation_job->steps_done(), k_held_at);
  EXPECT_LT(app.simulation_job->steps_done(), app.simulation_job->steps());
  EXPECT_EQ(simulation_progress_line(*app.simulation_job).rfind("Simulating: ", 0), 0u);
  test::save_screenshot(paced_frame(s), "simulation_progress.png");

  // "Cancel" at the right end of the strip (short of a docked property window), pressed
  // while the run is held: let go, it stops at the step it has reached, long before its
  // end, and keeps nothing.
  const ImGuiWindow* strip = ImGui::FindWindowByName("##simulation_strip");
  ASSERT_TRUE(strip);
  const std::optional<Rect> cancel_text = test::drawn_text_rect(
      "Cancel", {{strip->Pos.x, strip->Pos.y}, {strip->Pos.x + strip->Size.x, strip->Pos.y + strip->Size.y}});
  ASSERT_TRUE(cancel_text);
  const ImVec2 cancel(cancel_text->center().x, cancel_text->center().y);
  s.frame_with_pointer(cancel, false, ImGuiMouseButton_Left);
  s.frame_with_pointer(cancel, true, ImGuiMouseButton_Left);
  s.frame_with_pointer(cancel, false, ImGuiMouseButton_Left);
  ASSERT_TRUE(app.simulation_job && app.simulation_job->cancelling()) << "the click reached the run";
  hold->open();
  while (app.simulation_job) s.frames(1);
  const auto said = std::find_if(app.log_entries.rbegin(), app.log_entries.rend(), [](const LogEntry& e) {
    return e.text.find("Simulation cancelled at t = ") != std::string::npos;
  });
  ASSERT_NE(said, app.log_entries.rend()) << "the cancellation is said";
  // The time of the last step done, with the step's two decimals: the step number.
  const std::string time = said->text.substr(said->text.find("t = ") + 4);
  const std::size_t point = time.find('.');
  ASSERT_EQ(time.find(' '), point + 3) << time;
  const std::uint64_t last_step = std::stoull(time.substr(0, point) + time.substr(point + 1, 2));
  EXPECT_EQ(last_step + 1, k_held_at) << "the run stops at the step the press found it at";
  EXPECT_TRUE(app.scope_traces.empty());
  EXPECT_FALSE(app.run_traces);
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
