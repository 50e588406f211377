/*
 * Lays out the analysis console for one frame: toggles on top, one or two panes below, the
 * time-range bar at the bottom. Which analysis pane shows is derived from the user's preference
 * and the data at hand, and is not stored. The functions that decide panes, widths and clicks draw
 * nothing and work on values passed in; the drawing functions call them and keep the results in
 * the application state.
 */
#include "view/analysis_console.h"

#include <algorithm>
#include <set>

#include <imgui.h>

#include "control/analysis_results.h"
#include "view/app.h"
#include "view/bode_analysis.h"
#include "view/pole_analysis.h"
#include "view/signal_monitor.h"
#include "view/time_range_bar.h"
#include "view/widgets.h"

namespace qv {

namespace {

constexpr float k_splitter_width = 16;
constexpr float k_min_pane_width = 100;
// The panes themselves do not scroll, so the mouse wheel is left to what is drawn in them.
constexpr ImGuiWindowFlags k_pane_flags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

// Collects the IDs of the sheet's blocks whose type is named "DigitalScope", for the time-range
// bar. Blocks whose type index finds nothing are skipped.
std::set<std::uint64_t> digital_scope_blocks(const Sheet& sheet, const BlockRegistry& catalogue) {
  std::set<std::uint64_t> ids;
  for (const Block& b : sheet.blocks) {
    const BlockType* type = catalogue.block_type_at(b.block_type_index);
    if (type && type->name == "DigitalScope") ids.insert(b.id.value);
  }
  return ids;
}

// The right-hand pane's child area; the pole and Bode panes draw into it.
void show_analysis_pane_area(UiState& app, AnalysisPane pane, ImVec2 size) {
  // The result is not tested because EndChild has to follow BeginChild whatever it returns.
  ImGui::BeginChild("analysis_pane", size, false, k_pane_flags);
  if (pane == AnalysisPane::Poles) show_pole_pane(app);
  if (pane == AnalysisPane::Bode) show_bode_pane(app);
  ImGui::EndChild();
}

void show_signal_monitor_area(App& app, const Sheet& sheet, ImVec2 size) {
  ImGui::BeginChild("signal_monitor", size, false, k_pane_flags);
  show_signal_monitor(app, sheet.blocks);
  ImGui::EndChild();
}

}  // namespace

bool pole_data_available(const UiState& app) {
  // An unknown number of states counts as none.
  return app.snapshots && !app.snapshots->empty() && kept_states(app).value_or(0) != 0;
}

bool bode_data_available(const UiState& app) { return !app.frequency_probe_choices.empty(); }

// The preference is only read. With Bode preferred and only pole data there, the poles show, and
// Bode returns by itself once it has data.
AnalysisPane analysis_pane(const UiState& app, bool pole_data, bool bode_data) {
  if (!app.show_analysis_pane) return AnalysisPane::None;
  if (app.prefer_bode) return bode_data ? AnalysisPane::Bode : pole_data ? AnalysisPane::Poles : AnalysisPane::None;
  return pole_data ? AnalysisPane::Poles : bode_data ? AnalysisPane::Bode : AnalysisPane::None;
}

std::string pole_toggle_label(const UiState& app) {
  return app.gain_probe_choices.empty() ? "Eigenvalue" : "Root Locus";
}

// Goes by the pane on screen, not by the preference. If Bode is preferred but the poles show for
// lack of Bode data, a click on the pole toggle closes the pane. Switching off leaves prefer_bode
// as it was, so the choice is remembered.
void click_pane_toggle(bool& show_signal_monitor, bool& show_analysis_pane, bool& prefer_bode, PaneToggle toggle,
                       AnalysisPane shown) {
  switch (toggle) {
    case PaneToggle::SignalMonitor: show_signal_monitor = !show_signal_monitor; return;
    case PaneToggle::Poles:
    case PaneToggle::Bode: {
      const AnalysisPane own = toggle == PaneToggle::Poles ? AnalysisPane::Poles : AnalysisPane::Bode;
      if (shown == own) {
        show_analysis_pane = false;
      } else {
        prefer_bode = toggle == PaneToggle::Bode;
        show_analysis_pane = true;
      }
      return;
    }
  }
}

// For 1000 points and a spacing of 8, the total is 1000 - 16 - 16 = 968, and a split of 0.25 gives
// 242 on the right and 726 on the left. Two spacings are taken off because the splitter is an item
// of its own between the panes.
PaneWidths split_panes(float available, float item_spacing, float& split) {
  PaneWidths w;
  w.total = std::max(std::max(available, 200.0f) - k_splitter_width - 2 * item_spacing, 20.0f);
  // This case must leave before the clamp below, whose upper bound would fall under its lower one.
  // For 200 points and a spacing of 8 the total is 168, so each pane gets 84.
  if (w.total < 2 * k_min_pane_width) {
    // No share leaves both panes their minimum: each takes half, and the split is kept.
    w.left = w.right = w.total / 2;
    return w;
  }
  w.right = std::clamp(w.total * split, k_min_pane_width, w.total - k_min_pane_width);
  w.left = std::max(w.total - w.right, k_min_pane_width);
  // Writes back the share really used: a total of 500 with a split of 0.1 is raised to 100 points,
  // and the split becomes 0.2. A later drag then starts from what is on screen.
  split = w.right / w.total;
  return w;
}

// Moving right narrows the right pane: with 242 of 968 points, a dx of 20 gives 222 / 968, about
// 0.23. The minimum widths are applied by split_panes in the next frame.
void drag_splitter(float& split, const PaneWidths& widths, float dx) {
  split = std::clamp((widths.right - dx) / widths.total, 0.1f, 0.9f);
}

void show_pane_toggles(bool& show_signal_monitor, bool& show_analysis_pane, bool& prefer_bode, AnalysisPane shown,
                       bool pole_data, bool bode_data, const std::string& pole_label) {
  const auto toggle = [&](const char* label, bool selected, PaneToggle which) {
    // A Selectable fills the row by default; the label's size leaves room for the next toggle
    // beside it.
    const ImVec2 size = ImGui::CalcTextSize(label);
    if (ImGui::Selectable(label, selected, 0, size))
      click_pane_toggle(show_signal_monitor, show_analysis_pane, prefer_bode, which, shown);
  };
  toggle("Signal Monitor", show_signal_monitor, PaneToggle::SignalMonitor);
  if (pole_data) {
    ImGui::SameLine();
    toggle(pole_label.c_str(), shown == AnalysisPane::Poles, PaneToggle::Poles);
  }
  if (bode_data) {
    ImGui::SameLine();
    toggle("Bode", shown == AnalysisPane::Bode, PaneToggle::Bode);
  }
}

void show_no_panes_hint(bool pole_data, bool bode_data) {
  space(50);
  const char* text = pole_data || bode_data
                         ? "No Panes Active"
                         : "Run a simulation with Pole Tracking enabled,\nor add a Frequency Probe, to see analysis here.";
  // The size of a text with several lines is that of its widest line, so the block is centred as a
  // whole.
  const float width = ImGui::CalcTextSize(text).x;
  // The lower bound of 0 keeps a text wider than the window from starting left of the edge.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max((ImGui::GetContentRegionAvail().x - width) / 2, 0.0f));
  ImGui::TextDisabled("%s", text);
}

void show_analysis_console(App& app, Sheet& active_sheet) {
  const bool pole_data = pole_data_available(app), bode_data = bode_data_available(app);
  // Derived before the toggles are handled: a click on an analysis toggle changes the panes in the
  // next frame, one on the Signal Monitor in this one.
  const AnalysisPane pane = analysis_pane(app, pole_data, bode_data);
  show_pane_toggles(app.show_signal_monitor, app.show_analysis_pane, app.prefer_bode, pane, pole_data, bode_data,
                    pole_toggle_label(app));
  space(6);
  ImGui::Separator();

  const ImGuiStyle& style = ImGui::GetStyle();
  // Keeps room for the bar and the spacing above it, but gives the panes at least 50 points.
  const float height = std::max(ImGui::GetContentRegionAvail().y - (style.ItemSpacing.y + k_time_bar_height), 50.0f);
  const float available = ImGui::GetContentRegionAvail().x;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  // The bar under the panes takes its input first: a time clicked there is the one the
  // panes show and analyse in the same frame, not a frame later beside it.
  ImGui::SetCursorScreenPos({top.x, top.y + height + style.ItemSpacing.y});
  const Rect bar = take_time_range_bar_input(app);
  // Back to the top, so that the panes are laid out above the bar already placed.
  ImGui::SetCursorScreenPos(top);
  if (app.show_signal_monitor && pane == AnalysisPane::None) {
    show_signal_monitor_area(app, active_sheet, ImVec2(available, height));
  } else if (!app.show_signal_monitor && pane != AnalysisPane::None) {
    show_analysis_pane_area(app, pane, ImVec2(available, height));
  } else if (app.show_signal_monitor) {
    const PaneWidths widths = split_panes(available, style.ItemSpacing.x, app.analysis_split);
    show_signal_monitor_area(app, active_sheet, ImVec2(widths.left, height));
    ImGui::SameLine();
    const ImVec2 gap = ImGui::GetCursorScreenPos();
    // Serves as both the gap between the panes and the handle to drag.
    ImGui::InvisibleButton("##pane_splitter", ImVec2(k_splitter_width, height));
    // The widths of this frame are already fixed, so the new split shows in the next one.
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left))
      drag_splitter(app.analysis_split, widths, ImGui::GetIO().MouseDelta.x);
    // Testing for active as well keeps the resize cursor while a drag runs ahead of the strip.
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    const float mid = gap.x + k_splitter_width / 2;
    ImGui::GetWindowDrawList()->AddLine({mid, gap.y}, {mid, gap.y + height}, ImGui::GetColorU32(ImGuiCol_Separator));
    ImGui::SameLine();
    show_analysis_pane_area(app, pane, ImVec2(widths.right, height));
  } else {
    show_no_panes_hint(pole_data, bode_data);
  }
  // Drawn last, into the rectangle whose input was taken before the panes, so it shows the state
  // they leave.
  draw_time_range_bar(app, bar, digital_scope_blocks(active_sheet, app.block_registry));
}

}  // namespace qv
