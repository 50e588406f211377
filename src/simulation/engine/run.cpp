// The step loop: running the phase programs, the integrators, probe sampling and
// snapshots.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lang/compiled_program.h"
#include "lang/evaluator.h"
#include "simulation/engine/simulation.h"

namespace qv {
namespace {

[[noreturn]] void simulation_fault(const char* what) {
  std::fprintf(stderr, "simulation: %s\n", what);
  std::abort();
}

// The time of the step with the given count: the product in double, rounded to f32.
float step_time(std::uint64_t step_count, float dt) {
  return static_cast<float>(static_cast<double>(step_count) * static_cast<double>(dt));
}

// d·dt of a Q31 derivative, truncated toward zero and saturated; NaN gives 0.
std::int32_t q31_increment(std::int32_t derivative, float dt) {
  const double p = static_cast<double>(derivative) * static_cast<double>(dt);
  if (std::isnan(p)) return 0;
  if (p >= 2147483647.0) return arith::kQ31Max;
  if (p <= -2147483648.0) return arith::kQ31Min;
  return static_cast<std::int32_t>(p);
}

// Overwrites `to` with `from` without reallocating: the compiled programs stay bound.
template <class T>
void copy_area(const std::vector<T>& from, std::vector<T>& to) {
  if (from.size() != to.size()) simulation_fault("areas of one kind differ in length");
  std::copy(from.begin(), from.end(), to.begin());
}

// The integrator's loops over the float states, four lanes at a time. Each lane does
// exactly the f32 operations of the scalar loop, in the same order (no fused
// multiply-add: the build keeps products unfused), so the results are the same bits.
using StateVector = float __attribute__((vector_size(16)));
constexpr std::size_t kStateLanes = sizeof(StateVector) / sizeof(float);

StateVector load_lanes(const float* p) {
  StateVector v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void store_lanes(float* p, StateVector v) { std::memcpy(p, &v, sizeof v); }

// out = x + f·k (out may be x).
void add_scaled(float* out, const float* x, float f, const float* k, std::size_t n) {
  std::size_t i = 0;
  for (; i + kStateLanes <= n; i += kStateLanes) store_lanes(out + i, load_lanes(x + i) + f * load_lanes(k + i));
  for (; i < n; ++i) out[i] = x[i] + f * k[i];
}

// x = x + f·(k + p)
void add_scaled_sum(float* x, float f, const float* k, const float* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + kStateLanes <= n; i += kStateLanes)
    store_lanes(x + i, load_lanes(x + i) + f * (load_lanes(k + i) + load_lanes(p + i)));
  for (; i < n; ++i) x[i] = x[i] + f * (k[i] + p[i]);
}

// x = x + f·(((a + (b + b)) + (c + c)) + d)
void add_rk4_step(float* x, float f, const float* a, const float* b, const float* c, const float* d, std::size_t n) {
  const auto step = [](auto xv, float fv, auto av, auto bv, auto cv, auto dv) {
    return xv + fv * (((av + (bv + bv)) + (cv + cv)) + dv);
  };
  std::size_t i = 0;
  for (; i + kStateLanes <= n; i += kStateLanes)
    store_lanes(x + i, step(load_lanes(x + i), f, load_lanes(a + i), load_lanes(b + i), load_lanes(c + i),
                            load_lanes(d + i)));
  for (; i < n; ++i) x[i] = step(x[i], f, a[i], b[i], c[i], d[i]);
}

void zero(DerivativeAreas& d) {
  std::fill(d.state_float.begin(), d.state_float.end(), 0.0f);
  std::fill(d.state_q31_sat.begin(), d.state_q31_sat.end(), 0);
  std::fill(d.state_q31_wrap.begin(), d.state_q31_wrap.end(), 0);
}

DerivativeAreas derivative_areas(const AreaSizes& s) {
  DerivativeAreas d;
  d.state_float.assign(s.derivative_float, 0.0f);
  d.state_q31_sat.assign(s.derivative_q31_sat, 0);
  d.state_q31_wrap.assign(s.derivative_q31_wrap, 0);
  return d;
}

void commit(MemoryAreas& m) {
  copy_area(m.work_float, m.commit_float);
  copy_area(m.work_logic, m.commit_logic);
  copy_area(m.work_q31, m.commit_q31);
  copy_area(m.work_integer, m.commit_integer);
}

void copy_work(const MemoryAreas& from, MemoryAreas& to) {
  copy_area(from.work_float, to.work_float);
  copy_area(from.work_logic, to.work_logic);
  copy_area(from.work_q31, to.work_q31);
  copy_area(from.work_integer, to.work_integer);
}

// What an evaluation reads besides the work areas and the float states.
void copy_evaluation_inputs(const MemoryAreas& from, MemoryAreas& to) {
  copy_area(from.state_q31_sat, to.state_q31_sat);
  copy_area(from.state_q31_wrap, to.state_q31_wrap);
  copy_area(from.memory_float, to.memory_float);
  copy_area(from.memory_logic, to.memory_logic);
  copy_area(from.memory_q31, to.memory_q31);
  copy_area(from.memory_integer, to.memory_integer);
  copy_area(from.commit_float, to.commit_float);
  copy_area(from.commit_logic, to.commit_logic);
  copy_area(from.commit_q31, to.commit_q31);
  copy_area(from.commit_integer, to.commit_integer);
}

bool writes_only_work_and_derivatives(const std::vector<Statement>& statements) {
  for (const Statement& s : statements) {
    switch (s.kind()) {
      case StatementKind::AssignWorkFloat:
      case StatementKind::AssignWorkLogic:
      case StatementKind::AssignWorkQ31:
      case StatementKind::AssignWorkInteger:
      case StatementKind::AssignDerivative:
      case StatementKind::AssignDerivativeQ31Sat:
      case StatementKind::AssignDerivativeQ31Wrap:
      case StatementKind::Comment:
      case StatementKind::Decide: break;
      case StatementKind::If:
        if (!writes_only_work_and_derivatives(s.then_list()) || !writes_only_work_and_derivatives(s.else_list()))
          return false;
        break;
      default: return false;
    }
  }
  return true;
}

}  // namespace

// One phase program, compiled once for the simulation's area sizes; the tree walker
// runs it instead when it cannot be compiled (both give the same bits).
class Simulation::CompiledPhase {
 public:
  // `compiled` is one of CompiledProgram's compilations of the program; the override must
  // be the one it was compiled with.
  explicit CompiledPhase(Result<CompiledProgram> compiled, std::optional<WorkFloatOverride> override_slot = std::nullopt)
      : override_slot_(override_slot) {
    if (compiled) compiled_ = std::move(*compiled);
  }

