// The time-range bar under the Analysis Console's panes: an overview of every recorded
// trace over the displayed span, the time window the panes show (dimmed outside, with a
// handle at each end), the selected time and the follow button. Dragging a handle or
// the window, clicking, double-clicking and scrolling change the window and the
// selected time in the application state.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <span>
#include <vector>

#include "base/geometry.h"
#include "control/ui_state.h"
#include "model/block.h"
#include "view/trace_decimation.h"

namespace qv {

inline constexpr float k_time_bar_height = 32;

// ---- Geometry (no drawing) -----------------------------------------------------------------

// The bar's rectangle with the span it displays: from S0 = min(data start, window start)
// to S1 = max(data end, window end), D = max(S1 − S0, 0.1) long, drawn between 6 points
// inside either end.
struct BarGeometry {
  Rect bar;
  double s0 = 0, s1 = 0, d = 0.1;

  float content_width() const { return bar.width() - 12; }
  float x_of(double t) const;
  double time_at(float x) const;
  Rect follow_button() const;  // 16 × 16, its right edge 16 points left of the bar's
};
BarGeometry bar_geometry(const Rect& bar, const UiState& view);

// What a drag that started at a point does, kept for the whole drag.
enum class BarDrag : std::uint8_t { None, StartHandle, EndHandle, Follow, Pan };
inline constexpr float k_handle_reach = 12;  // points

BarDrag bar_drag_mode(const BarGeometry& g, const UiState& view, Vec2 press);
// Whether the pointer is within reach of a handle (the resize cursor shows).
bool near_bar_handle(const BarGeometry& g, const UiState& view, Vec2 pointer);
// One step of a drag by `dx` points: a handle moves its end (the window stays at least
// min(0.1 s, S1 − S0) wide and inside [S0, S1]), a pan moves the window keeping its
// width; either switches following off and keeps the selected time in the window.
void drag_bar(UiState& view, const BarGeometry& g, BarDrag mode, float dx);
// A primary click at `at`: on the follow button it toggles following (switching it on
// moves the window to the span's end); elsewhere it selects the time there, kept in the window.
void click_bar(UiState& view, const BarGeometry& g, Vec2 at);
// A double-click: the window becomes the whole span; following switches off.
void double_click_bar(UiState& view, const BarGeometry& g);
// Scrolling by `scroll_y` with the pointer at x: zoom about the time there by 10 % per
// step, the width kept within [0.1, D] and the window inside the span.
void scroll_bar(UiState& view, const BarGeometry& g, float pointer_x, float scroll_y);

// ---- Overview traces (no drawing) --------------------------------------------------------------

// One line of the overview: its points on screen, the palette index of its colour, its
// width, and whether it is a digital lane.
struct BarStroke {
  std::vector<Vec2> points;
  std::size_t colour_index = 0;
  float width = 1;
  bool digital = false;
};
// The strokes of the traces in the drawing area (the bar without its margins): analog
// signals scaled each to its own range over the analog area, digital scopes' bits as
// lanes in a strip at the bottom.
// `value_range` gives a signal's extremes over its finite values (a scan when empty).
// A digital bit's last run reaches the bar's end, or `data_end` where the data end
// before it (a run that a stop ended early).
using ValueRangeOf = std::function<ValueRange(TraceSpan)>;
std::vector<BarStroke> bar_overview(const ScopeTraces& traces, const std::set<std::uint64_t>& digital_scopes,
                                    const BarGeometry& g, const Rect& drawing, const ValueRangeOf& value_range = {},
                                    double data_end = std::numeric_limits<double>::infinity());
// The lanes a digital signal takes: the significant bits of its largest magnitude.
std::uint32_t digital_lane_count(TraceSpan samples);

// ---- Drawing --------------------------------------------------------------------------------------

// The bar's input, across the available width at the cursor: its clicks, drags and
// scrolling change the window and the selected time. Taken before the panes are drawn,
// so that they show the time the bar shows in the same frame. Returns the bar's place.
Rect take_time_range_bar_input(UiState& view);
// The bar at `bar`, with the window and selected time that its input left; `digital_scopes`
// are the ids of the active sheet's DigitalScope blocks.
void draw_time_range_bar(const UiState& view, const Rect& bar, const std::set<std::uint64_t>& digital_scopes);

}  // namespace qv
