// The "App Settings" window: Canvas, Compiler, Analysis and Shortcuts tabs. Changes to
// saved settings are written to settings.json in the frame they happen; the analysis
// options live only in the application state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "control/key_input.h"
#include "control/ui_state.h"

namespace qv {

struct App;

// The window's contents (the caller owns the window "App Settings"). Returns true when
// "Close" was clicked.
bool show_settings_window(App& app, const FrameInput& input);

// ---- Tabs, usable on their own ----

// What the Analysis tab asks the owner of the results to discard.
struct AnalysisTabChanges {
  bool discard_pole_results = false;
  bool discard_bode_response = false;
};
AnalysisTabChanges show_analysis_tab(AnalysisSettings& analysis);

// Returns whether a shortcut changed (the caller saves the settings).
bool show_shortcuts_tab(AppShortcuts& shortcuts, const FrameInput& input);

// ---- Pieces with rules of their own ----

// A location shown in the components table: unchanged below 16 bytes, else "..." and
// its last 15 bytes, the cut moved forward to a character boundary.
std::string shorten_location(std::string_view location);
// "OK" without a version; "rustc 1.80.0 (…)" shortened to "1.80.0"; other versions whole.
std::string component_version_text(const std::optional<std::string>& version);

// The outcome of one frame of a shortcut capture: keep waiting, cancel (Escape), or the
// new shortcut (the first press of a key other than Escape, Tab and Enter that has a
// name, with the modifiers of that press).
struct CaptureOutcome {
  bool cancelled = false;
  std::optional<Shortcut> captured;
};
CaptureOutcome capture_from_input(const FrameInput& input);

// The capture state of the Shortcuts tab, kept in the current ImGui window's storage:
// 0 when no field waits for a key, else 1 rotate_cw, 2 rotate_ccw, 3 selector, 4 label.
int shortcut_capture_field();
void set_shortcut_capture_field(int field);

}  // namespace qv