  RunStatus run(const PhaseProgram& program, MemoryAreas& m, DerivativeAreas& d, float time, float step) {
    return compiled_ ? compiled_->run(m, d, time, step) : execute_program(program, m, d, override_slot_, time, step);
  }

  const std::optional<WorkFloatOverride>& override_slot() const { return override_slot_; }

 private:
  std::optional<CompiledProgram> compiled_;
  std::optional<WorkFloatOverride> override_slot_;
};

// Compiled programs and scratch areas. The compiled programs stay bound to the areas
// they run on, so the live areas and `stage` keep one program each.
struct Simulation::Runner {
  explicit Runner(const Simulation& s)
      : evaluate_live(CompiledProgram::compile(s.evaluate, s.sizes)),
        evaluate_stage(CompiledProgram::compile(s.evaluate, s.sizes)),
        evaluate_rk4_stage(CompiledProgram::compile_discarding_work(s.evaluate, s.sizes)),
        initialization(CompiledProgram::compile(s.initialization, s.sizes)),
        pre_step(CompiledProgram::compile(s.pre_step, s.sizes)),
        update_output_after_commit(CompiledProgram::compile_after_commit(s.update_output, s.sizes)),
        post_step(CompiledProgram::compile(s.post_step, s.sizes)),
        evaluate_is_pure(writes_only_work_and_derivatives(s.evaluate)),
        stores_registers(std::any_of(s.layouts.begin(), s.layouts.end(),
                                     [](const BlockLayout& l) { return l.writes_registers; })),
        stage(s.areas),
        k1(derivative_areas(s.sizes)),
        stage_d(k1),
        scratch(k1),
        k2(s.sizes.derivative_float),
        k3(k2),
        k4(k2) {}

