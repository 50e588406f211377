// Running a built Simulation as the Simulate action does: the settings of the
// project's ProjectSettings block, the run length, the step loop with its snapshots
// for pole tracking, and the divergence check that ends a run early.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "model/integration_method.h"
#include "model/block_registry.h"
#include "model/flattener/flatten.h"
#include "model/sheet.h"
#include "simulation/engine/simulation.h"

namespace qv {

// ---- Settings ---------------------------------------------------------------------------

// Each field falls back to its default when the parameter is absent or not of its type.
struct SimulationSettings {
  IntegrationMethod method = IntegrationMethod::RK4;  // "solver" (String)
  float dt = 0.001f;                                  // "timestep" (Float), seconds
  float duration = 1.0f;                              // "duration" (Float), seconds
  std::optional<std::string> csv_file_name;           // last component of "csv_filename" (String)
  double divergence_threshold = 1e38;                 // "divergence_threshold" (Float)
};

// The block a run and a code export take their settings from: the first flat block
// (sheet order) whose catalogue entry is ProjectSettings and that has parameters;
// null without one.
const Block* project_settings_block(std::span<const Block> flat_blocks, const BlockRegistry& catalogue);

// From project_settings_block; all defaults without one.
SimulationSettings read_simulation_settings(std::span<const Block> flat_blocks, const BlockRegistry& catalogue);

// ---- Checks and build --------------------------------------------------------------------

// A flat block as the messages name it: "3F2A on Main/Filter", the badge of the block
// that the canvas shows for it and the sheets it lies on, when `drawn` knows it; the
// badge of its flat id otherwise.
std::string flat_block_text(const Block& block, const DrawnBlocks* drawn);

// What stops a flat sheet, analysed by the topology pass, from running: one line per
// wire with an error source ("Simulation Blocked - Connection Error: {}"), then per
// block and input with one ("Simulation Blocked - Block Error (ID: {flat_block_text},
// Type: {block type}): Input '{}' - {}") and per contradiction among a block's
// parameters (the same start, then the conflict's message), in sheet order.
std::vector<std::string> diagram_errors(const Sheet& flat_sheet, const BlockRegistry& catalogue,
                                        const DrawnBlocks* drawn = nullptr);

// The ids of the flat blocks whose catalogue entry is Scope or DigitalScope.
std::set<std::uint64_t> scope_probe_filter(const Sheet& flat_sheet, const BlockRegistry& catalogue);

// The Simulation of an ordered flat sheet: a simulation block of every block whose type
// index lies in the catalogue, run in execution order (blocks without one, or without
// simulation block, left out). Fails with "block {flat_block_text} ({block type}):
// {message}" when a block's code does not compile, and rather than leave a block out
// when two blocks share an id.
Result<Simulation> build_flat_simulation(const Sheet& flat_sheet, const BlockRegistry& catalogue,
                                         IntegrationMethod method,
                                         const std::optional<std::set<std::uint64_t>>& probe_filter, float dt,
                                         float duration, const DrawnBlocks* drawn = nullptr);

// Why a built simulation is not run: the first block code that stops every run
// (type_check.h), "block {flat_block_text} ({block type}), `{section}` line {n}, stops
// every run: {the evaluator's message}"; none when there is none. Code that stops only
// on some paths is left to the run.
std::optional<std::string> certain_stop_refusal(const Simulation& sim, const DrawnBlocks* drawn = nullptr);

// Why no program is generated from a built simulation (both code exports and Program):
// the first block code the generated Rust cannot be built from (rust_refusal in
// rust_render.h), "block {…} ({type}), `{section}` line {n}, cannot be generated (…):
// {the type error}"; none when rustc takes it all.
std::optional<std::string> generation_refusal(const Simulation& sim, const DrawnBlocks* drawn = nullptr);

// ---- Run length ---------------------------------------------------------------------------

// A run takes ceil(duration / dt) + 1 steps, the quotient formed in f32 (0 for a negative
// quotient or NaN). Longer runs are refused: their traces would not fit in memory.
inline constexpr std::uint64_t k_max_run_steps = 10'000'000;
std::uint64_t run_steps(float duration, float dt);

// Why settings give no run, as the message the action prints: a timestep that is not
// positive and finite, a negative or non-finite duration, more than k_max_run_steps.
std::optional<std::string> run_refusal(const SimulationSettings& settings);

// ---- Step loop ------------------------------------------------------------------------------

inline constexpr std::size_t k_max_snapshots = 10000;

struct RunResult {
  std::vector<SimulationSnapshot> snapshots;  // with a snapshot interval only
  std::optional<std::string> divergence;      // the message, when the run stopped early
  bool cancelled = false;                     // stopped by RunControl::cancel
};

// Shared with another thread while a run goes on: the steps done so far, and the
// request to stop before the next step.
struct RunControl {
  std::atomic<std::uint64_t> steps_done{0};
  std::atomic<bool> cancel{false};
};

// How a run starts: initialize(), then the commit float, logic and integer areas back
// to zero (Q31 keeps its initial values). Generated programs start the same way.
void start_run(Simulation& sim);

// start_run, then up to `steps` steps. With a snapshot interval, a snapshot
// is taken before a step whenever step_count·dt (in double) lies at least the interval
// past the last one (the first at t = 0), at most k_max_snapshots. After each step the
// run stops at the sample divergence_message would find; after the first step only the
// probed series are looked at (no other series changes), so the check costs time in
// proportion to the probes, not the blocks.
// After the first step every probed series has room for the rest of the run. With
// `control`, the steps done are published after each step, and a cancel request ends
// the run before the next one.
RunResult run_simulation(Simulation& sim, std::uint64_t steps, std::optional<double> snapshot_interval,
                         RunControl* control = nullptr);

// The first latest sample (blocks and series in map order) that is not finite or, with a
// positive threshold, exceeds it in magnitude, as the divergence message; none when
// there is none.
std::optional<std::string> divergence_message(const ScopeTraces& traces, double threshold);

}  // namespace qv
