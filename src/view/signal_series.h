// The series the Signal Monitor draws, rebuilt every frame from the trace stores as
// views over them: analog series (snapshot ghosts first) and digital series, keyed by
// plot group, with their names, colours and the trace palette.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "control/ui_state.h"
#include "model/block.h"
#include "model/block_registry.h"
#include "simulation/engine/simulation.h"

namespace qv {

// ---- Palette ----------------------------------------------------------------------------

struct TraceRgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const TraceRgb&, const TraceRgb&) = default;
};
// Entry k mod 10 of the ten-colour category palette.
TraceRgb trace_palette(std::size_t k);

// ---- Series ------------------------------------------------------------------------------

struct AnalogSeries {
  std::string name;
  TraceSpan samples;  // in the store
  std::optional<double> gap;             // a snapshot's line breaks where samples lie further apart
  TraceRgb colour;
  bool ghost = false;                    // a snapshot series: drawn half transparent
  std::optional<TraceSample> marker;     // the newest value of a live stream, at the newest time
};

struct DigitalSeries {
  std::string name;
  TraceSpan samples;  // values read truncated to a signed 32-bit integer
  std::uint32_t bit_hi = 7, bit_lo = 0;
  TraceRgb colour;
  std::uint32_t bits() const { return bit_hi - bit_lo + 1; }
};

struct SignalSeries {
  std::map<std::uint64_t, std::vector<AnalogSeries>> analog;    // by plot group
  std::map<std::uint64_t, std::vector<DigitalSeries>> digital;  // by plot group
  // The groups that have any series, ascending.
  std::vector<std::uint64_t> groups() const;
};

// The gap threshold: max(2 % of the window, 2.5 sample periods).
double gap_threshold(const UiState& app);

// Whether a scope's traces are digital: its channel says so, or, without a channel, it
// is a DigitalScope block of the active sheet.
std::set<std::uint64_t> digital_scope_ids(const UiState& app, std::span<const Block> active_blocks,
                                          const BlockRegistry& catalogue);

// Name and plot group of a scope's signal: its channel's label and group; else a block
// of the active sheet by its "label" text and "plot_group" ("Plot 1" … "Plot 5");
// else its origin "{sheet / path} / {label}"; else "{id}.{signal}" in group 1.
struct SeriesName {
  std::string name;
  std::uint64_t plot_group = 1;
  friend bool operator==(const SeriesName&, const SeriesName&) = default;
};
SeriesName series_name(const UiState& app, std::span<const Block> active_blocks, std::uint64_t id,
                       const std::string& signal);

// Every series of the stores: the snapshot's (scopes and signals ascending, " (Snap)"
// appended, coloured by their index within the group), the digital scopes' (named by
// channel or id) and the analog scopes' (coloured by their overall index).
SignalSeries build_signal_series(const UiState& app, std::span<const Block> active_blocks,
                                 const std::set<std::uint64_t>& digital_ids, double gap);

// ---- Digital samples -----------------------------------------------------------------------

// A value as the digital lanes read it: truncated towards zero, saturated; NaN gives 0.
std::int32_t digital_value(double value);

// How long each sample of a digital series lasts: to its successor when that lies no
// more than `gap` later, else `gap`; the last one to `end`; all cut at `end`. Samples
// after `end` are dropped, and so are intervals of no length. `samples` ascend in time.
struct DigitalInterval {
  double start = 0, end = 0;
  std::int32_t value = 0;
  friend bool operator==(const DigitalInterval&, const DigitalInterval&) = default;
};
std::vector<DigitalInterval> digital_intervals(TraceSpan samples, double gap, double end,
                                               double visible_from);

// The value a digital area's header shows: the last sample at or before `selected` (the
// first sample when none is), or the last sample without a selected time.
std::optional<std::int32_t> current_digital_value(TraceSpan samples,
                                                  std::optional<double> selected);

}  // namespace qv
