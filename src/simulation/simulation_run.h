// Running a built Simulation as the Simulate action does: the settings of the
// project's ProjectSettings block, the run length, the step loop with its snapshots
// for pole tracking, and the divergence check that ends a run early.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "model/integration_method.h"
#include "model/block_registry.h"
#include "model/flattener/flatten.h"
#include "model/project.h"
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

// Where the user sees a flat block: the project's sheet and the block on it that the
// flat block copies or stands for (a generated block stands for the block it replaces).
struct DrawnPlace {
  SheetId sheet;
  const Block* block = nullptr;
  std::string sheet_path;  // "Main/Filter": the sheet names from the main sheet down
};

// What a refusal marks on the sheets: a callout at input `input` of a drawn block (at
// the block itself when `input` is empty or the block has no such input) saying `text`.
struct BlockMark {
  SheetId sheet;
  ObjectId block;
  std::string input;
  std::string text;
  friend bool operator==(const BlockMark&, const BlockMark&) = default;
};

// How refusals name and place flat blocks: through the drawn blocks of the flattening
// and the project flattened. Without them a flat block names itself.
struct FlatBlockNames {
  const BlockRegistry& catalogue;
  const DrawnBlocks* drawn = nullptr;
  const Project* project = nullptr;

  // None when the drawn block or its sheet is not in the project.
  std::optional<DrawnPlace> place(const Block& flat) const;
  // The drawn block as block_reference gives it ("Scope 'Scope' on Main (ID C4AC)"); the
  // flat block itself, with the sheets it lies on when known, otherwise. Below the main
  // sheet the instance follows, by the blocks that placed it, innermost first: "Gain
  // 'G' on Main/Filter (ID 0005) in Subsystem 'Left' (ID 0001)" (DrawnBlock::holders).
  std::string name(const Block& flat) const;
  // What a refusal at `flat` marks: input `input` of the drawn block saying `text`, and
  // on each sheet above along its sheet path the block that placed the instance below
  // (a Subsystem, a Mode Selector or a State Machine; every block holding the sheet
  // below where the flattening named none), there naming the block: "{name}: {text}",
  // or "{name}: Input '{input}' - {text}". None when the drawn block is not in the
  // project.
  std::vector<BlockMark> marks(const Block& flat, const std::string& input, const std::string& text) const;
};

// What stops a flat sheet, analysed by the topology pass, from running, in sheet order:
// one line per wire with an error source ("Simulation Blocked - Connection Error: {}",
// then " on the wire from {blocks} to {blocks}" for the ports its ends meet; once when
// several wires give the same line),
// then per block and input with one ("Simulation Blocked - Block Error at {name}: Input
// '{}' - {}") and per contradiction among a block's parameters (the same start, then
// the conflict's message); and the marks (FlatBlockNames::marks) of each such input, and
// of each contradiction on the sheets above its block's, once each, the first only at a
// block holding a sheet below.
struct DiagramErrors {
  std::vector<std::string> lines;
  std::vector<BlockMark> marks;
};
DiagramErrors diagram_errors(const Sheet& flat_sheet, const FlatBlockNames& names);

// The ids of the flat blocks whose catalogue entry is Scope or DigitalScope.
std::set<std::uint64_t> scope_probe_filter(const Sheet& flat_sheet, const BlockRegistry& catalogue);

// The Simulation of an ordered flat sheet: a simulation block of every block whose type
// index lies in the catalogue, run in execution order (blocks without one, or without
// simulation block, left out). Fails with "block {name}, `{section}` line {n}, does
// not compile: {message}" (FlatBlockNames; the line left out where none is known) of
// the first block whose code does not compile, and rather than leave a block out when
// two blocks share an id; `refused`, when given, then receives every such flat block
// (or the two sharing an id) with what a callout at each says ("`{section}` line {n},
// does not compile") and, for code that does not compile, its own message.
// `stand_ins`, when given, then receives the simulation with the stand-in of each
// block whose code does not compile in its place (GenericBlock::Uncompiled), on which
// the code of the others is judged (certain_stops, generation_refusals) as it is
// without them; it stays empty when two blocks share an id. With `names`, the
// simulation keeps each block's name (Simulation::block_names) for the messages of its
// run.
struct RefusedBlock {
  std::uint64_t block_id;  // flat
  std::string text;
  std::string message{};  // the whole message about this block; empty when the failure's is the one
};
Result<Simulation> build_flat_simulation(const Sheet& flat_sheet, const BlockRegistry& catalogue,
                                         IntegrationMethod method,
                                         const std::optional<std::set<std::uint64_t>>& probe_filter, float dt,
                                         float duration, const FlatBlockNames* names = nullptr,
                                         std::vector<RefusedBlock>* refused = nullptr,
                                         std::optional<Simulation>* stand_ins = nullptr);

// A refusal of one block's code: the whole message, and the flat block with what a
// callout at it says ("`evaluate` line 1, stops every run").
struct BlockCodeRefusal {
  std::string message;
  RefusedBlock block;
};

// Why a built simulation is not run: the first block code that stops every run
// (type_check.h), "block {name} (FlatBlockNames), `{section}` line {n}, stops every
// run: {the evaluator's message}", with the block for its callout; none when there is
// none. Code that stops only on some paths is left to the run.
std::optional<BlockCodeRefusal> first_certain_stop(const Simulation& sim, const FlatBlockNames* names = nullptr);
// The same for every block: the first such refusal of each, in simulation order. A
// simulation that holds stand-ins (build_flat_simulation) is judged as one with the
// code in their place, so each other block gets the refusal it gets beside that code:
// a stand-in has the code's ports, so every other block reads the same slots, of the
// same kinds; the commit slots, through which a loop brings a later block's output
// back, hold what the update phase copies there from the outputs' slots, which no
// block code writes.
std::vector<BlockCodeRefusal> certain_stops(const Simulation& sim, const FlatBlockNames* names = nullptr);
// The message of first_certain_stop alone.
std::optional<std::string> certain_stop_refusal(const Simulation& sim, const FlatBlockNames* names = nullptr);

