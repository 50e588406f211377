// Axis ticks of the analysis plots and the time-range bar: the nice-step rule, the
// multiples of a step that fall into a range, the decimals their labels show, and the
// ticks the panes draw themselves along a plot's edges.
#pragma once

#include <cstdint>
#include <string>

#include <imgui.h>

#include "view/trace_decimation.h"

namespace qv {

// The step for a span divided into `intervals`: raw = span / intervals, p = 10^⌊log10 raw⌋,
// then p, 2p, 5p or 10p as raw / p is at most 1.5, 3.5, 7.5 or more; 1 when raw is zero,
// infinite or not a number.
double nice_step(double span, double intervals);

// The multiples k × step of a range: k from trunc(low / step) to trunc(high / step),
// both truncated towards zero (so the first may lie below `low`). Empty (first > last)
// for a step that is not positive, bounds that are not finite, or more than
// k_max_ticks multiples.
struct TickSpan {
  std::int64_t first = 0;
  std::int64_t last = -1;
};
inline constexpr std::int64_t k_max_ticks = 10'000;
TickSpan tick_span(double low, double high, double step);

// Decimals of a tick label for `step`: none from 1, one from 0.1, two from 0.01, else three.
int tick_decimals(double step);
// The label of `value` with tick_decimals(step) decimals ("-0" shown as "0").
std::string tick_label(double value, double step);

// Ticks of a plot's axis drawn by its pane in `ink`, labels in font size 9, at the
// multiples of the nice step for the shown range (30 points apart for a vertical axis, 80
// for a horizontal one, at least two intervals), skipping those outside the plot:
// along the left edge x = `edge`, 4 points into the plot, labels right-aligned 2 points left of it;
void draw_left_ticks(ImDrawList& dl, const AxisMap& y, float edge, ImU32 ink);
// along the bottom edge y = `edge`, 4 points down, labels centred 5 points below it.
void draw_bottom_ticks(ImDrawList& dl, const AxisMap& x, float edge, ImU32 ink);

}  // namespace qv
