// The results the Bode and pole panes show, computed from the kept simulation at the
// snapshot that the analysis time falls into and cached in the application state. The
// results depend only on that snapshot (and the probe), so moving the analysis time
// within one snapshot's span computes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "control/ui_state.h"

namespace qv {

// Index of the snapshot an analysis time uses: the latest whose time is ≤ t + 1e-12
// (of equal times the later in the list), else the first. `snapshots` is not empty and
// ascends in time.
std::size_t snapshot_index_at(std::span<const SimulationSnapshot> snapshots, double t);

// The analysis time of the panes: the selected time, else the pole pane's last one.
double analysis_time(const UiState& app);

// `label` cut after its first 12 bytes, moved back to the start of a character cut in
// two, and followed by `ellipsis`; labels of up to 12 bytes whole.
std::string shortened_label(std::string_view label, std::string_view ellipsis);

// ---- Bode --------------------------------------------------------------------------------

// Computes the response at the analysis time unless the cache holds a response or
// message for the same snapshot; only with `bode` on and a kept simulation. The sweep
// follows the loop while the range is the default one, and spans the chosen range
// otherwise. A worst crossover outside a chosen range, and every crossover of a kind
// that has several, are logged once for an empty cache.
void update_bode_response(UiState& app);
// The sentence that stands for the phase margin (`gain`: of the missed gain crossover)
// or the gain margin when the response's range misses that crossover; none otherwise.
std::optional<std::string> missed_crossover_note(const BodeResponse& r, bool gain);
// A crossover's frequency (rad/s) to the four significant digits it holds, and no more:
// crossovers are solved for to 1e-5 of themselves (0.6587, 9.760, 1235, 1.235e5).
std::string crossover_frequency_text(double omega);
// "ω = 9.76 rad/s (PM 67.6°)": a gain crossover (`gain`) or a phase crossover.
std::string crossover_text(const Crossover& c, bool gain);
// Every gain (`gain`) or phase crossover when there are several, and the worst margin
// among them; none for one or none.
std::optional<std::string> crossover_list(const BodeResponse& r, bool gain);
// The closed loop's poles with a positive real part at the snapshot of the Bode
// response, from the pole results when they are those of the same snapshot and resolve
// the verdict.
std::optional<std::size_t> closed_loop_unstable_poles(const UiState& app);
void choose_frequency_probe(UiState& app, std::uint64_t id);

// ---- Poles -------------------------------------------------------------------------------

// Follows the analysis time (pole_set_time) and recomputes the pole set, and the root
// locus when enabled, when the snapshot changes or a result is missing; only with a
// kept simulation. A failed pole computation is not tried again for the same snapshot.
// Without `with_root_locus` only the poles are brought up to date (for the Bode pane's
// closed-loop verdict); the locus follows when the pole pane next asks.
void update_pole_results(UiState& app, bool with_root_locus = true);
void choose_gain_probe(UiState& app, std::uint64_t id);

// A pole by its real part σ: stable below −1e-6, unstable above 1e-6, marginal between.
// One whose error bound reaches across either limit is unresolved: which side of it the
// linearised model's pole lies on is not known.
enum class PoleClass { Stable, Unstable, Marginal, Unresolved };
PoleClass pole_class(const Pole& pole);

// Poles by class; with any unresolved, the counts are no stability verdict.
struct PoleCounts {
  std::size_t total = 0, stable = 0, unstable = 0, unresolved = 0;
  double widest_error = 0;  // the largest error bound among the unresolved
};
PoleCounts count_poles(const PoleSet& poles);

// ---- Discarding ---------------------------------------------------------------------

// The Analysis settings tab's changes.
void discard_pole_results(UiState& app);
void discard_bode_response(UiState& app);
// Everything a run or a live stream left for the panes and the canvas, for a project that
// replaces the open one: a Simulate run still going (cancelled), traces (with the snapshot copy), block origins and scope
// channels, pole-tracking snapshots and the kept Simulation, probe lists and choices,
// poles, root locus, Bode response, the stream's latest values and timing figures, the
// unconnected-input callouts, and the console's time range and selected time.
void discard_run_results(UiState& app);

}  // namespace qv
