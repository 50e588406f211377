// Linearisation by runs in extended precision carrying derivatives, the bilinear
// assembly of the memories the discrete step carries (the Padé form for a unit delay),
// and the poles (analysis/eigenvalues.h).
#include "analysis/linearisation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include <Eigen/LU>

#include "analysis/carried_values.h"
#include "analysis/eigenvalues.h"
#include "analysis/poles.h"
#include "analysis/written_states.h"
#include "lang/evaluator.h"
#include "model/ids.h"

namespace qv {
namespace {

// A pivot of I + D this small is a pole at z = −1, which the bilinear map sends to
// infinity; the measured entries hold far better than this.
constexpr double kDelayLoopPivot = 1e-4;

// (I + d)⁻¹, exactly the identity when no memory's next value reads a memory.
template <class S>
Result<BasicWideMatrix<S>> invert_delay_loop(const BasicWideMatrix<S>& d) {
  using Matrix = BasicWideMatrix<S>;
  const Eigen::Index nz = d.rows();
  if ((d.array() == S(0)).all()) return Matrix(Matrix::Identity(nz, nz));
  if (!d.allFinite()) return Matrix(Matrix::Constant(nz, nz, std::numeric_limits<S>::quiet_NaN()));
  const Eigen::FullPivLU<Matrix> lu(Matrix::Identity(nz, nz) + d);
  const Eigen::Matrix<S, Eigen::Dynamic, 1> pivots = lu.matrixLU().diagonal().cwiseAbs();
  if (pivots.minCoeff() <= S(kDelayLoopPivot) * std::max(S(1), pivots.maxCoeff()))
    return fail("Linearisation failed: a unit-delay loop has a pole at z = −1.");
  return Matrix(lu.inverse());
}

// The Jacobian from the measured blocks, row-major; products summed over ascending
// indices.
template <class S>
std::vector<S> assemble(const BasicLinearModel<S>& m, S step) {
  using Matrix = BasicWideMatrix<S>;
  const std::size_t nx = static_cast<std::size_t>(m.a.rows()), nz = static_cast<std::size_t>(m.d.rows());
  const std::size_t n = nx + nz;
  std::vector<S> j(n * n, S(0));
  const auto at = [&](std::size_t r, std::size_t c) -> S& { return j[r * n + c]; };
  const Matrix& big_m = m.delay_inverse;
  // M·c and b·M
  Matrix mc = Matrix::Zero(static_cast<Eigen::Index>(nz), static_cast<Eigen::Index>(nx));
  Matrix bm = Matrix::Zero(static_cast<Eigen::Index>(nx), static_cast<Eigen::Index>(nz));
  for (Eigen::Index l = 0; l < mc.rows(); ++l)
    for (Eigen::Index c = 0; c < mc.cols(); ++c)
      for (Eigen::Index q = 0; q < big_m.cols(); ++q) mc(l, c) += big_m(l, q) * m.c(q, c);
  for (Eigen::Index r = 0; r < bm.rows(); ++r)
    for (Eigen::Index l = 0; l < bm.cols(); ++l)
      for (Eigen::Index q = 0; q < big_m.rows(); ++q) bm(r, l) += m.b(r, q) * big_m(q, l);

  for (std::size_t r = 0; r < nx; ++r) {
    const auto ri = static_cast<Eigen::Index>(r);
    for (std::size_t c = 0; c < nx; ++c) {
      const auto ci = static_cast<Eigen::Index>(c);
      S product = 0;
      for (Eigen::Index l = 0; l < m.b.cols(); ++l) product += m.b(ri, l) * mc(l, ci);
      at(r, c) = m.a(ri, ci) - product;
    }
    for (std::size_t l = 0; l < nz; ++l) at(r, nx + l) = S(4) * bm(ri, static_cast<Eigen::Index>(l));
  }
  for (std::size_t l = 0; l < nz; ++l) {
    const auto li = static_cast<Eigen::Index>(l);
    for (std::size_t c = 0; c < nx; ++c) at(nx + l, c) = mc(li, static_cast<Eigen::Index>(c)) / step;
    for (std::size_t q = 0; q < nz; ++q)
      at(nx + l, nx + q) = (S(l == q ? 2 : 0) - S(4) * big_m(li, static_cast<Eigen::Index>(q))) / step;
  }
  return j;
}

}  // namespace

// ---- Wide runs ---------------------------------------------------------------------------

namespace {

DerivativeAreas plain_derivatives(const AreaSizes& sizes) {
  DerivativeAreas d;
  d.state_q31_sat.assign(sizes.derivative_q31_sat, 0);
  d.state_q31_wrap.assign(sizes.derivative_q31_wrap, 0);
  return d;
}

// The areas of the step the snapshot was taken before, as its evaluation sees them:
// the snapshot's, with the integer areas the simulation holds now, after the pre-step
// program at the snapshot's time. A snapshot is taken between two steps, so the
// sources, which compute in the pre-step, still hold the outputs of the step before.
MemoryAreas snapshot_areas(const Simulation& sim, const SimulationSnapshot& s) {
  MemoryAreas m = sim.areas;
  const auto put = [](const auto& from, auto& to) {
    if (from.size() != to.size()) invariant_failure("linearisation: the snapshot does not fit the simulation");
    to = from;
  };
  put(s.state_float, m.state_float);
  put(s.state_q31_sat, m.state_q31_sat);
  put(s.state_q31_wrap, m.state_q31_wrap);
  put(s.memory_float, m.memory_float);
  put(s.memory_logic, m.memory_logic);
  put(s.memory_q31, m.memory_q31);
  put(s.work_float, m.work_float);
  put(s.work_logic, m.work_logic);
  put(s.work_q31, m.work_q31);
  put(s.commit_float, m.commit_float);
  put(s.commit_logic, m.commit_logic);
  put(s.commit_q31, m.commit_q31);
  // In f32, as the step runs it; what it writes to the derivatives is discarded there too.
  const bool has_pre_step = std::any_of(sim.pre_step.begin(), sim.pre_step.end(),
                                        [](const Statement& st) { return st.kind() != StatementKind::Comment; });
  if (has_pre_step) {
    DerivativeAreas scratch = plain_derivatives(sim.sizes);
    scratch.state_float.assign(sim.sizes.derivative_float, 0.0f);
    (void)execute_program(sim.pre_step, m, scratch, std::nullopt, static_cast<float>(s.time), sim.dt);
  }
  return m;
}

// The time of the step after the snapshot's, as the step loop forms it.
float next_step_time(double time, float dt) {
  const auto step = static_cast<double>(dt);
  if (!(step > 0)) return static_cast<float>(time);
  return static_cast<float>((std::nearbyint(time / step) + 1) * step);
}

}  // namespace

template <class S>
void keep_work(BasicWideAreas<S>& from, BasicWideAreas<S>& to) {
  to.work_float = std::move(from.work_float);
  to.plain.work_logic = std::move(from.plain.work_logic);
  to.plain.work_q31 = std::move(from.plain.work_q31);
  to.plain.work_integer = std::move(from.plain.work_integer);
}

template <class S>
BasicWideRuns<S>::BasicWideRuns(Simulation& s, const SimulationSnapshot& snapshot)
    : sim(s),
      base_(widen<S>(snapshot_areas(s, snapshot))),
      d_state_(s.sizes.derivative_float),
      d_plain_(plain_derivatives(s.sizes)),
      t_(static_cast<float>(snapshot.time)),
      t_next_(next_step_time(snapshot.time, s.dt)),
      stores_registers_(std::any_of(s.layouts.begin(), s.layouts.end(),
                                    [](const BlockLayout& l) { return l.writes_registers; })) {}

template <class S>
BasicWideAreas<S> BasicWideRuns<S>::evaluated() {
  Areas stage = base_;
  bool quantized = false;
  (void)run(sim.evaluate, stage, quantized);
  Areas at = base_;
  keep_work(stage, at);
  return at;
}

template <class S>
std::vector<BasicWideValue<S>> BasicWideRuns<S>::run(std::span<const Statement> program, Areas& at, bool& quantized) {
  std::fill(d_state_.begin(), d_state_.end(), Cell{});
  (void)execute_wide(program, at, d_state_, d_plain_, std::nullopt, t_, sim.dt, quantized);
  return d_state_;
}

template <class S>
S BasicWideRuns<S>::closed_loop_value(std::size_t work_slot) {
  const std::span<const Statement> program(sim.evaluate);
  const auto writes = std::find_if(program.begin(), program.end(), [&](const Statement& s) {
    return s.kind() == StatementKind::AssignWorkFloat && s.target() == work_slot;
  });
  Areas stage = base_;
  bool quantized = false;
  (void)run(writes == program.end() ? program : program.first(static_cast<std::size_t>(writes - program.begin()) + 1),
            stage, quantized);
  return work_slot < stage.work_float.size() ? stage.work_float[work_slot].f : S(0);
}

template <class S>
std::vector<BasicWideValue<S>> BasicWideRuns<S>::derivatives(const Areas& at, bool& quantized) {
  // The evaluate program may write more than work and derivatives; what it writes
  // elsewhere is thrown away, as the step loop throws it away.
  Areas stage = at;
  std::fill(d_state_.begin(), d_state_.end(), Cell{});
  (void)execute_wide(sim.evaluate, stage, d_state_, d_plain_, sim.loop_break, t_, sim.dt, quantized);
  return d_state_;
}

template <class S>
void BasicWideRuns<S>::evaluate_step(Areas& at, bool& quantized) {
  sim.registers.load_registers(sim.layouts, at.plain.memory_integer);
  Areas stage = at;
  std::fill(d_state_.begin(), d_state_.end(), Cell{});
  (void)execute_wide(sim.evaluate, stage, d_state_, d_plain_, sim.loop_break, t_, sim.dt, quantized);
  keep_work(stage, at);
}

template <class S>
void BasicWideRuns<S>::finish_step(Areas& at, bool& quantized) {
  std::vector<Cell> scratch(d_state_.size());
  DerivativeAreas scratch_plain = plain_derivatives(sim.sizes);
  (void)execute_wide(sim.update_output, at, scratch, scratch_plain, std::nullopt, t_, sim.dt, quantized);
  if (stores_registers_) sim.registers.store_registers(sim.layouts, at.plain.memory_integer);
  (void)execute_wide(sim.post_step, at, scratch, scratch_plain, std::nullopt, t_, sim.dt, quantized);
  (void)execute_wide(sim.pre_step, at, scratch, scratch_plain, std::nullopt, t_next_, sim.dt, quantized);
}

template <class S>
void BasicWideRuns<S>::simulate_step(Areas& at, std::vector<Cell>& previous, bool& quantized) {
  evaluate_step(at, quantized);
  const std::vector<Cell> k1 = d_state_;
  at.commit_float = at.work_float;
  at.plain.commit_logic = at.plain.work_logic;
  at.plain.commit_q31 = at.plain.work_q31;
  at.plain.commit_integer = at.plain.work_integer;
  std::vector<Cell>& x = at.state_float;
  const std::size_t n = std::min(x.size(), k1.size());
  // x + f·k, as the step loop forms it (the factors are its f32 ones).
  const auto ahead = [](const Cell& v, float f, const Cell& k) { return Cell::of(v.f + S(f) * k.f, v.d + S(f) * k.d); };
  const float half = sim.dt * 0.5f;
  switch (sim.method) {
    case IntegrationMethod::Euler:
      for (std::size_t i = 0; i < n; ++i) x[i] = ahead(x[i], sim.dt, k1[i]);
      break;
    case IntegrationMethod::Tustin:
      previous.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        x[i] = Cell::of(x[i].f + S(half) * (k1[i].f + previous[i].f), x[i].d + S(half) * (k1[i].d + previous[i].d));
        previous[i] = k1[i];
      }
      break;
    case IntegrationMethod::RK4: {
      // The stages read the states ahead, the work areas as the stage before left them,
      // and the step's memories and commits, whatever a stage writes there.
      Areas stage = at;
      DerivativeAreas scratch_plain = plain_derivatives(sim.sizes);
      const auto rates = [&](const std::vector<Cell>& k, float f, float time) {
        for (std::size_t i = 0; i < n; ++i) stage.state_float[i] = ahead(x[i], f, k[i]);
        std::vector<Cell> d(d_state_.size());
        (void)execute_wide(sim.evaluate, stage, d, scratch_plain, std::nullopt, time, sim.dt, quantized);
        stage.memory_float = at.memory_float;
        stage.commit_float = at.commit_float;
        stage.plain.memory_logic = at.plain.memory_logic;
        stage.plain.memory_q31 = at.plain.memory_q31;
        stage.plain.memory_integer = at.plain.memory_integer;
        stage.plain.commit_logic = at.plain.commit_logic;
        stage.plain.commit_q31 = at.plain.commit_q31;
        stage.plain.commit_integer = at.plain.commit_integer;
        return d;
      };
      const std::vector<Cell> k2 = rates(k1, half, t_ + half);
      const std::vector<Cell> k3 = rates(k2, half, t_ + half);
      const std::vector<Cell> k4 = rates(k3, sim.dt, t_ + sim.dt);
      const S sixth(sim.dt / 6.0f);
      for (std::size_t i = 0; i < n; ++i) {
        const auto sum = [&](auto a, auto b, auto c, auto d) { return ((a + (b + b)) + (c + c)) + d; };
        x[i] = Cell::of(x[i].f + sixth * sum(k1[i].f, k2[i].f, k3[i].f, k4[i].f),
                        x[i].d + sixth * sum(k1[i].d, k2[i].d, k3[i].d, k4[i].d));
      }
      break;
    }
  }
  std::vector<Cell> scratch(d_state_.size());
  DerivativeAreas scratch_plain = plain_derivatives(sim.sizes);
  (void)execute_wide(sim.update_output, at, scratch, scratch_plain, std::nullopt, t_ + sim.dt, sim.dt, quantized);
  if (stores_registers_) sim.registers.store_registers(sim.layouts, at.plain.memory_integer);
  (void)execute_wide(sim.post_step, at, scratch, scratch_plain, std::nullopt, t_, sim.dt, quantized);
  (void)execute_wide(sim.pre_step, at, scratch, scratch_plain, std::nullopt, t_next_, sim.dt, quantized);
}

