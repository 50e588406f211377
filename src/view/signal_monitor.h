// The Signal Monitor, the left-hand pane of the Analysis Console: the on-target timing
// of a streaming board, the analog signals of the selected plot group as lines over the
// console's time window with the digital ones as bit lanes under them, the snapshot
// button, and the row of controls below.
#pragma once

#include <cstdint>
#include <set>
#include <span>

#include "model/block.h"
#include "view/signal_series.h"

namespace qv {

struct App;

inline constexpr float k_controls_row_height = 40;

// Draws the pane in the space available.
void show_signal_monitor(App& app, std::span<const Block> active_blocks);

// The plots of `group`: its analog plot "plot_{group}" with the y axis in a 40-point
// margin, its digital areas, and the time axis under the last of them; `height` is what
// the plots may take. Hovering moves the selected time; a pan or zoom moves the window.
void plot_signal_traces(App& app, const SignalSeries& series, std::uint64_t group, bool dark,
                        const std::set<std::uint64_t>& digital_ids, float height, double newest_time, double gap);

// The snapshot button's click: without a snapshot, the analog scopes of the kept run
// (none of `digital_ids`) become the snapshot, unless there is nothing to copy; with
// one, the snapshot is removed.
void toggle_snapshot(UiState& app, const std::set<std::uint64_t>& digital_ids);

// Digital areas of a group: each needs (bits × 12 + 20) points and then 18 (the last 30);
// together they get at most 40 % of `height`, scaled down by `scale` when they need more.
struct DigitalLayout {
  float height = 0;  // all areas with their spacing
  float scale = 1;
};
DigitalLayout digital_layout(std::span<const DigitalSeries> series, float height);

}  // namespace qv
