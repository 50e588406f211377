// The Analysis tab: options of pole tracking, root locus and Bode analysis. They live
// in the application state only and are never saved.
#include <imgui.h>

#include "view/settings_dialog.h"
#include "view/widgets.h"

namespace qv {
namespace {

void heading(const char* text) { ImGui::TextUnformatted(text); }
void explanation(const char* text) { ImGui::TextDisabled("%s", text); }
// Edits `v` in place and returns true in a frame that changes it. `speed` is the change per pixel
// of mouse travel. AlwaysClamp holds a value typed after Ctrl+click to the limits too; ImGui would
// otherwise accept it out of range.
bool drag(const char* id, double& v, float speed, double min, double max, const char* format) {
  return ImGui::DragScalar(id, ImGuiDataType_Double, &v, speed, &min, &max, format, ImGuiSliderFlags_AlwaysClamp);
}

bool slider(const char* id, std::uint32_t& v, std::uint32_t min, std::uint32_t max) {
  return ImGui::SliderScalar(id, ImGuiDataType_U32, &v, &min, &max, "%u", ImGuiSliderFlags_AlwaysClamp);
}


}  // namespace

// Edits go straight into `a`; the returned flags tell the caller which results the edits of this
// frame make stale. Only the fast-pole filter with its threshold and the controls in the Bode grid
// raise one; the other controls are just stored.
AnalysisTabChanges show_analysis_tab(AnalysisSettings& a) {
  AnalysisTabChanges changes;
  heading("Pole Analysis");
  space(5);
  ImGui::Checkbox("Enable pole tracking on next simulation", &a.pole_tracking);
  explanation("When enabled, the simulation will capture periodic state snapshots\nfor on-demand pole / eigenvalue analysis.");
  space(10);
  if (begin_grid("poles", 2, ImVec2(15, 8))) {
    grid_row("Snapshot Interval:");
    drag("##interval", a.snapshot_interval, 0.001f, 0.0001, 10.0, "%.4f s");
    grid_row("Perturbation \xCE\xB4:");
    // At 1e-8 per pixel, dragging 100 pixels takes 1e-6 to 2e-6. ImGui rounds a dragged value to
    // its format, so a format with fewer decimals than the step needs would swallow the movement.
    drag("##delta", a.perturbation_delta, 1e-8f, 1e-12, 0.01, "%.10f");
    grid_row("Lock logic memory:");
    ImGui::Checkbox("##lock", &a.lock_logic_memory);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Freeze boolean/logic memory during Jacobian perturbation\nto prevent discontinuous topology changes.");
    grid_row("Filter fast poles:");
    // The group makes check box, label and threshold one item, so the hover test after EndGroup
    // covers all three instead of only the threshold.
    ImGui::BeginGroup();
    changes.discard_pole_results |= ImGui::Checkbox("##filter", &a.filter_fast_poles);
    ImGui::SameLine();
    // Read after the check box above, so the threshold greys out or wakes in the frame of the
    // click. EndDisabled is due whatever the condition was.
    ImGui::BeginDisabled(!a.filter_fast_poles);
    ImGui::TextUnformatted("Real \xE2\x89\xA5");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(100);
    // `|=` evaluates the call on its right even when the flag is already set; with a
    // short-circuiting `||` the threshold would vanish for the frame in which the check box
    // changed.
    changes.discard_pole_results |= drag("##threshold", a.fast_pole_threshold, 5.0f, -10000.0, 0.0, "%.1f");
    ImGui::EndDisabled();
    ImGui::EndGroup();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("Ignore highly negative real poles (typically artifacts from\ndiscrete Pad\xC3\xA9 approximations or ZOH elements).");
    end_grid();
  }
  space(10);
  explanation("Tip 1: Smaller \xCE\xB4 values give more accurate Jacobians but may\nbe noisy for systems with large state magnitudes.\n\n"
              "Tip 2: Locking logic memory prevents discrete state switches\nfrom triggering and blowing up the numerical perturbation.");
  space(15);
  ImGui::Separator();
  space(10);

  heading("Root Locus Analysis");
  space(5);
  ImGui::Checkbox("Enable Root Locus computation after simulation", &a.root_locus);
  explanation("Computes parametric pole trajectories based on a 'GainProbe' block.");
  space(10);
  if (begin_grid("locus", 2, ImVec2(15, 8))) {
    grid_row("Steps:");
    slider("##steps", a.root_locus_steps, 2, 500);
    end_grid();
  }
  space(15);
  ImGui::Separator();
  space(10);

  heading("Bode Analysis");
  space(5);
  ImGui::Checkbox("Enable open-loop Bode (frequency response) computation", &a.bode);
  explanation("Measures the open-loop gain L(j\xCF\x89) with the loop broken at a\n'FrequencyProbe' block, for gain / phase margins.");
  space(10);
  if (begin_grid("bode", 2, ImVec2(15, 8))) {
    bool bode_changed = false;
    grid_row("Sweep min frequency:");
    // Each frequency is the other's limit, so edits keep the sweep in order: with 1 Hz and 100 Hz,
    // the minimum stops at 100 and the maximum at 1. The maximum, drawn second, already sees a
    // minimum changed in this frame.
    bode_changed |= drag("##fmin", a.bode_min_frequency, 0.01f, 1e-6, a.bode_max_frequency, "%.6f Hz");
    grid_row("Sweep max frequency:");
    bode_changed |= drag("##fmax", a.bode_max_frequency, 1.0f, a.bode_min_frequency, 1e9, "%.3f Hz");
    grid_row("Points per decade:");
    bode_changed |= slider("##ppd", a.bode_points_per_decade, 5, 200);
    grid_row("Negative feedback:");
    bode_changed |= ImGui::Checkbox("##negative", &a.negative_feedback);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Loop closes through a subtracting junction (the common case).\nNegates the measured round-trip so L(j\xCF\x89) and the margins follow\nthe standard convention. Turn off for a positive-feedback loop.");
    changes.discard_bode_response |= bode_changed;
    end_grid();
  }
  space(15);
  ImGui::Separator();
  space(10);

  heading("Live Telemetry");
  space(5);
  if (begin_grid("live", 2, ImVec2(15, 8))) {
    grid_row("History at full rate:");
    // One pixel is 0.05 h, or 3 minutes, and the shortest history is 6 minutes.
    drag("##history", a.live_history_hours, 0.05f, 0.1, 48.0, "%.2f h");
    end_grid();
  }
  explanation("A programmed board's stream beyond this is thinned to the lowest and\nhighest value of each stretch, so memory stays bounded and peaks stay visible.");
  return changes;
}

}  // namespace qv