// ---- Linearisation -----------------------------------------------------------------------

namespace {

// What one run shows: the rates, the next values of the values the step may carry
// (`delays`) and the probe's input, each with its derivative.
template <class S>
struct Outcome {
  std::vector<BasicWideValue<S>> rates, delays;
  BasicWideValue<S> probe_input;
  // The states the step's sections may write, as its integration leaves them.
  std::vector<BasicWideValue<S>> integrated;
};

// The value an input reads in wide areas after an evaluation, as Simulation::operand_value
// reads it; a committed source from the work slot the evaluation leaves, which the step
// commits.
template <class S>
BasicWideValue<S> wide_operand(const BasicWideAreas<S>& m, const InputRef& input) {
  using Cell = BasicWideValue<S>;
  const auto at = [&](const std::vector<Cell>& area) {
    if (input.slot >= area.size()) return Cell{};
    const Cell v = area[input.slot];
    return v.kind == Value::Kind::Float ? v : Cell::of(wide_float(v));
  };
  switch (input.kind) {
    case InputRef::Kind::WorkFloat:
    case InputRef::Kind::CommitFloat: return at(m.work_float);
    case InputRef::Kind::Constant: return Cell::of(wide_float(widen<S>(input.value)));
    default: return Cell{};
  }
}

}  // namespace