  CompiledPhase evaluate_live, evaluate_stage;
  CompiledPhase evaluate_rk4_stage;  // the RK4 stages: only their derivatives are kept
  std::optional<CompiledPhase> evaluate_opened;  // with the loop break it was compiled for
  // Run on the live areas. A step's update comes right after its commit, and nothing
  // touches work or commit in between; a discrete step's update (compiled when first
  // needed) commits nothing before.
  CompiledPhase initialization, pre_step, update_output_after_commit, post_step;
  std::optional<CompiledPhase> update_output;
  bool evaluate_is_pure;
  bool stores_registers;  // some block writes registers
  MemoryAreas stage;  // private copies: RK4 stages, and evaluations that write more than work
  DerivativeAreas k1;       // of the evaluations on the live areas
  DerivativeAreas stage_d;  // of the RK4 stages
  DerivativeAreas scratch;  // of the phases whose derivatives are discarded
  std::vector<float> k2, k3, k4;
};

Simulation::Simulation() = default;
Simulation::Simulation(Simulation&&) noexcept = default;
Simulation& Simulation::operator=(Simulation&&) noexcept = default;
Simulation::~Simulation() = default;

Simulation::Runner& Simulation::runner() {
  if (!runner_) runner_ = std::make_unique<Runner>(*this);
  if (area_sizes(areas, runner_->scratch) != sizes || prev_d_state_float.size() != sizes.state_float)
    simulation_fault("the memory areas do not have the sizes the simulation was built with");
  return *runner_;
}

void Simulation::evaluate_at(float t, float step, DerivativeAreas& d,
                             const std::optional<WorkFloatOverride>& override_slot) {
  Runner& r = runner();
  CompiledPhase* phase = r.evaluate_is_pure ? &r.evaluate_live : &r.evaluate_stage;
  if (override_slot) {
    if (!r.evaluate_opened || r.evaluate_opened->override_slot() != override_slot)
      r.evaluate_opened.emplace(CompiledProgram::compile(evaluate, sizes, override_slot), override_slot);
    phase = &*r.evaluate_opened;
  }
  zero(d);
  if (r.evaluate_is_pure) {
    note(phase->run(evaluate, areas, d, t, step), ProgramPhase::Evaluate, t);
    return;
  }
  // The program writes more than work and derivatives: run it on private copies and
  // keep only its work areas.
  copy_area(areas.state_float, r.stage.state_float);
  copy_evaluation_inputs(areas, r.stage);
  copy_work(areas, r.stage);
  note(phase->run(evaluate, r.stage, d, t, step), ProgramPhase::Evaluate, t);
  copy_work(r.stage, areas);
}

void Simulation::execute_phase(CompiledPhase& phase, const PhaseProgram& program, ProgramPhase which, float t,
                               float step) {
  note(phase.run(program, areas, runner().scratch, t, step), which, t);
}

void Simulation::note(const RunStatus& run, ProgramPhase phase, float t) {
  if (!run && !program_error) program_error = ProgramError{run.failure(), phase, t, samplings_};
}

std::string_view phase_section(ProgramPhase phase) {
  static constexpr std::string_view kSections[kPhaseCount] = {"initialization", "pre_step", "evaluate",
                                                             "update_output", "post_step"};
  return kSections[static_cast<std::size_t>(phase)];
}

void Simulation::initialize() {
  Runner& r = runner();
  step_count = 0;
  samplings_ = 0;
  program_error.reset();
  time_axis_.reset();  // a run records on an axis of its own
  probes_bound_ = false;
  std::fill(areas.state_float.begin(), areas.state_float.end(), 0.0f);
  std::fill(areas.memory_float.begin(), areas.memory_float.end(), 0.0f);
  std::fill(areas.memory_logic.begin(), areas.memory_logic.end(), 0);
  std::fill(areas.memory_q31.begin(), areas.memory_q31.end(), 0);
  std::fill(areas.memory_integer.begin(), areas.memory_integer.end(), 0);
  std::fill(areas.state_q31_sat.begin(), areas.state_q31_sat.end(), 0);
  std::fill(areas.state_q31_wrap.begin(), areas.state_q31_wrap.end(), 0);
  std::fill(areas.work_float.begin(), areas.work_float.end(), Value());
  std::fill(areas.work_logic.begin(), areas.work_logic.end(), 0);
  std::fill(areas.work_q31.begin(), areas.work_q31.end(), 0);
  std::fill(areas.work_integer.begin(), areas.work_integer.end(), 0);
  std::fill(areas.commit_float.begin(), areas.commit_float.end(), Value());
  std::fill(areas.commit_logic.begin(), areas.commit_logic.end(), 0);
  std::fill(areas.commit_q31.begin(), areas.commit_q31.end(), 0);
  std::fill(areas.commit_integer.begin(), areas.commit_integer.end(), 0);
  std::fill(input_values.begin(), input_values.end(), Value());

  evaluate_at(0.0f, dt, r.k1, std::nullopt);
  execute_phase(r.initialization, initialization, ProgramPhase::Initialization, 0.0f, 0.0f);
  evaluate_at(0.0f, dt, r.k1, std::nullopt);
  commit(areas);
}

void Simulation::step() {
  Runner& r = runner();
  const float t = step_time(step_count, dt);
  execute_phase(r.pre_step, pre_step, ProgramPhase::PreStep, t, dt);
  registers.load_registers(layouts, areas.memory_integer);
  evaluate_at(t, dt, r.k1, std::nullopt);
  commit(areas);
  sample_probes(t);

  std::vector<float>& x = areas.state_float;
  const DerivativeAreas& k1 = r.k1;
  if (!x.empty()) {
    switch (method) {
      case IntegrationMethod::Euler: add_scaled(x.data(), x.data(), dt, k1.state_float.data(), x.size()); break;
      case IntegrationMethod::RK4: integrate_rk4(t, k1); break;
      case IntegrationMethod::Tustin: {
        const float half = dt * 0.5f;
        add_scaled_sum(x.data(), half, k1.state_float.data(), prev_d_state_float.data(), x.size());
        copy_area(k1.state_float, prev_d_state_float);
        break;
      }
    }
  }
  for (std::size_t i = 0; i < areas.state_q31_sat.size(); ++i)
    areas.state_q31_sat[i] = arith::q31_add_sat(areas.state_q31_sat[i], q31_increment(k1.state_q31_sat[i], dt));
  for (std::size_t i = 0; i < areas.state_q31_wrap.size(); ++i)
    areas.state_q31_wrap[i] = arith::q31_add_wrap(areas.state_q31_wrap[i], q31_increment(k1.state_q31_wrap[i], dt));

  run_flash_transfers(flash_ops, flash_devices, areas);
  ++step_count;
  execute_phase(r.update_output_after_commit, update_output, ProgramPhase::UpdateOutput, t + dt, dt);
  if (r.stores_registers) registers.store_registers(layouts, areas.memory_integer);
  execute_phase(r.post_step, post_step, ProgramPhase::PostStep, t, dt);
}

// The three stage evaluations run on `stage`: private copies of the work areas taken
// after the commit, written by each stage in turn, and of everything else they read.
void Simulation::integrate_rk4(float t, const DerivativeAreas& k1) {
  Runner& r = runner();
  MemoryAreas& s = r.stage;
  std::vector<float>& x = areas.state_float;
  copy_work(areas, s);
  copy_evaluation_inputs(areas, s);
  // Each stage evaluates into `stage_d` (the program stays bound to it), then keeps its
  // float derivatives.
  const auto stage = [&](const std::vector<float>& k, float factor, float at, std::vector<float>& out) {
    add_scaled(s.state_float.data(), x.data(), factor, k.data(), x.size());
    zero(r.stage_d);
    note(r.evaluate_rk4_stage.run(evaluate, s, r.stage_d, at, dt), ProgramPhase::Evaluate, at);
    copy_area(r.stage_d.state_float, out);
    if (!r.evaluate_is_pure) copy_evaluation_inputs(areas, s);  // drop what the stage wrote
  };
  const float half = dt * 0.5f;
  stage(k1.state_float, half, t + half, r.k2);
  stage(r.k2, half, t + half, r.k3);
  stage(r.k3, dt, t + dt, r.k4);

  const float sixth = dt / 6.0f;
  const std::vector<float>&a = k1.state_float, &b = r.k2, &c = r.k3, &d = r.k4;
  add_rk4_step(x.data(), sixth, a.data(), b.data(), c.data(), d.data(), x.size());
}

double Simulation::probe_value(const ScopeProbe& probe) const {
  const std::size_t i = probe.slot;
  switch (probe.signal_type) {
    case SignalType::Integer: return i < areas.work_integer.size() ? areas.work_integer[i] : 0.0;
    case SignalType::Logic: return i < areas.work_logic.size() && areas.work_logic[i] ? 1.0 : 0.0;
    case SignalType::Q31:
      return i < areas.work_q31.size() ? static_cast<double>(areas.work_q31[i]) * 0x1p-31 : 0.0;
    case SignalType::Float:
    case SignalType::Any: break;
  }
  if (i >= areas.work_float.size()) return 0.0;
  // Q31 and integers through f32, as the language converts them.
  return static_cast<double>(areas.work_float[i].to_float());
}

double Simulation::operand_value(const InputRef& input) const {
  switch (input.kind) {
    case InputRef::Kind::WorkFloat:
      return input.slot < areas.work_float.size() ? areas.work_float[input.slot].to_float() : 0.0;
    case InputRef::Kind::CommitFloat:
      return input.slot < areas.commit_float.size() ? areas.commit_float[input.slot].to_float() : 0.0;
    case InputRef::Kind::Constant: return input.value.to_float();
    default: return 0.0;
  }
}

namespace {

// The coding that holds a probe's value exactly.
SampleCoding probe_coding(SignalType type) {
  switch (type) {
    case SignalType::Integer: return SampleCoding::Int32;
    case SignalType::Q31: return SampleCoding::Q31;
    case SignalType::Logic:
    case SignalType::Float:
    case SignalType::Any: break;
  }
  return SampleCoding::Float32;
}

}  // namespace

// A series joins the run's axis when it is empty, or already on the axis with a value
// at every time; any other series (samples of an earlier run, say) gets pairs.
void Simulation::bind_probes() {
  if (!time_axis_) time_axis_ = std::make_shared<TimeAxis>();
  recorded_sinks_.clear();
  pair_sinks_.clear();
  for (std::size_t k = 0; k < probes.size(); ++k) {
    const ScopeProbe& p = probes[k];
    const auto it = traces.find(p.block_id);
    if (it == traces.end()) continue;
    TraceSeries& series = it->second[p.name];
    if (series.empty() && series.axis() != time_axis_.get())
      series = TraceSeries::on_axis(time_axis_, probe_coding(p.signal_type));
    const bool on_axis = series.axis() == time_axis_.get() && series.size() == time_axis_->size();
    (on_axis ? recorded_sinks_ : pair_sinks_).push_back({&series, k});
  }
  bound_blocks_ = traces.size();
  bound_probes_ = probes.size();
  bound_first_ = &traces.begin()->second;
  probes_bound_ = true;
}

void Simulation::sample_probes(float t) {
  ++samplings_;
  if (traces.empty()) return;
  if (!probes_bound_ || traces.size() != bound_blocks_ || probes.size() != bound_probes_ ||
      &traces.begin()->second != bound_first_)
    bind_probes();
  if (!recorded_sinks_.empty()) {
    time_axis_->push_back(t);
    for (const ProbeSink& s : recorded_sinks_) {
      const ScopeProbe& p = probes[s.probe];
      const std::size_t i = p.slot;
      std::uint32_t cell = 0;  // 0.0 outside the area, in every coding
      switch (p.signal_type) {
        case SignalType::Integer:
          if (i < areas.work_integer.size()) cell = static_cast<std::uint32_t>(areas.work_integer[i]);
          break;
        case SignalType::Q31:
          if (i < areas.work_q31.size()) cell = static_cast<std::uint32_t>(areas.work_q31[i]);
          break;
        case SignalType::Logic:
          cell = float_cell(i < areas.work_logic.size() && areas.work_logic[i] ? 1.0f : 0.0f);
          break;
        case SignalType::Float:
        case SignalType::Any:
          if (i < areas.work_float.size()) cell = float_cell(areas.work_float[i].to_float());
          break;
      }
      s.series->append_cell(cell);
    }
  }
  for (const ProbeSink& s : pair_sinks_) s.series->push_back({static_cast<double>(t), probe_value(probes[s.probe])});
}

void Simulation::reserve_samples(std::size_t samples) {
  if (time_axis_ && !recorded_sinks_.empty()) time_axis_->reserve(time_axis_->size() + samples);
  for (const auto* sinks : {&recorded_sinks_, &pair_sinks_})
    for (const ProbeSink& s : *sinks) s.series->reserve(s.series->size() + samples);
}

SimulationSnapshot Simulation::snapshot() const {
  return {areas.state_float,
          areas.state_q31_sat,
          areas.state_q31_wrap,
          areas.memory_float,
          areas.memory_logic,
          areas.memory_q31,
          areas.work_float,
          areas.work_logic,
          areas.work_q31,
          areas.commit_float,
          areas.commit_logic,
          areas.commit_q31,
          input_values,
          static_cast<double>(step_count) * static_cast<double>(dt)};
}

void Simulation::restore_snapshot(const SimulationSnapshot& s) {
  copy_area(s.state_float, areas.state_float);
  copy_area(s.state_q31_sat, areas.state_q31_sat);
  copy_area(s.state_q31_wrap, areas.state_q31_wrap);
  copy_area(s.memory_float, areas.memory_float);
  copy_area(s.memory_logic, areas.memory_logic);
  copy_area(s.memory_q31, areas.memory_q31);
  copy_area(s.work_float, areas.work_float);
  copy_area(s.work_logic, areas.work_logic);
  copy_area(s.work_q31, areas.work_q31);
  copy_area(s.commit_float, areas.commit_float);
  copy_area(s.commit_logic, areas.commit_logic);
  copy_area(s.commit_q31, areas.commit_q31);
  copy_area(s.input_values, input_values);
}

void Simulation::discrete_step_at(float t) {
  Runner& r = runner();
  registers.load_registers(layouts, areas.memory_integer);
  evaluate_at(t, dt, r.k1, loop_break);
  if (!r.update_output) r.update_output.emplace(CompiledProgram::compile(update_output, sizes));
  execute_phase(*r.update_output, update_output, ProgramPhase::UpdateOutput, t, dt);
  if (r.stores_registers) registers.store_registers(layouts, areas.memory_integer);
  execute_phase(r.post_step, post_step, ProgramPhase::PostStep, t, dt);
}

std::vector<float> Simulation::evaluate_derivatives(float t) {
  Runner& r = runner();
  evaluate_at(t, dt, r.k1, loop_break);
  return r.k1.state_float;
}

}  // namespace qv
