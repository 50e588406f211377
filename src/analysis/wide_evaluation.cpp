/*
 * Runs statement programs on values that pair a wide float with its derivative lanes, using the
 * chain rule beside the arithmetic. execute_wide binds t and dt and hands the statements to
 * execute_at, which evaluates each expression through eval_at and writes the result through store.
 * Operations on floats stay wide; the rest are narrowed, given to the language's own operators and
 * widened again. The areas, the environment and the quantized flag are shared by reference through
 * the whole run, so a statement sees what earlier ones wrote. A failure returns at once and leaves
 * earlier stores in place.
 */
#include "analysis/wide_evaluation.h"

#include <cmath>
#include <limits>
#include <map>
#include <span>
#include <string>

#include "lang/evaluator.h"
#include "lang/operators.h"

namespace qv {
namespace {

using K = ExprKind;
using SK = StatementKind;

// The math of every precision: std's for long double, the types' own (found by argument) for
// Quad and DoubleQuad.
using std::cos;
using std::fabs;
using std::floor;
using std::fmod;
using std::isnan;
using std::log;
using std::pow;
using std::signbit;
using std::sin;
using std::sqrt;
using std::trunc;

template <class S>
using Env = std::map<std::string, BasicWideValue<S>, std::less<>>;
template <class S>
using Evaluated = Result<BasicWideValue<S>, ProgramStop>;

template <class S>
bool is_float(const BasicWideValue<S>& v) {
  return v.kind == Value::Kind::Float;
}
// A float whose lanes are all zero counts as a constant, so rounding it away loses no slope and
// does not set quantized.
template <class S>
bool carries(const BasicWideValue<S>& v) {
  return is_float(v) && v.d.any();
}

template <class S>
bool truth(const BasicWideValue<S>& v) {
  // NaN is true and both zeros are false; the other kinds are true for any non-zero payload.
  return is_float(v) ? v.f != S(0) || isnan(v.f) : v.bits != 0;
}

// The value and derivative of a float operand; other kinds are constants here.
template <class S>
BasicWideValue<S> as_float(const BasicWideValue<S>& v) {
  // A Q31 with raw value 2³⁰ becomes 0.5 with zero lanes.
  return is_float(v) ? v : BasicWideValue<S>::of(wide_float(v));
}

// IEEE minNum/maxNum, as the f32 operators have them: which operand is taken.
template <class S>
bool takes_first_of_min(S a, S b) {
  // With a NaN first the second operand is taken, even if that is NaN too.
  if (isnan(a)) return false;
  if (isnan(b)) return true;
  // Equal operands still matter, since the one taken brings its lanes: min(3, 3) takes the second
  // and max(3, 3) the first. The sign bit also puts −0 below +0.
  if (a == b) return signbit(a);
  return a < b;
}
template <class S>
bool takes_first_of_max(S a, S b) {
  if (isnan(a)) return false;
  if (isnan(b)) return true;
  if (a == b) return !signbit(a);
  return a > b;
}

// xʸ with the exponents the f32 power takes as plain arithmetic taken the same way.
template <class S>
S wide_pow(S x, S y) {
  if (y == S(2)) return x * x;
  if (y == S(-1)) return S(1) / x;
  // Plain sqrt would give NaN for −∞ and −0 for −0, where pow with 0.5 gives +∞ and +0; the test
  // and the fabs restore those two results.
  if (y == S(0.5L))
    return x == -std::numeric_limits<S>::infinity() ? std::numeric_limits<S>::infinity() : fabs(sqrt(x));
  if (y == S(0)) return S(1);
  if (y == S(1)) return x;
  return pow(x, y);
}

template <class S>
struct Context {
  // References only, so the environment must outlive the evaluation. The flag can still be set
  // through a const Context.
  const BasicWideAreas<S>& areas;
  const Env<S>& env;
  bool& quantized;
};

// The expression knows its line but not its block; stopped_in fills the block in once the failure
// reaches a statement.
ProgramStop stop_at(const Expr& e, std::string message) { return {std::move(message), kNoBlock, e.line()}; }

// An operator outside the float ones, by the language's own rules on the narrowed values.
template <class S>
Evaluated<S> narrow_result(const Expr& e, Result<Value> r) {
  if (!r) return stop_at(e, r.error());
  return widen<S>(*r);
}

template <class S>
Evaluated<S> unary(const Expr& e, const BasicWideValue<S>& a, bool& quantized) {
  using V = BasicWideValue<S>;
  const V x = as_float(a);
  switch (e.kind()) {
    case K::ToFloat:
    case K::IntToFloat: return x;
    case K::Sin: return V::of(sin(x.f), cos(x.f) * x.d);
    case K::Cos: return V::of(cos(x.f), -sin(x.f) * x.d);
    case K::Sqrt: {
      const S r = sqrt(x.f);
      // The slope is x'/(2√x): at x = 9 with x' = 1 it is 1/6. A constant skips the division,
      // because at x = 0 it would be 0/0 and put NaN into lanes that should be zero.
      return V::of(r, x.d.any() ? x.d / (S(2) * r) : BasicLanes<S>{});
    }
    case K::Abs: return V::of(fabs(x.f), signbit(x.f) ? -x.d : x.d);
    case K::Floor:
      // A floor is flat between its steps, so the result has zero lanes and the lost slope is
      // noted.
      quantized = quantized || x.d.any();
      return V::of(floor(x.f));
    case K::Neg:
      // Tests the operand as it came, not its float form: a Q31 or integer has to be negated by
      // the language's rule and keep its kind.
      if (is_float(a)) return V::of(-a.f, -a.d);
      break;
    // Returns ahead of the flag below, since a logic result is a decision and not a lost slope.
    case K::Not: return narrow_result<S>(e, apply_unary(e.kind(), narrow(a)));
    default: break;
  }
  quantized = quantized || carries(a);
  return narrow_result<S>(e, apply_unary(e.kind(), narrow(a)));
}

template <class S>
Evaluated<S> binary(const Expr& e, const BasicWideValue<S>& a, const BasicWideValue<S>& b, bool& quantized) {
  using V = BasicWideValue<S>;
  if (is_float(a) && is_float(b)) {
    switch (e.kind()) {
      case K::Add: return V::of(a.f + b.f, a.d + b.d);
      case K::Sub: return V::of(a.f - b.f, a.d - b.d);
      case K::Mul: return V::of(a.f * b.f, a.f * b.d + b.f * a.d);
      case K::Div: {
        const S q = a.f / b.f;
        // The quotient rule written with q: for 6/3 with both slopes 1, q = 2 and the slope is (1
        // − 2)/3 = −1/3. Two constants skip it, so that 0/0 in the lanes cannot follow from a zero
        // divisor.
        return V::of(q, a.d.any() || b.d.any() ? (a.d - q * b.d) / b.f : BasicLanes<S>{});
      }
      // fmod is a − trunc(a/b)·b with the truncated count held constant: 7.5 mod 2 is 1.5, with
      // slope 1 in a and −3 in b.
      case K::Mod: return V::of(fmod(a.f, b.f), a.d - trunc(a.f / b.f) * b.d);
      // Hands back the whole operand, so that the value and its lanes stay together.
      case K::Min: return takes_first_of_min(a.f, b.f) ? a : b;
      case K::Max: return takes_first_of_max(a.f, b.f) ? a : b;
      case K::Eq: return widen<S>(Value::bool_value(a.f == b.f));
      case K::Neq: return widen<S>(Value::bool_value(!(a.f == b.f)));
      default: break;
    }
  }
  switch (e.kind()) {
    case K::Pow: {
      const V x = as_float(a), y = as_float(b);
      const S p = wide_pow(x.f, y.f);
      BasicLanes<S> dp;
      // The base's share, y·x^(y−1)·x': x = 3 and y = 2 give 2·3 = 6 times x'. Skipped for a
      // constant base, where an infinite power times zero would leave NaN.
      if (x.d.any()) dp = dp + (y.f * wide_pow(x.f, y.f - S(1))) * x.d;
      // The exponent's share, ln(x)·xʸ·y', is added only for x > 0, where the logarithm is finite.
      if (y.d.any() && x.f > S(0)) dp = dp + (log(x.f) * p) * y.d;
      return V::of(p, dp);
    }
    case K::Lt:
    case K::Lte:
    case K::Gte:
    case K::Gt: {
      // Integer pairs and Q31 pairs by raw value, as the language orders them.
      const bool raw = (a.kind == Value::Kind::Integer && b.kind == Value::Kind::Integer) ||
                       (a.kind == Value::Kind::Q31 && b.kind == Value::Kind::Q31);
      // Leaves the switch for apply_binary, which gets the payloads unchanged.
      if (raw) break;
      // All other pairs compare in full precision, so two floats that would round to the same f32
      // are still told apart.
      const S x = wide_float(a), y = wide_float(b);
      const bool r = e.kind() == K::Lt ? x < y : e.kind() == K::Lte ? x <= y : e.kind() == K::Gte ? x >= y : x > y;
      return widen<S>(Value::bool_value(r));
    }
    case K::Eq:
    case K::Neq:
    case K::And:
    case K::Or:
    case K::Xor: break;  // decisions, not values a slope passes through
    // Reached also by arithmetic whose operands are not both floats, as the float switch above
    // takes only float pairs.
    default: quantized = quantized || carries(a) || carries(b);
  }
  return narrow_result<S>(e, apply_binary(e.kind(), narrow(a), narrow(b)));
}

template <class S>
Evaluated<S> clamp(const Expr& e, const BasicWideValue<S>& v, const BasicWideValue<S>& lo,
                   const BasicWideValue<S>& hi, bool& quantized) {
  if (is_float(v) && is_float(lo) && is_float(hi)) {
    // Max with lo first, then min with hi, so hi wins if the limits cross: v = 5, lo = 8, hi = 2
    // gives 8 and then 2. A NaN v ends up at lo. Whichever operand is taken supplies the slope.
    const BasicWideValue<S> above = takes_first_of_max(v.f, lo.f) ? v : lo;
    return takes_first_of_min(above.f, hi.f) ? above : hi;
  }
  quantized = quantized || carries(v) || carries(lo) || carries(hi);
  return narrow_result<S>(e, apply_clamp(narrow(v), narrow(lo), narrow(hi)));
}

template <class S>
BasicWideValue<S> read(ExprKind kind, std::size_t i, const BasicWideAreas<S>& m) {
  const auto cell = [i](const std::vector<BasicWideValue<S>>& area) {
    // An index past the end reads as float 0 with zero lanes.
    return i < area.size() ? area[i] : BasicWideValue<S>{};
  };
  switch (kind) {
    case K::StateFloat: return cell(m.state_float);
    case K::FloatMemory: return cell(m.memory_float);
    case K::WorkFloat: return cell(m.work_float);
    case K::CommitFloat: return cell(m.commit_float);
    default: return widen<S>(read_slot(kind, i, m.plain));
  }
}

template <class S>
Evaluated<S> eval_at(const Expr& e, const Context<S>& cx, std::size_t depth) {
  // The depth continues from the statement that holds the expression, so nested statements and
  // expressions share one limit on recursion.
  if (depth > kMaxTreeDepth) return stop_at(e, tree_too_deep_to_evaluate().message);
  switch (expr_shape(e.kind())) {
    case ExprShape::Constant: return widen<S>(e.value());
    case ExprShape::Slot:
      if (is_local_slot(e.kind())) return stop_at(e, unplaced_node_message(e));
      if (e.kind() == K::BlockInput) return BasicWideValue<S>{};  // no inputs during a phase
      return read(e.kind(), e.index(), cx.areas);
    case ExprShape::Name: {
      if (e.kind() == K::Parameter) return stop_at(e, unplaced_node_message(e));
      const auto it = cx.env.find(e.name());
      // An unbound name reads as float 0 and does not stop the run.
      return it != cx.env.end() ? it->second : BasicWideValue<S>{};
    }
    case ExprShape::Unary: {
      Evaluated<S> a = eval_at(e.arg(0), cx, depth + 1);
      if (!a) return a;
      return unary(e, *a, cx.quantized);
    }
    case ExprShape::Binary: {
      Evaluated<S> a = eval_at(e.arg(0), cx, depth + 1);
      // Operands are evaluated left to right and the first failure is the one reported.
      if (!a) return a;
      Evaluated<S> b = eval_at(e.arg(1), cx, depth + 1);
      if (!b) return b;
      return binary(e, *a, *b, cx.quantized);
    }
    case ExprShape::Ternary: {
      Evaluated<S> a = eval_at(e.arg(0), cx, depth + 1);
      if (!a) return a;
      // Only the chosen arm is evaluated, so a type error or a lost slope in the other has no
      // effect; the condition's own lanes are not passed on.
      if (e.kind() == K::If) return eval_at(truth(*a) ? e.arg(1) : e.arg(2), cx, depth + 1);
      Evaluated<S> b = eval_at(e.arg(1), cx, depth + 1);
      if (!b) return b;
      Evaluated<S> c = eval_at(e.arg(2), cx, depth + 1);
      if (!c) return c;
      return clamp(e, *a, *b, *c, cx.quantized);
    }
    case ExprShape::Let: {
      Evaluated<S> value = eval_at(e.arg(0), cx, depth + 1);
      if (!value) return value;
      // The value was computed in the outer environment, so a binding x = x + 1 reads the outer x.
      // Binding in a copy keeps the name from leaking out of the body or overwriting an outer one.
      Env<S> inner = cx.env;
      inner.insert_or_assign(e.name(), *value);
      return eval_at(e.arg(1), Context<S>{cx.areas, inner, cx.quantized}, depth + 1);
    }
  }
  return BasicWideValue<S>{};
}

template <class S>
void store(StatementKind kind, std::size_t i, const BasicWideValue<S>& v, BasicWideAreas<S>& m,
           std::vector<BasicWideValue<S>>& d_state, DerivativeAreas& d_plain, bool& quantized) {
  const auto cell = [i, &v](std::vector<BasicWideValue<S>>& area) {
    // A write past the end is dropped; a value of another kind is stored as a float with zero
    // lanes.
    if (i < area.size()) area[i] = as_float(v);
  };
  switch (kind) {
    case SK::AssignWorkFloat: cell(m.work_float); break;
    case SK::AssignCommitFloat:
      if (i < m.commit_float.size()) m.commit_float[i] = v;
      break;
    case SK::AssignStateFloat: cell(m.state_float); break;
    case SK::AssignFloatMemory: cell(m.memory_float); break;
    case SK::AssignDerivative: cell(d_state); break;
    default:
      quantized = quantized || carries(v);
      store_slot(kind, i, narrow(v), m.plain, d_plain);
  }
}

// Call only with a failed result; the line set by stop_at is kept.
template <class S>
ProgramStop stopped_in(const Statement& s, const Evaluated<S>& failed) {
  ProgramStop stop = failed.failure();
  stop.block = s.block();
  return stop;
}

template <class S>
struct Run {
  const std::optional<WorkFloatOverride>& override_slot;
  BasicWideAreas<S>& areas;
  std::vector<BasicWideValue<S>>& d_state;
  DerivativeAreas& d_plain;
  bool& quantized;
};

// The environment is passed on by reference, so a name decided inside a branch stays bound for the
// statements after it.
template <class S>
RunStatus execute_at(std::span<const Statement> statements, Env<S>& env, const Run<S>& run, std::size_t depth) {
  if (depth > kMaxTreeDepth) return ProgramStop{tree_too_deep_to_evaluate().message};
  for (const Statement& s : statements) {
    const Context<S> cx{run.areas, env, run.quantized};
    switch (s.kind()) {
      case SK::Comment: break;
      case SK::If: {
        const Evaluated<S> c = eval_at(s.expr(), cx, depth + 1);
        if (!c) return stopped_in(s, c);
        RunStatus st = execute_at(truth(*c) ? s.then_list() : s.else_list(), env, run, depth + 1);
        if (!st) return st;
        break;
      }
      case SK::Decide: {
        const Evaluated<S> c = eval_at(s.expr(), cx, depth + 1);
        if (!c) return stopped_in(s, c);
        env.insert_or_assign(s.text(), *c);
        break;
      }
      default: {
        // The slot's own expression is not evaluated at all, so it can neither stop the run nor
        // set quantized. The memory cell is copied with its lanes, which lets a derivative seeded
        // there flow on through the work slot.
        if (s.kind() == SK::AssignWorkFloat && run.override_slot && run.override_slot->work_slot == s.target()) {
          const std::size_t m = run.override_slot->memory_slot;
          const BasicWideValue<S> held =
              m < run.areas.memory_float.size() ? run.areas.memory_float[m] : BasicWideValue<S>{};
          store(s.kind(), s.target(), held, run.areas, run.d_state, run.d_plain, run.quantized);
          break;
        }
        const Evaluated<S> v = eval_at(s.expr(), cx, depth + 1);
        if (!v) return stopped_in(s, v);
        store(s.kind(), s.target(), *v, run.areas, run.d_state, run.d_plain, run.quantized);
      }
    }
  }
  return Unit{};
}

template <class S, class T>
std::vector<BasicWideValue<S>> widened(const std::vector<T>& values) {
  std::vector<BasicWideValue<S>> out;
  out.reserve(values.size());
  for (const T& v : values) {
    // Bare floats are wrapped with zero lanes; elements held as Value go through widen, which
    // keeps their kind.
    if constexpr (std::is_same_v<T, float>) out.push_back(BasicWideValue<S>::of(S(v)));
    else out.push_back(widen<S>(v));
  }
  return out;
}

}  // namespace

template <class S>
BasicWideValue<S> widen(Value v) {
  if (v.is_float()) return BasicWideValue<S>::of(S(v.as_float()));
  // The payload is carried as raw bits, so narrow gives back the same value.
  return {v.kind(), S(0), {}, v.bits()};
}

// Drops the lanes without noting it; setting quantized is left to the caller.
template <class S>
Value narrow(const BasicWideValue<S>& v) {
  switch (v.kind) {
    case Value::Kind::Float: return Value::float_value(static_cast<float>(v.f));
    case Value::Kind::Bool: return Value::bool_value(v.bits != 0);
    case Value::Kind::Q31: return Value::q31_value(static_cast<std::int32_t>(v.bits));
    case Value::Kind::Integer: return Value::integer_value(static_cast<std::int32_t>(v.bits));
  }
  return Value();
}

template <class S>
S wide_float(const BasicWideValue<S>& v) {
  switch (v.kind) {
    case Value::Kind::Float: return v.f;
    case Value::Kind::Bool: return S(v.bits != 0 ? 1 : 0);
    // The signed cast comes first, so 0x80000000 reads as −1 and 0x40000000 as 0.5. Scaling by a
    // power of two adds no rounding.
    case Value::Kind::Q31: return S(static_cast<std::int32_t>(v.bits)) * S(0x1p-31L);
    case Value::Kind::Integer: return S(static_cast<std::int32_t>(v.bits));
  }
  return S(0);
}

template <class S>
BasicWideAreas<S> widen(const MemoryAreas& areas) {
  BasicWideAreas<S> w;
  w.state_float = widened<S>(areas.state_float);
  w.memory_float = widened<S>(areas.memory_float);
  w.work_float = widened<S>(areas.work_float);
  w.commit_float = widened<S>(areas.commit_float);
  w.plain = areas;
  // The wide cells now hold these values; emptying the f32 copies leaves one place to read and
  // write each float.
  w.plain.state_float.clear();
  w.plain.memory_float.clear();
  w.plain.work_float.clear();
  w.plain.commit_float.clear();
  return w;
}

// Derivatives to follow must be seeded in the lanes of areas beforehand; t and dt enter as
// constants. The flag is only ever raised here, so the caller clears it before a run. Names live
// for one run, while areas keeps its changes.
template <class S>
RunStatus execute_wide(std::span<const Statement> program, BasicWideAreas<S>& areas,
                       std::vector<BasicWideValue<S>>& d_state, DerivativeAreas& d_plain,
                       const std::optional<WorkFloatOverride>& override_slot, float t, float dt, bool& quantized) {
  Env<S> env;
  env.insert_or_assign("t", BasicWideValue<S>::of(S(t)));
  env.insert_or_assign("dt", BasicWideValue<S>::of(S(dt)));
  return execute_at(program, env, Run<S>{override_slot, areas, d_state, d_plain, quantized}, 0);
}

// The three precisions.
template BasicWideValue<Wide> widen<Wide>(Value);
template Value narrow<Wide>(const BasicWideValue<Wide>&);
template Wide wide_float<Wide>(const BasicWideValue<Wide>&);
template BasicWideAreas<Wide> widen<Wide>(const MemoryAreas&);
template RunStatus execute_wide<Wide>(std::span<const Statement>, BasicWideAreas<Wide>&,
                                     std::vector<BasicWideValue<Wide>>&, DerivativeAreas&,
                                     const std::optional<WorkFloatOverride>&, float, float, bool&);
// The template bodies are defined in this .cpp, so each precision needs these five instantiations
// for other translation units to link.
template BasicWideValue<Quad> widen<Quad>(Value);
template Value narrow<Quad>(const BasicWideValue<Quad>&);
template Quad wide_float<Quad>(const BasicWideValue<Quad>&);
template BasicWideAreas<Quad> widen<Quad>(const MemoryAreas&);
template RunStatus execute_wide<Quad>(std::span<const Statement>, BasicWideAreas<Quad>&,
                                     std::vector<BasicWideValue<Quad>>&, DerivativeAreas&,
                                     const std::optional<WorkFloatOverride>&, float, float, bool&);
template BasicWideValue<DoubleQuad> widen<DoubleQuad>(Value);
template Value narrow<DoubleQuad>(const BasicWideValue<DoubleQuad>&);
template DoubleQuad wide_float<DoubleQuad>(const BasicWideValue<DoubleQuad>&);
template BasicWideAreas<DoubleQuad> widen<DoubleQuad>(const MemoryAreas&);
template RunStatus execute_wide<DoubleQuad>(std::span<const Statement>, BasicWideAreas<DoubleQuad>&,
                                           std::vector<BasicWideValue<DoubleQuad>>&, DerivativeAreas&,
                                     const std::optional<WorkFloatOverride>&, float, float, bool&);

}  // namespace qv