template <class S>
Result<BasicLinearModel<S>> measure_linear_model(Simulation& sim, const SimulationSnapshot& snapshot, bool,
                                                 double delta, const FrequencyProbeSite* site) {
  using Matrix = BasicWideMatrix<S>;
  using WideCell = BasicWideValue<S>;
  using Areas = BasicWideAreas<S>;
  using Area = CarriedSlot::Area;
  const std::size_t nx_all = sim.sizes.state_float;
  // The values the step may carry, memories, outputs, then committed outputs; those it
  // turns out not to carry are dropped below. And the states the step's sections write,
  // which are carried values where the step changes them beyond integrating them.
  const std::vector<std::size_t> memories = stepped_float_memories(sim);
  std::vector<std::size_t> outputs = stepped_float_outputs(sim);
  const std::vector<std::size_t> commits = stepped_float_commits(sim);
  const std::vector<std::size_t> written = stepped_float_states(sim);
  for (std::size_t slot : memories)
    if (slot >= sim.areas.memory_float.size()) invariant_failure("linearisation: a memory slot outside memory");
  if (site && site->float_memory_base >= sim.areas.memory_float.size())
    invariant_failure("linearisation: a probe slot outside memory");
  const auto empty = [] {
    return BasicLinearModel<S>{Matrix::Zero(0, 0), Matrix::Zero(0, 0), Matrix::Zero(0, 0), Matrix::Zero(0, 0),
                               Matrix::Identity(0, 0), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, Matrix(), Matrix(), Matrix(), {}, {}};
  };
  if (nx_all + memories.size() + outputs.size() + commits.size() == 0) return empty();

  BasicWideRuns<S> runs(sim, snapshot);
  // An output that holds no float at the snapshot carries nothing a slope follows.
  std::erase_if(outputs, [&](std::size_t slot) { return runs.base().work_float[slot].kind != Value::Kind::Float; });
  const std::size_t nm = memories.size(), no = outputs.size(), ns = nm + no + commits.size();
  if (nx_all + ns == 0) return empty();
  // What the probe passes in the closed loop at the snapshot's step; its memory, 0, says
  // nothing of it.
  if (site) runs.hold(site->float_memory_base, runs.closed_loop_value(site->float_work_base));
  // The discrete step is needed for the carried values' next values, the probe's input
  // and the states the step writes.
  const bool stepped_run = ns > 0 || site || !written.empty();
  // A run from `at`: `lanes` seeds lane lanes[w] (where not −1) of the value of written
  // state w as the integration leaves it, `nudge` moves that value.
  struct Nudge {
    std::size_t written;
    S by;
  };
  const auto outcome = [&](const Areas& at, bool& quantized, const std::vector<int>* lanes = nullptr,
                           std::optional<Nudge> nudge = std::nullopt) {
    Outcome<S> o{runs.derivatives(at, quantized), {}, {}, {}};
    if (o.rates.size() < nx_all) invariant_failure("linearisation: fewer derivatives than float states");
    if (stepped_run) {
      Areas after = at;
      runs.evaluate_step(after, quantized);
      // The probe reads its input in the evaluation, where z holds the values the step began with.
      if (site) o.probe_input = wide_operand(after, site->input);
      // The states the sections may write, where the step's integration leaves them.
      for (std::size_t w = 0; w < written.size(); ++w) {
        const std::size_t j = written[w];
        after.state_float[j] = integrated(at.state_float[j], o.rates[j], sim.dt);
        if (lanes && (*lanes)[w] >= 0) after.state_float[j].d.v[static_cast<std::size_t>((*lanes)[w])] += S(1);
        if (nudge && nudge->written == w) after.state_float[j].f += nudge->by;
        o.integrated.push_back(after.state_float[j]);
      }
      runs.finish_step(after, quantized);
      for (std::size_t slot : memories) o.delays.push_back(after.memory_float[slot]);
      for (std::size_t slot : outputs) o.delays.push_back(after.work_float[slot]);
      for (std::size_t slot : commits) o.delays.push_back(after.commit_float[slot]);
      for (std::size_t j : written) o.delays.push_back(after.state_float[j]);
    }
    return o;
  };
  std::optional<Outcome<S>> base;  // for differences, made when first needed

  // The values the model is linearised in: the float states, the values the step may
  // carry in the order above, then the probe's.
  using Cell = WideCell& (*)(Areas&, std::size_t);
  const Cell state = [](Areas& w, std::size_t j) -> WideCell& { return w.state_float[j]; };
  const Cell memory = [](Areas& w, std::size_t slot) -> WideCell& { return w.memory_float[slot]; };
  const Cell work = [](Areas& w, std::size_t slot) -> WideCell& { return w.work_float[slot]; };
  const Cell commit = [](Areas& w, std::size_t slot) -> WideCell& { return w.commit_float[slot]; };
  // And the values of the states the step writes as its integration leaves them, which
  // tell its write from the rest of the step.
  struct Variable {
    Cell cell;  // none for a written state's integrated value
    std::size_t index;  // into the areas, or into `written`
  };
  std::vector<Variable> variables;
  for (std::size_t j = 0; j < nx_all; ++j) variables.push_back({state, j});
  for (std::size_t slot : memories) variables.push_back({memory, slot});
  for (std::size_t slot : outputs) variables.push_back({work, slot});
  for (std::size_t slot : commits) variables.push_back({commit, slot});
  const std::size_t probe_variable = variables.size();
  if (site) variables.push_back({memory, site->float_memory_base});
  const std::size_t starts = variables.size();  // the values the step begins with
  for (std::size_t w = 0; w < written.size(); ++w) variables.push_back({nullptr, w});

  // The slopes of everything with respect to one value.
  struct Slopes {
    std::vector<S> rates, delays, integrated;
    S probe_input = 0;
  };
  std::vector<Slopes> slopes(variables.size());
  // Differences of runs with the value nudged by h both ways, where a quantizer stopped
  // its derivative.
  const auto differences = [&](const Variable& v) {
    bool ignored = false;
    if (!base) base = outcome(runs.base(), ignored);
    Areas up = runs.base(), down = runs.base();
    const S x = v.cell ? v.cell(up, v.index).f : base->integrated[v.index].f;
    // A NaN x keeps the step δ: max(1, NaN) is 1. The probe's memory holds the signal it
    // passes, so its step is sized by that signal too.
    using std::fabs;
    const S h = S(delta) * std::max(S(1), fabs(x));
    std::optional<Outcome<S>> plus, minus;
    S up_step = (x + h) - x, down_step = x - (x - h);
    if (v.cell) {
      v.cell(up, v.index).f = x + h;
      v.cell(down, v.index).f = x - h;
      plus = outcome(up, ignored), minus = outcome(down, ignored);
      up_step = v.cell(up, v.index).f - x, down_step = x - v.cell(down, v.index).f;
    } else {
      plus = outcome(up, ignored, nullptr, Nudge{v.index, h});
      minus = outcome(down, ignored, nullptr, Nudge{v.index, -h});
    }
    const auto of = [&](const WideCell& p, const WideCell& b, const WideCell& q) {
      return one_slope((p.f - b.f) / up_step, (b.f - q.f) / down_step);
    };
    Slopes s;
    for (std::size_t k = 0; k < nx_all; ++k) s.rates.push_back(of(plus->rates[k], base->rates[k], minus->rates[k]));
    for (std::size_t l = 0; l < base->delays.size(); ++l)
      s.delays.push_back(of(plus->delays[l], base->delays[l], minus->delays[l]));
    for (std::size_t w = 0; w < base->integrated.size(); ++w)
      s.integrated.push_back(of(plus->integrated[w], base->integrated[w], minus->integrated[w]));
    s.probe_input = of(plus->probe_input, base->probe_input, minus->probe_input);
    return s;
  };
  // Up to kLanes values per run, each seeding one lane of the derivatives.
  for (std::size_t first = 0; first < variables.size(); first += kLanes) {
    const std::size_t count = std::min(kLanes, variables.size() - first);
    Areas seeded = runs.base();
    std::vector<int> integrated_lanes(written.size(), -1);
    for (std::size_t lane = 0; lane < count; ++lane) {
      const Variable& v = variables[first + lane];
      if (v.cell) v.cell(seeded, v.index).d.v[lane] = 1;
      else integrated_lanes[v.index] = static_cast<int>(lane);
    }
    bool quantized = false;
    const Outcome<S> o = outcome(seeded, quantized, &integrated_lanes);
    for (std::size_t lane = 0; lane < count; ++lane) {
      Slopes& s = slopes[first + lane];
      if (quantized) {
        s = differences(variables[first + lane]);
        continue;
      }
      for (std::size_t k = 0; k < nx_all; ++k) s.rates.push_back(o.rates[k].d.v[lane]);
      for (const WideCell& z : o.delays) s.delays.push_back(z.d.v[lane]);
      for (const WideCell& z : o.integrated) s.integrated.push_back(z.d.v[lane]);
      s.probe_input = o.probe_input.d.v[lane];
    }
  }
  // The runs worked on copies; the simulation holds the snapshot, as every call leaves it.
  sim.restore_snapshot(snapshot);

  // A state the sections write is one of x where the step leaves its every slope as the
  // integration made it. One whose write keeps a part of it (W's eigenvalues right of
  // the imaginary axis) stays one, its write held as a rate; else it is a value the step
  // carries.
  std::vector<bool> continuous(nx_all, true);
  std::vector<std::size_t> written_states, changed;  // the slots, their indices into `written`
  for (std::size_t w = 0; w < written.size(); ++w) {
    bool differs = false;
    for (std::size_t v = 0; v < variables.size() && !differs; ++v)
      differs = !(slopes[v].delays[ns + w] == slopes[v].integrated[w]);
    if (differs) written_states.push_back(written[w]), changed.push_back(w);
  }
  const auto nk = static_cast<Eigen::Index>(changed.size());
  // W: the written values' slopes on their values as integrated; D on the values the
  // step began with, besides what passes through the integrated ones.
  Matrix write(nk, nk), log_write, spread;
  for (Eigen::Index i = 0; i < nk; ++i)
    for (Eigen::Index k = 0; k < nk; ++k)
      write(i, k) = slopes[starts + changed[static_cast<std::size_t>(k)]].delays[ns + changed[static_cast<std::size_t>(i)]];
  const bool kept_written = nk > 0 && write_rates(write, log_write, spread);
  const auto direct = [&](Eigen::Index i, std::size_t v) {
    S d = slopes[v].delays[ns + changed[static_cast<std::size_t>(i)]];
    for (Eigen::Index k = 0; k < nk; ++k) d -= write(i, k) * slopes[v].integrated[changed[static_cast<std::size_t>(k)]];
    return d;
  };
  if (!kept_written)
    for (std::size_t j : written_states) continuous[j] = false;
  std::vector<std::size_t> states;  // the values of x
  for (std::size_t j = 0; j < nx_all; ++j)
    if (continuous[j]) states.push_back(j);
  const std::size_t nx = states.size();

  // Each value the step may carry: the variable that seeds it, the index of its next
  // value among the delays, and where it lives.
  struct Carried {
    std::size_t variable, next;
    CarriedSlot slot;
  };
  std::vector<Carried> values;
  for (std::size_t l = 0; l < ns; ++l) {
    const CarriedSlot slot = l < nm        ? CarriedSlot{Area::Memory, memories[l]}
                             : l < nm + no ? CarriedSlot{Area::Output, outputs[l - nm]}
                                           : CarriedSlot{Area::Commit, commits[l - nm - no]};
    values.push_back({nx_all + l, l, slot});
  }
  for (std::size_t w = 0; w < written.size(); ++w)
    if (!continuous[written[w]]) values.push_back({written[w], ns + w, {Area::State, written[w]}});
  const std::size_t nv = values.size();

  // A value is a state when the value it holds as the step begins moves the rates, the
  // probe's input or the next value of a value that is one, and when its own next value
  // moves with the states, such a value or the probe: a scratch value written before it
  // is read, or one nothing reads, adds no pole, and one the step sets to what moves with
  // nothing (a source's output, a state held in reset) is a constant. A unit delay's
  // memory always is one. Dropping one can leave another unread or unmoved, so until none
  // drops.
  const auto moves = [](S v) { return !(v == S(0)); };  // a NaN slope moves
  const Slopes* injected = site ? &slopes[probe_variable] : nullptr;
  std::vector<bool> carried(nv, true), delay(nv, false);
  for (std::size_t l = 0; l < nm; ++l)
    delay[l] = std::find(sim.unit_delay_slots.begin(), sim.unit_delay_slots.end(), memories[l]) !=
               sim.unit_delay_slots.end();
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (std::size_t l = 0; l < nv; ++l) {
      if (!carried[l] || delay[l]) continue;
      const Slopes& s = slopes[values[l].variable];
      bool read = moves(s.probe_input);
      for (std::size_t k = 0; k < nx && !read; ++k) read = moves(s.rates[states[k]]);
      for (std::size_t q = 0; q < nv && !read; ++q) read = carried[q] && moves(s.delays[values[q].next]);
      const std::size_t next = values[l].next;
      bool driven = injected && moves(injected->delays[next]);
      for (std::size_t j = 0; j < nx && !driven; ++j) driven = moves(slopes[states[j]].delays[next]);
      for (std::size_t q = 0; q < nv && !driven; ++q)
        driven = carried[q] && moves(slopes[values[q].variable].delays[next]);
      if (!read || !driven) carried[l] = false, dropped = true;
    }
  }
  // An output the step sets as it sets a value before it (y = x after x⁺ = …) is that
  // value from the next step on: one state, whose column is the sum of theirs.
  std::vector<std::size_t> joins(nv);  // the value each one's column joins
  for (std::size_t l = 0; l < nv; ++l) joins[l] = l;
  const auto sets_alike = [&](std::size_t l, std::size_t q) {
    const std::size_t nl = values[l].next, nq = values[q].next;
    if (injected && !(injected->delays[nl] == injected->delays[nq])) return false;
    for (std::size_t j = 0; j < nx; ++j)
      if (!(slopes[states[j]].delays[nl] == slopes[states[j]].delays[nq])) return false;
    for (std::size_t r = 0; r < nv; ++r)
      if (carried[r] && !(slopes[values[r].variable].delays[nl] == slopes[values[r].variable].delays[nq]))
        return false;
    return true;
  };
  for (std::size_t l = nm; l < nv; ++l)
    for (std::size_t q = 0; q < l && carried[l]; ++q)
      if (carried[q] && joins[q] == q && sets_alike(l, q)) {
        joins[l] = q;
        break;
      }
  std::vector<std::size_t> kept;              // indices of the carried values that are states
  std::vector<std::size_t> position(nv, nv);  // of each state among them
  for (std::size_t l = 0; l < nv; ++l)
    if (carried[l] && joins[l] == l) position[l] = kept.size(), kept.push_back(l);
  const std::size_t nz = kept.size();

  const auto nxi = static_cast<Eigen::Index>(nx), nzi = static_cast<Eigen::Index>(nz);
  BasicLinearModel<S> m{Matrix::Zero(nxi, nxi), Matrix::Zero(nxi, nzi), Matrix::Zero(nzi, nxi),
                        Matrix::Zero(nzi, nzi), Matrix::Identity(nzi, nzi), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, Matrix(), Matrix(), Matrix(), {}, {}};
  m.states = states;
  m.written_states = std::move(written_states);
  for (std::size_t l : kept) {
    m.carried.push_back(values[l].slot);
    m.carried_members.push_back({values[l].slot});
  }
  for (std::size_t l = 0; l < nv; ++l)
    if (carried[l] && joins[l] != l) m.carried_members[position[joins[l]]].push_back(values[l].slot);
  m.g.assign(site ? nx : 0, S(0));
  m.h.assign(site ? nz : 0, S(0));
  for (std::size_t j = 0; j < nx; ++j) {
    const Slopes& s = slopes[states[j]];
    const auto ji = static_cast<Eigen::Index>(j);
    for (std::size_t k = 0; k < nx; ++k) m.a(static_cast<Eigen::Index>(k), ji) = s.rates[states[k]];
    for (std::size_t i = 0; i < nz; ++i) m.c(static_cast<Eigen::Index>(i), ji) = s.delays[values[kept[i]].next];
    if (site) m.g[j] = s.probe_input;
  }
  for (std::size_t l = 0; l < nv; ++l) {
    if (!carried[l]) continue;
    const std::size_t column = position[joins[l]];
    const auto ci = static_cast<Eigen::Index>(column);
    const Slopes& s = slopes[values[l].variable];
    for (std::size_t k = 0; k < nx; ++k) m.b(static_cast<Eigen::Index>(k), ci) += s.rates[states[k]];
    for (std::size_t i = 0; i < nz; ++i) m.d(static_cast<Eigen::Index>(i), ci) += s.delays[values[kept[i]].next];
    if (site) m.h[column] += s.probe_input;
  }
  if (site) {
    for (std::size_t k : states) m.f.push_back(injected->rates[k]);
    for (std::size_t l : kept) m.e.push_back(injected->delays[values[l].next]);
  }
  if (nx + nz == 0) return m;
  for (std::size_t i = 0; i < nz; ++i) {
    const auto ii = static_cast<Eigen::Index>(i);
    bool holds = m.d(ii, ii) == S(1) && m.carried[i].area != Area::State && (!site || m.e[i] == S(0));
    for (Eigen::Index k = 0; k < m.d.cols() && holds; ++k) holds = k == ii || m.d(ii, k) == S(0);
    for (Eigen::Index k = 0; k < m.c.cols() && holds; ++k) holds = m.c(ii, k) == S(0);
    if (holds) m.holding.push_back(m.carried[i]);
  }

  Result<Matrix> inverse = invert_delay_loop(m.d);
  if (!inverse) return inverse.failure();
  m.delay_inverse = std::move(*inverse);
  if (kept_written) {
    // The write over x, the carried values and the probe, and its rate in each written
    // state's row: ln(W)·s/T + φ(W)·D·v/T.
    for (std::size_t w : changed)
      m.rewritten.push_back(static_cast<std::size_t>(std::find(states.begin(), states.end(), written[w]) - states.begin()));
    m.write = write;
    m.write_x = Matrix::Zero(nk, nxi);
    m.write_z = Matrix::Zero(nk, nzi);
    m.write_f.assign(static_cast<std::size_t>(nk), S(0));
    for (Eigen::Index i = 0; i < nk; ++i) {
      for (std::size_t j = 0; j < nx; ++j) m.write_x(i, static_cast<Eigen::Index>(j)) = direct(i, states[j]);
      for (std::size_t l = 0; l < nv; ++l)
        if (carried[l])
          m.write_z(i, static_cast<Eigen::Index>(position[joins[l]])) += direct(i, values[l].variable);
      if (site) m.write_f[static_cast<std::size_t>(i)] = direct(i, probe_variable);
    }
    m.unwritten = assemble(m, S(sim.dt));
    const S step(sim.dt);
    const Matrix rate_x = spread * m.write_x / step, rate_z = spread * m.write_z / step;
    for (Eigen::Index i = 0; i < nk; ++i) {
      const auto row = static_cast<Eigen::Index>(m.rewritten[static_cast<std::size_t>(i)]);
      for (Eigen::Index k = 0; k < nk; ++k)
        m.a(row, static_cast<Eigen::Index>(m.rewritten[static_cast<std::size_t>(k)])) += log_write(i, k) / step;
      m.a.row(row) += rate_x.row(i);
      m.b.row(row) += rate_z.row(i);
      if (site)
        for (Eigen::Index k = 0; k < nk; ++k) m.f[static_cast<std::size_t>(row)] += spread(i, k) * m.write_f[static_cast<std::size_t>(k)] / step;
    }
  }
  m.jacobian = assemble(m, S(sim.dt));
  return m;
}

