// Simulation: a flat sheet built into one runnable record (engine/setup.h), and the
// fixed-step loop that runs it.
//
// The record owns its blocks in execution order, each with a BlockLayout giving its
// slots in the fifteen memory areas, the five phase programs compiled from the
// blocks' block-language records, the probes, and the emulated registers and flash
// chips (simulation/flash.h). Code generation reads the same record: blocks and
// layouts, the programs, the probes, the area sizes, dt, duration and the flat sheet.
// A Simulation is moved, never copied; the programs are fixed after the build, and
// the areas keep the sizes of the build (running with other sizes stops the program).
//
// Running: initialize() once (t = 0), then step() per step of dt. Each step:
//    1. t = f32(step_count · dt), the product formed in double
//    2. pre-step program at (t, dt)
//    3. registers → bound integer memories
//    4. evaluate at (t, dt) → k1 and the Q31 derivatives
//    5. commit: every work area → its commit area
//    6. probe sampling (f64(t), value) into `traces`, for blocks that have an entry:
//       series that start empty are recorded on one time axis that they share
//    7. float states: Euler, RK4 or Tustin (below), in f32, products never fused
//    8. saturating Q31 states += trunc(f64(d) · f64(dt)), saturated
//    9. wrapping Q31 states += the same increment, wrapping
//   10. flash transfers: erases, then programs, then reads
//   11. step_count += 1
//   12. update-output program at (t + dt in f32, dt); it also commits the outputs
//   13. bound integer memories of register-writing blocks → registers
//   14. post-step program at (t, dt)
//
//   Euler   x += dt·k1
//   RK4     stages on private copies of the work areas (live work and commit areas
//           keep the values of step 4): k2 at x + (dt·0.5)·k1, t + dt·0.5; k3 at
//           x + (dt·0.5)·k2, t + dt·0.5; k4 at x + dt·k3, t + dt;
//           x += (dt/6)·(((k1 + (k2 + k2)) + (k3 + k3)) + k4)
//   Tustin  x += (dt·0.5)·(k1 + previous k1); then previous k1 = k1 (zero after the
//           build, so the first step advances half an Euler step)
//
// An evaluation reads private copies of the state, memory and commit areas; when the
// evaluate program writes nothing but work and derivative slots (what the block
// language produces) it reads the live areas instead, which gives the same result.
// A strict type error stops the program run it occurs in; the simulation keeps the
// first such stop, with its phase and time, in `program_error` for the caller to end the
// run there and show it (run_simulation and program_error_message in simulation_run.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/integration_method.h"
#include "lang/memory.h"
#include "lang/statement.h"
#include "model/sheet.h"
#include "simulation/engine/block_layout.h"
#include "simulation/engine/trace_series.h"
#include "simulation/flash.h"
#include "simulation/sim_block.h"

namespace qv {

// One probed block output: a series "y{output}" of its block's traces.
struct ScopeProbe {
  std::string name;  // "y0", "y1", …
  std::uint64_t block_id = 0;
  std::size_t slot = 0;  // in the work area of `signal_type`
  SignalType signal_type = SignalType::Float;
  std::string label;  // the block's label (or id), with ".y{k}" when it has several outputs
  friend bool operator==(const ScopeProbe&, const ScopeProbe&) = default;
};

// The gain memory of a GainProbe block, which the root locus sweeps.
struct GainProbe {
  std::uint64_t block_id = 0;
  std::size_t slot = 0;  // memory_float
  friend bool operator==(const GainProbe&, const GainProbe&) = default;
};

// Where the frequency response opens the loop: the probe's input and its slots.
struct FrequencyProbeSite {
  InputRef input;  // of input 0
  std::uint64_t block_id = 0;
  std::size_t float_memory_base = 0;
  std::size_t float_work_base = 0;
  friend bool operator==(const FrequencyProbeSite&, const FrequencyProbeSite&) = default;
};

// The five phases, in the order block_phase_statements gives them.
enum class ProgramPhase : std::uint8_t { Initialization, PreStep, Evaluate, UpdateOutput, PostStep };
inline constexpr std::size_t kPhaseCount = 5;
// The code section a phase runs: "initialization", "pre_step", "evaluate", …
std::string_view phase_section(ProgramPhase phase);

// The first stop of a phase program in a run: where it stopped (the block as an index
// into Simulation::blocks), in which phase, the phase's time (the `t` its code read),
// and how many times the probes had sampled since initialize() (the samples taken
// before the stop).
struct ProgramError {
  ProgramStop stop;
  ProgramPhase phase = ProgramPhase::Evaluate;
  float time = 0;
  std::uint64_t samplings = 0;
};

// Block id → series name → samples in the order taken.
using ScopeTraces = std::map<std::uint64_t, std::map<std::string, TraceSeries>>;

// The mutable state of a simulation that linearisation restarts from; integer
// areas, registers, flash and the Tustin history are not part of it.
struct SimulationSnapshot {
  std::vector<float> state_float;
  std::vector<std::int32_t> state_q31_sat;
  std::vector<std::int32_t> state_q31_wrap;
  std::vector<float> memory_float;
  LogicArea memory_logic;
  std::vector<std::int32_t> memory_q31;
  std::vector<Value> work_float;
  LogicArea work_logic;
  std::vector<std::int32_t> work_q31;
  std::vector<Value> commit_float;
  LogicArea commit_logic;
  std::vector<std::int32_t> commit_q31;
  std::vector<Value> input_values;
  double time = 0;  // step_count · dt in double, not rounded to f32
  friend bool operator==(const SimulationSnapshot&, const SimulationSnapshot&) = default;
};

class Simulation {
 public:
  Simulation();
  Simulation(Simulation&&) noexcept;
  Simulation& operator=(Simulation&&) noexcept;
  ~Simulation();

