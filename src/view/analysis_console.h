// The contents of the "Analysis Console" window: a row of pane toggles, the Signal
// Monitor and one analysis pane (poles or Bode) side by side with a splitter, and the
// time-range bar that sets the time window and the selected time they share. The view
// state lives in the application state, so it survives closing the window.
#pragma once

#include <string>

#include "control/ui_state.h"
#include "model/sheet.h"

namespace qv {

struct App;

// ---- Panes (no drawing) ---------------------------------------------------------------

// The right-hand pane, derived every frame.
enum class AnalysisPane : std::uint8_t { None, Poles, Bode };

// Pole data: snapshots of the last run and a kept simulation with states or unit delays.
bool pole_data_available(const UiState& app);
// Bode data: the last run had a frequency probe.
bool bode_data_available(const UiState& app);
// None while the analysis pane is off; else the preferred pane when its data is there,
// else the other when its data is there.
AnalysisPane analysis_pane(const UiState& app, bool pole_data, bool bode_data);
// "Root Locus" when the last run had a gain probe, else "Eigenvalue".
std::string pole_toggle_label(const UiState& app);

// A click on a toggle: the Signal Monitor's inverts it; the pole or Bode toggle, when not
// selected, makes its pane the wanted one and switches the analysis pane on, and, when
// selected, switches the analysis pane off.
enum class PaneToggle : std::uint8_t { SignalMonitor, Poles, Bode };
void click_pane_toggle(bool& show_signal_monitor, bool& show_analysis_pane, bool& prefer_bode, PaneToggle toggle,
                       AnalysisPane shown);

// Widths of the two panes side by side in `available` points: W = max(max(available,
// 200) − 16 − 2 × spacing, 20); the right pane takes the split share, at least 100 and at
// most W − 100 (half of W each when W is below 200), and the split is updated to match.
struct PaneWidths {
  float total = 0;  // W
  float left = 0, right = 0;
};
PaneWidths split_panes(float available, float item_spacing, float& split);
// The splitter dragged by `dx` points: the right pane's share becomes (R − dx) / W, within 0.1 … 0.9.
void drag_splitter(float& split, const PaneWidths& widths, float dx);

// ---- Drawing ----------------------------------------------------------------------------------

void show_pane_toggles(bool& show_signal_monitor, bool& show_analysis_pane, bool& prefer_bode, AnalysisPane shown,
                       bool pole_data, bool bode_data, const std::string& pole_label);
void show_no_panes_hint(bool pole_data, bool bode_data);
// The whole window contents for one frame.
void show_analysis_console(App& app, Sheet& active_sheet);

}  // namespace qv