template <class S>
Jacobian BasicLinearModel<S>::narrow_jacobian() const {
  const std::size_t n = static_cast<std::size_t>(a.rows() + d.rows());
  std::vector<double> data;
  data.reserve(jacobian.size());
  for (const S& v : jacobian) data.push_back(static_cast<double>(v));
  return Jacobian{std::move(data), n};
}

// The three precisions.
template class BasicWideRuns<Wide>;
template class BasicWideRuns<Quad>;
template class BasicWideRuns<DoubleQuad>;
template void keep_work(BasicWideAreas<Wide>&, BasicWideAreas<Wide>&);
template void keep_work(BasicWideAreas<Quad>&, BasicWideAreas<Quad>&);
template void keep_work(BasicWideAreas<DoubleQuad>&, BasicWideAreas<DoubleQuad>&);
template struct BasicLinearModel<Wide>;
template struct BasicLinearModel<Quad>;
template struct BasicLinearModel<DoubleQuad>;
template Result<BasicLinearModel<Wide>> measure_linear_model(Simulation&, const SimulationSnapshot&, bool, double,
                                                             const FrequencyProbeSite*);
template Result<BasicLinearModel<Quad>> measure_linear_model(Simulation&, const SimulationSnapshot&, bool, double,
                                                             const FrequencyProbeSite*);