// What a run's first stop of a phase program (Simulation::program_error) says:
// "block {name}, `{section}` line {n}, stopped the run at t = {t}: {the evaluator's
// message}", the block named as certain_stop_refusal names it (by the build's names
// without `names`), t the phase's time; the message alone for a stop outside the blocks'
// code. None without a stop.
std::optional<std::string> program_error_message(const Simulation& sim, const FlatBlockNames* names = nullptr);

// Why no program is generated from a built simulation (both code exports and Program):
// what Simulate refuses before the run (certain_stop_refusal), else the first block
// code the generated Rust cannot be built from (rust_refusal, then
// rust_constant_refusal in rust_render.h), "block {name}, `{section}` line {n}, cannot
// be generated ({what rustc rejects}): {the type error}"; none when rustc takes it all.
std::optional<BlockCodeRefusal> first_generation_refusal(const Simulation& sim, const FlatBlockNames* names = nullptr);
// Every block's refusal of first_generation_refusal: the certain stops of all blocks,
// then the first Rust refusal of each block without one (stand-ins as certain_stops).
std::vector<BlockCodeRefusal> generation_refusals(const Simulation& sim, const FlatBlockNames* names = nullptr);
std::optional<std::string> generation_refusal(const Simulation& sim, const FlatBlockNames* names = nullptr);

// How a run that a phase program stopped ended, for the user: "Run stopped at t = {t}
// s; results up to {time of the last sample kept} s", or "…; no results" without a
// sample; the times with as many decimals as the step has (0.61 and 0.60 at 0.01 s),
// more where the stop lay between steps (an RK4 stage at t + dt/2). None without a stop.
std::optional<std::string> stopped_run_words(const Simulation& sim);
// How a run that diverged ended, in the same words: "Simulation diverged at t = {t} s;
// results up to {time of the last sample} s", t the time of the sample the divergence
// check stopped at (divergence_message); none when no latest sample diverges.
std::optional<std::string> diverged_run_words(const Simulation& sim);

// The time of step `step` (the first step, at t = 0, is step 0) as the user reads it:
// the step number times the timestep's shortest decimals, exactly, with as many
// decimals as the timestep has: step 257505 at 0.01 s gives "2575.05", where the
// product formed in f32 arithmetic prints 2575.0499.
std::string step_time_text(std::uint64_t step, float dt);

// The time of the latest sample of the traces; none without samples.
std::optional<double> last_sample_time(const ScopeTraces& traces);

// ---- Run length ---------------------------------------------------------------------------

// A run takes ceil(duration / dt) + 1 steps, the quotient formed in f32 (0 for a negative
// quotient or NaN): the start at t = 0 and the steps of dt after it. Runs of more than
// k_max_run_steps steps after the start are refused: their traces would not fit in memory.
inline constexpr std::uint64_t k_max_run_steps = 10'000'000;
std::uint64_t run_steps(float duration, float dt);

// ceil(duration / dt) of the numbers as they are typed and shown (their shortest
// decimals), exactly: 100000 s at 0.001 s give 100000000, where the f32 quotient gives
// 99999992. None for values that are not a finite duration from 0 and a positive
// finite step, or when the count passes 64 bits.
std::optional<std::uint64_t> typed_step_count(float duration, float dt);

// Why settings give no run, as the message the action prints: a timestep that is not
// positive and finite, a negative or non-finite duration, more than k_max_run_steps
// steps after the start by typed_step_count ("Simulation aborted: a duration of 100000 s
// at a timestep of 0.001 s is 100000000 steps, more than the limit of 10000000").
std::optional<std::string> run_refusal(const SimulationSettings& settings);

// ---- Step loop ------------------------------------------------------------------------------

inline constexpr std::size_t k_max_snapshots = 10000;

struct RunResult {
  std::vector<SimulationSnapshot> snapshots;  // with a snapshot interval only
  std::optional<std::string> divergence;      // the message, when the run stopped early
  bool cancelled = false;                     // stopped by RunControl::cancel
  bool stopped = false;  // ended by a phase program's stop (Simulation::program_error)
};

// Shared with another thread while a run goes on: the steps done so far, and the
// request to stop before the next step. `after_step`, when set, is called on the run's
// thread with the steps done after each step is published (where a test holds a run).
struct RunControl {
  std::atomic<std::uint64_t> steps_done{0};
  std::atomic<bool> cancel{false};
  std::function<void(std::uint64_t)> after_step;
};

// How a run starts: initialize(), then the commit float, logic and integer areas back
// to zero (Q31 keeps its initial values). Generated programs start the same way.
void start_run(Simulation& sim);

// start_run, then up to `steps` steps. A phase program that stops (a strict type error,
// Simulation::program_error) ends the run there: the samples taken after the stop (the
// one of the step it stopped in, when the stop came before the probes sampled) are
// removed, so the traces end with the last sample computed without it; none are
// taken after a stop in initialize(). With a snapshot interval, a snapshot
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
// there is none. The message names the block of the series as refusals do when `sim`,
// the simulation the traces come from, is given; by its id otherwise.
std::optional<std::string> divergence_message(const ScopeTraces& traces, double threshold,
                                              const Simulation* sim = nullptr);

}  // namespace qv
