// The results the Bode and pole panes show, computed from the kept simulation at the
// snapshot that the analysis time falls into and cached in the application state. The
// results depend only on that snapshot (and the probe), so moving the analysis time
// within one snapshot's span computes nothing.
//
// The computations run on a worker (control/analysis_job.h), one job at a time, which
// holds the kept Simulation meanwhile; the panes draw on and say what is being
// computed. A result arrives for the snapshot and inputs it was asked for, and is kept
// only while the panes still ask for those: one whose time the user has left is dropped.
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

// Asks for the response at the analysis time unless the cache holds a response or
// message for the same snapshot, and for the poles there (for the closed-loop verdict);
// only with `bode` on and a kept simulation. A response of another snapshot leaves the
// cache while its own is computed. The sweep follows the loop while the range is the
// default one, and spans the chosen range otherwise. A worst crossover outside a chosen
// range, and every crossover of a kind that has several, are logged with the first
// response after a run, a range or a probe is chosen.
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
// Where the loop the simulation runs parts from the model at the snapshot of the Bode
// response (PoleSet::simulation_note), from the pole results of the same snapshot.
const std::string* bode_simulation_note(const UiState& app);
void choose_frequency_probe(UiState& app, std::uint64_t id);

// ---- Poles -------------------------------------------------------------------------------

// Follows the analysis time (pole_set_time), drops the pole set and root locus when the
// snapshot changes, and asks for the pole set, and the root locus when enabled, while
// they are missing; only with a kept simulation. A failed pole computation is not
// tried again for the same snapshot. Without `with_root_locus` only the poles are
// brought up to date; the locus follows when the pole pane next asks.
void update_pole_results(UiState& app, bool with_root_locus = true);
void choose_gain_probe(UiState& app, std::uint64_t id);

// ---- The analysis job ---------------------------------------------------------------

// Per frame: the results of the analysis job that have arrived, taken in where the panes
// still ask for them; the Simulation back once the job has ended. A job whose snapshot
// the user has left skips the parts it has not begun.
void collect_analyses(UiState& app);
// Waits for the analysis job going on to end and collects it.
void await_analyses(UiState& app);
// Whether an analysis job is going on: the panes say what it computes.
bool analyses_running(const UiState& app);
// The float states and unit delays of the kept Simulation, at rest or in the analysis
// job; none without one.
std::optional<std::size_t> kept_states(const UiState& app);

// A pole by its real part σ: stable below −1e-6, unstable above 1e-6, marginal between.
// One whose error bound reaches across either limit is unresolved: which side of it the
// linearised model's pole lies on is not known.
enum class PoleClass { Stable, Unstable, Marginal, Unresolved };
PoleClass pole_class(const Pole& pole);

// Poles by class; with any unresolved, the counts are no stability verdict. `hidden`:
// those the fast-pole filter took out, which are none of the others.
struct PoleCounts {
  std::size_t total = 0, stable = 0, unstable = 0, marginal = 0, unresolved = 0, hidden = 0;
  double widest_error = 0;  // the largest error bound among the unresolved
};
PoleCounts count_poles(const PoleSet& poles);

// The pole pane's count line: "3 poles (1 stable, 0 unstable)", the marginal and the
// unresolved counted when there are any, with "shown" when the fast-pole filter hid
// some; an unresolved pole leaves ": no stability verdict".
std::string pole_count_text(const PoleCounts& n);
// The line under it while the filter hides poles: "1 pole faster than −100 rad/s hidden
// (Settings ▸ Analysis)"; none when it hides none.
std::optional<std::string> hidden_poles_text(const PoleCounts& n, double fast_pole_threshold);

// ---- Discarding ---------------------------------------------------------------------

// The Analysis settings tab's changes.
void discard_pole_results(UiState& app);
void discard_bode_response(UiState& app);
// An analysis job of a run given up: it ends among the abandoned ones, unheard, and
// the kept Simulation with it.
void abandon_analyses(UiState& app);
// Everything a run or a live stream left for the panes and the canvas, for a project that
// replaces the open one: a Simulate run still going (cancelled), traces (with the snapshot copy), block origins and scope
// channels, pole-tracking snapshots, the kept Simulation and its analysis job, probe lists and choices,
// poles, root locus, Bode response, the stream's latest values and timing figures, the
// unconnected-input callouts, and the console's time range and selected time.
void discard_run_results(UiState& app);

}  // namespace qv