template Result<BasicLinearModel<DoubleQuad>> measure_linear_model(Simulation&, const SimulationSnapshot&, bool,
                                                                   double, const FrequencyProbeSite*);

Result<Jacobian> compute_jacobian(Simulation& sim, const SimulationSnapshot& snapshot, bool lock_logic_memory,
                                  double delta) {
  Result<LinearModel> m = measure_linear_model(sim, snapshot, lock_logic_memory, delta);
  if (!m) return m.failure();
  return m->narrow_jacobian();
}

namespace {

// "{block} holds its float memory x as it is: the poles show it at 0", for each carried
// float memory or output that holds its own value (several joined by ", ").
std::optional<std::string> holding_note(const Simulation& sim, std::span<const CarriedSlot> holding) {
  std::string text;
  for (const CarriedSlot& held : holding) {
    for (std::size_t b = 0; b < std::min(sim.blocks.size(), sim.layouts.size()); ++b) {
      const BlockLayout& l = sim.layouts[b];
      const bool memory = held.area == CarriedSlot::Area::Memory;
      const std::size_t base = memory ? l.float_memory_base : l.float_work_base;
      const std::size_t count = memory ? l.float_memory_count : l.float_work_count;
      if (held.slot < base || held.slot >= base + count) continue;
      const SimBlock& block = *sim.blocks[b];
      std::string name;
      if (memory) {
        name = "its float memory " + block.memory_name(MemoryKind::Float, held.slot - base);
      } else {
        // The rank among the block's float (and Any) outputs.
        std::size_t rank = held.slot - base;
        for (std::size_t k = 0; k < block.num_outputs() && name.empty(); ++k) {
          const SignalType type = block.output_signal_type(k);
          if ((type == SignalType::Float || type == SignalType::Any) && rank-- == 0)
            name = "its output " + block.output_name(k);
        }
        if (name.empty()) continue;
      }
      text += (text.empty() ? "" : ", ") + simulation_block_name(sim, b) + " holds " + name + " as it is";
      break;
    }
  }
  if (text.empty()) return std::nullopt;
  return text + (holding.size() == 1 ? ": the poles show it as a pole at 0" : ": the poles show each as a pole at 0");
}

}  // namespace

