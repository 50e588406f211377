// The live telemetry of a programmed board, filed into the tables the Signal Monitor
// draws. Every frame takes the TelemetryFrames already queued, never waiting:
//   - the first frame of a new stream (one that starts it, or any after a Restart,
//     with run_traces absent) starts a new stream: the live data of the last run goes,
//     the console opens on the Signal Monitor, the Terminal closes, the traces are
//     replaced, the step and length come from the main sheet's ProjectSettings block,
//     and the view [0, min(length, 10)] follows the newest time;
//   - a frame with a time that is not finite, or before the newest of its stream, is
//     dropped;
//   - every frame sets target_running, the data range [t − live_history, t] and, while
//     following, moves the view along so that it ends at t;
//   - every finite value goes to timing_values (timing keys) or, by its "block.port"
//     name ("y0" without a port), to run_traces (the whole stream, thinned beyond
//     analysis.live_history_hours, said once in the log), latest_values and
//     scope_traces (the last live_history seconds). Values of no block are dropped.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "model/column_names.h"  // is_timing_key
#include "control/ui_state.h"
#include "model/block.h"
#include "model/project.h"

namespace qv {

struct AppState;

// Files every frame queued on state.telemetry_receiver; names are looked up on the
// active sheet first, then on the others in project order.
void telemetry_intake(UiState& state, const Project& project, SheetId active_sheet);
// The same for the application's project and active sheet (a step of the frame's front).
void take_telemetry(AppState& app);

// The samples a live series keeps before it is thinned: `hours` at `sample_period`
// seconds, at least k_min_history_samples.
inline constexpr std::size_t k_min_history_samples = 4096;
std::size_t history_sample_limit(double hours, double sample_period);

// Thins `series` when it holds more than `limit` samples: the newest half of the limit
// stays as it is; everything older shrinks to the smallest and the largest value of
// each of limit / 8 runs, in time order, so peaks stay visible. Afterwards the series
// holds at most three quarters of the limit. True when it thinned.
bool thin_history(std::vector<TraceSample>& series, std::size_t limit);

// Forgets the live data of the last run before a Restart or as a new stream starts, so
// that the next telemetry frame starts a new stream: run_traces absent, the other
// tables empty.
void discard_live_data(UiState& state);

// The block of `blocks` that `key` names, the first rule that finds one deciding:
//   1. a decimal counter value (one optional leading "+", nothing else, fitting 64
//      bits): the first block whose id the project made from that counter;
//   2. block by block: the first whose "label" is the String `key`, or whose id
//      written as four upper-case hex digits is `key`.
std::optional<ObjectId> resolve_block_ref(std::span<const Block> blocks, std::string_view key);

}  // namespace qv
