// Whole application frames with the About window open and every licence section
// expanded, as a ratio to the same frames with the window closed. Long licence texts
// scrolled out of view must not be laid out. Needs a display (run under xvfb-run).
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "app_window.h"
#include "ratio.h"
#include "view/licence_notices.h"

namespace {

using namespace qv;

constexpr int k_frames = 1000;

bench::AppWindow* g_gui = nullptr;

void frame() { g_gui->frame(); }

// Opens every section of the About window (its identity is its title, in the scroll
// area's scope), as a user who clicked each of them; false without the scroll area.
bool expand_every_section() {
  frame();
  ImGuiWindow* about = ImGui::FindWindowByName("About Quorvane");
  ImGuiWindow* notices = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->ParentWindow == about && std::string(w->Name).find("##notices") != std::string::npos) notices = w;
  if (!notices) return false;
  for (const NoticeGroup& group : licence_notices())
    for (const LicenceNotice& notice : group.entries)
      notices->StateStorage.SetInt(notices->GetID(notice_title(notice).c_str()), 1);
  return true;
}

void run_frames(benchmark::State& state, bool about_open) {
  if (!g_gui) {
    state.SkipWithError("no display");
    return;
  }
  g_gui->app->show_about = about_open;
  if (about_open && !expand_every_section()) {
    state.SkipWithError("the About window has no scroll area");
    return;
  }
  // Heights of the laid-out texts remembered before timing.
  frame();
  frame();
  for (auto _ : state) frame();
}

void BM_FrameAboutClosed(benchmark::State& state) { run_frames(state, false); }
void BM_FrameAboutExpanded(benchmark::State& state) { run_frames(state, true); }

// 1,000 frames a run; the median of five runs stands against the load of a shared machine.
BENCHMARK(BM_FrameAboutClosed)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(k_frames)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->UseRealTime();
BENCHMARK(BM_FrameAboutExpanded)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(k_frames)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->UseRealTime();

QV_RATIO("BM_FrameAboutExpanded/iterations:1000/repeats:5/real_time_median",
         "BM_FrameAboutClosed/iterations:1000/repeats:5/real_time_median", 2.0);

}  // namespace

int main(int argc, char** argv) {
  bench::AppWindow gui;
  if (gui.open()) g_gui = &gui;
  const int result = bench::run_with_ratios(argc, argv);
  g_gui = nullptr;
  return result;
}