  // ---- Running ------------------------------------------------------------------------
  // Clears every area (not registers, flash, traces or the Tustin history), evaluates,
  // runs the initialization program at dt 0, evaluates again and commits.
  void initialize();
  void step();
  SimulationSnapshot snapshot() const;
  // Copies the snapshot's thirteen arrays back (not the integer areas, registers, flash,
  // Tustin history or step count). The snapshot must come from this simulation.
  void restore_snapshot(const SimulationSnapshot& snapshot);
  // The discrete part of a step at t, for linearisation: registers in, evaluate (with
  // `loop_break`), update-output at t, registers out, post-step at t. No pre-step,
  // commit, sampling, integration or flash; step_count unchanged.
  void discrete_step_at(float t);
  // d state_float at t from one evaluation of the live areas (with `loop_break`).
  std::vector<float> evaluate_derivatives(float t);
  // The value a probe samples now: integers and Q31 (q·2⁻³¹ in double) by type, logic
  // 1.0 or 0.0, Float/Any slots by their value's kind; 0.0 outside the area.
  double probe_value(const ScopeProbe& probe) const;
  // The value an input reads now, converted in f32 and widened: work and commit float
  // slots and constants; every other kind, and a slot outside its area, reads 0.0.
  double operand_value(const InputRef& input) const;
  // Room for `samples` more samples in each series the probes record into.
  void reserve_samples(std::size_t samples);
  // Probe samplings since initialize(): one per step, at its step 6.
  std::uint64_t samplings() const { return samplings_; }

  // ---- The record -----------------------------------------------------------------------
  // While set, the evaluation that linearisation runs stores Float(memory_float[slot])
  // into the work-float slot instead of its expression (opens a loop).
  std::optional<WorkFloatOverride> loop_break;
  Sheet sheet;  // the flat sheet built from
  std::vector<std::unique_ptr<SimBlock>> blocks;  // execution order
  std::vector<BlockLayout> layouts;               // one per block
  PhaseProgram evaluate, initialization, pre_step, update_output, post_step;
  std::vector<std::size_t> order;  // 0 … n−1: the visiting order of evaluate and update_output
  MemoryAreas areas;
  std::vector<ScopeProbe> probes;
  std::vector<Value> input_values;         // one per block input; read by no phase
  std::vector<float> prev_d_state_float;   // Tustin: k1 of the previous step
  std::vector<std::size_t> unit_delay_slots;  // memory_float
  std::vector<GainProbe> gain_probes;
  std::vector<FrequencyProbeSite> frequency_probes;
  std::vector<FlashDevice> flash_devices;
  FlashDeviceIndex flash_device_index;
  std::vector<FlashOp> flash_ops;
  // An empty series map per block after the build. The probes find their series once
  // per run (at the first sample after initialize()); changing the series otherwise
  // than by appending needs initialize() again before the next step.
  ScopeTraces traces;
  RegisterFile registers;
  AreaSizes sizes;  // of `areas`; commit sizes equal work sizes, derivative sizes state sizes
  std::uint64_t step_count = 0;
  double divergence_threshold = 1e38;
  float dt = 0;
  float duration = 0;
  IntegrationMethod method = IntegrationMethod::RK4;
  // The first failure of a phase program since initialize(), if any.
  std::optional<ProgramError> program_error;
  // Each block as refusals and run-time stops name it (FlatBlockNames); empty when the
  // simulation was built without names.
  std::vector<std::string> block_names;

 private:
  struct Runner;
  class CompiledPhase;
  Runner& runner();
  // The evaluate program into the live work areas; the derivatives land in `d`.
  void evaluate_at(float t, float step, DerivativeAreas& d, const std::optional<WorkFloatOverride>& override_slot);
  // Initialization, pre-step, update-output or post-step on the live areas.
  void execute_phase(CompiledPhase& phase, const PhaseProgram& program, ProgramPhase which, float t, float step);
  void integrate_rk4(float t, const DerivativeAreas& k1);
  void sample_probes(float t);
  void bind_probes();
  void note(const RunStatus& run, ProgramPhase phase, float t);

  std::unique_ptr<Runner> runner_;  // compiled programs and scratch areas, made on first use
  std::uint64_t samplings_ = 0;

  // Where each probe records: a series on the shared axis, or one of pairs.
  struct ProbeSink {
    TraceSeries* series;
    std::size_t probe;  // index into `probes`
  };
  std::vector<ProbeSink> recorded_sinks_, pair_sinks_;
  std::shared_ptr<TimeAxis> time_axis_;  // of the run; null until the first sample
  std::size_t bound_blocks_ = 0;         // traces.size() when the sinks were found
  std::size_t bound_probes_ = 0;         // probes.size() then
  const void* bound_first_ = nullptr;    // the first block's series map then (traces moved away and refilled)
  bool probes_bound_ = false;
};

}  // namespace qv