Result<PoleSet> poles_at_snapshot(Simulation& sim, const SimulationSnapshot& snapshot, bool lock_logic_memory,
                                  bool filter_fast_poles, double delta, double fast_pole_threshold, bool double_quad) {
  // From the wide matrix itself: rounding a stiff loop's entries to double moves its
  // slow poles.
  Result<LinearModel> m = measure_linear_model(sim, snapshot, lock_logic_memory, delta);
  if (!m) return m.failure();
  const std::size_t n = static_cast<std::size_t>(m->a.rows() + m->d.rows());
  Result<std::vector<Pole>> poles = bounded_eigenvalues(m->jacobian, n);
  if (!poles) return poles.failure();
  // A state the step writes yet keeps: the poles of the flow its write follows, where
  // long double holds them.
  Result<std::vector<Pole>> written = m->rewritten.empty()
                                          ? Result<std::vector<Pole>>(fail("none written"))
                                          : written_state_poles(*m, *poles, static_cast<double>(sim.dt));
  if (written) poles = std::move(written);
  // Where the long double entries leave a pole short of the digits asked for, the model
  // is measured and solved again in quadruple precision; only such models pay for it.
  if (!written && !all_held(*poles) && n <= kQuadSolveLimit) {
    const Result<BasicLinearModel<Quad>> q = measure_linear_model<Quad>(sim, snapshot, lock_logic_memory, delta);
    // The memories kept as states follow from slopes that are exactly zero, the same in
    // either precision; a model that came out otherwise keeps its long double poles.
    if (q && static_cast<std::size_t>(q->a.rows() + q->d.rows()) == n)
      if (Result<std::vector<Pole>> quad = bounded_eigenvalues(q->jacobian, n)) poles = std::move(quad);
  }
  // And again in double-quadruple precision where even quadruple falls short, unless the
  // runs met a function that that precision computes only to quadruple.
  if (!written && double_quad && !all_held(*poles) && n <= kDoubleQuadSolveLimit) {
    const std::size_t calls = DoubleQuad::quad_function_calls();
    const Result<BasicLinearModel<DoubleQuad>> q =
        measure_linear_model<DoubleQuad>(sim, snapshot, lock_logic_memory, delta);
    if (q && DoubleQuad::quad_function_calls() == calls && static_cast<std::size_t>(q->a.rows() + q->d.rows()) == n)
      if (Result<std::vector<Pole>> wider = bounded_eigenvalues(q->jacobian, n)) poles = std::move(wider);
  }
  const std::vector<bool> every_block(sim.layouts.size(), true);
  PoleSet set{std::move(*poles), snapshot.time, 0,
              joined_notes({held_values_note(sim, held_values(sim), blocks_reading_signals(sim), "poles"),
                            written_states_note(sim, m->written_states, every_block, "poles"),
                            late_inputs_note(sim, late_inputs(sim), every_block, "poles"),
                            holding_note(sim, m->holding)}),
              std::nullopt};
  if (filter_fast_poles) hide_fast_poles(set, fast_pole_threshold);
  return set;
}

void hide_fast_poles(PoleSet& set, double fast_pole_threshold) {
  set.hidden += std::erase_if(set.poles, [&](const Pole& p) { return !(p.re >= fast_pole_threshold); });
}

std::vector<std::size_t> written_states_at(Simulation& sim, const SimulationSnapshot& snapshot, double delta) {
  if (stepped_float_states(sim).empty()) return {};
  Result<LinearModel> m = measure_linear_model(sim, snapshot, true, delta);
  return m ? m->written_states : std::vector<std::size_t>{};
}

}  // namespace qv
