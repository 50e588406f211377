/*
 * Runs a statement program in Wide arithmetic and carries derivative lanes with each float, so one
 * run gives values and slopes together. execute_wide binds the time names and hands the statements
 * to execute_at, which evaluates expressions recursively through eval_at and writes results back
 * with store. Float operators apply their derivative rule here, while the rest narrow their
 * operands and use the language's own operators. The shared quantized flag is raised where a value
 * with a slope goes through a step that drops it. The first failure ends the run, and what was
 * stored before it stays stored.
 */
#include "simulation/wide_evaluation.h"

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
using S = StatementKind;
using Env = std::map<std::string, WideValue, std::less<>>;
using Evaluated = Result<WideValue, ProgramStop>;

bool is_float(const WideValue& v) { return v.kind == Value::Kind::Float; }
// True for a float with a slope, the case in which narrowing loses something.
bool carries(const WideValue& v) { return is_float(v) && v.d.any(); }

// NaN counts as true and both zeros as false.
bool truth(const WideValue& v) { return is_float(v) ? v.f != 0 || std::isnan(v.f) : v.bits != 0; }

// The value and derivative of a float operand; other kinds are constants here.
WideValue as_float(const WideValue& v) { return is_float(v) ? v : WideValue::of(wide_float(v)); }

// IEEE minNum/maxNum, as the f32 operators have them: which operand is taken.
bool takes_first_of_min(Wide a, Wide b) {
  // With a NaN on one side the other operand is taken; with NaN on both, the second.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  // Decides between zeros: min(-0, +0) gives -0 in either order. Equal nonzero operands take this
  // path too, where the choice matters only for the lanes: min(3, 3) takes the second, min(-3, -3)
  // the first.
  if (a == b) return std::signbit(a);
  return a < b;
}
bool takes_first_of_max(Wide a, Wide b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  // The mirror image of the minimum: +0 wins over -0, and max(3, 3) takes the first operand.
  if (a == b) return !std::signbit(a);
  return a > b;
}

// xʸ with the exponents the f32 power takes as plain arithmetic taken the same way.
Wide wide_pow(Wide x, Wide y) {
  if (y == 2) return x * x;
  if (y == -1) return 1 / x;
  // fabs turns the -0 that sqrt gives for -0 into +0, and -infinity gives +infinity instead of
  // NaN, both as pow has them.
  if (y == 0.5L) return x == -std::numeric_limits<Wide>::infinity() ? std::numeric_limits<Wide>::infinity()
                                                                       : std::fabs(std::sqrt(x));
  if (y == 0) return 1;
  if (y == 1) return x;
  return std::pow(x, y);
}

// What an expression may read, held by reference: the areas and names must outlive the evaluation,
// and nested contexts raise the same quantized flag.
struct Context {
  const WideAreas& areas;
  const Env& env;
  bool& quantized;
};

// The block is left as kNoBlock because an expression knows only its line; stopped_in fills it in
// from the statement.
ProgramStop stop_at(const Expr& e, std::string message) { return {std::move(message), kNoBlock, e.line()}; }

// An operator outside the float ones, by the language's own rules on the narrowed values.
Evaluated narrow_result(const Expr& e, Result<Value> r) {
  if (!r) return stop_at(e, r.error());
  return widen(*r);
}

// Applies the chain rule to float operands; an operand of another kind enters as a constant
// without slope.
Evaluated unary(const Expr& e, const WideValue& a, bool& quantized) {
  const WideValue x = as_float(a);
  switch (e.kind()) {
    case K::ToFloat:
    case K::IntToFloat: return x;
    case K::Sin: return WideValue::of(std::sin(x.f), std::cos(x.f) * x.d);
    case K::Cos: return WideValue::of(std::cos(x.f), -std::sin(x.f) * x.d);
    case K::Sqrt: {
      const Wide r = std::sqrt(x.f);
      // A constant skips the division, since at 0 it would be 0 / 0 and put NaN into the lanes.
      // For x = 9 with lane 6, r is 3 and the lane becomes 6 / 6 = 1.
      return WideValue::of(r, x.d.any() ? x.d / (2 * r) : Lanes{});
    }
    // The sign bit decides, so -0 flips the slope like a negative number.
    case K::Abs: return WideValue::of(std::fabs(x.f), std::signbit(x.f) ? -x.d : x.d);
    case K::Floor:
      // The result is flat between steps, so a slope coming in is lost and has to be reported.
      quantized = quantized || x.d.any();
      return WideValue::of(std::floor(x.f));
    case K::Neg:
      if (is_float(a)) return WideValue::of(-a.f, -a.d);
      break;
    // A decision has no slope to lose, so the flag is left alone.
    case K::Not: return narrow_result(e, apply_unary(e.kind(), narrow(a)));
    default: break;
  }
  quantized = quantized || carries(a);
  return narrow_result(e, apply_unary(e.kind(), narrow(a)));
}

// Two floats are handled in Wide where a rule exists. Other pairs and operators go on to the
// second switch, and from there mostly to the narrowed operators.
Evaluated binary(const Expr& e, const WideValue& a, const WideValue& b, bool& quantized) {
  if (is_float(a) && is_float(b)) {
    switch (e.kind()) {
      case K::Add: return WideValue::of(a.f + b.f, a.d + b.d);
      case K::Sub: return WideValue::of(a.f - b.f, a.d - b.d);
      case K::Mul: return WideValue::of(a.f * b.f, a.f * b.d + b.f * a.d);
      case K::Div: {
        const Wide q = a.f / b.f;
        // The quotient rule written with q: for a = 6, b = 2 and both lanes 1, q is 3 and the lane
        // (1 - 3) / 2 = -1. Constants skip it, so that dividing by zero leaves their lanes zero.
        return WideValue::of(q, a.d.any() || b.d.any() ? (a.d - q * b.d) / b.f : Lanes{});
      }
      // The remainder is a - n * b with n the truncated quotient, and n is held constant for the
      // slope. For 7.5 and 2, n is 3, so the lane is a.d - 3 * b.d.
      case K::Mod: return WideValue::of(std::fmod(a.f, b.f), a.d - std::trunc(a.f / b.f) * b.d);
      // The operand taken is returned whole, so the result has the slope of the winner only.
      case K::Min: return takes_first_of_min(a.f, b.f) ? a : b;
      case K::Max: return takes_first_of_max(a.f, b.f) ? a : b;
      case K::Eq: return widen(Value::bool_value(a.f == b.f));
      case K::Neq: return widen(Value::bool_value(!(a.f == b.f)));
      default: break;
    }
  }
  switch (e.kind()) {
    case K::Pow: {
      const WideValue x = as_float(a), y = as_float(b);
      const Wide p = wide_pow(x.f, y.f);
      Lanes dp;
      // Power rule: for x = 3, y = 2 and lane 1 this adds 2 * 3 = 6.
      if (x.d.any()) dp = dp + (y.f * wide_pow(x.f, y.f - 1)) * x.d;
      // The logarithm is finite only for a positive base; for other bases a slope in the exponent
      // adds nothing.
      if (y.d.any() && x.f > 0) dp = dp + (std::log(x.f) * p) * y.d;
      return WideValue::of(p, dp);
    }
    case K::Lt:
    case K::Lte:
    case K::Gte:
    case K::Gt: {
      // Integer pairs and Q31 pairs by raw value, as the language orders them.
      const bool raw = (a.kind == Value::Kind::Integer && b.kind == Value::Kind::Integer) ||
                       (a.kind == Value::Kind::Q31 && b.kind == Value::Kind::Q31);
      // Mixed kinds do not break out here but compare by numeric value, so Integer 1 against Q31
      // one half compares 1 with 0.5.
      if (raw) break;
      const Wide x = wide_float(a), y = wide_float(b);
      const bool r = e.kind() == K::Lt ? x < y : e.kind() == K::Lte ? x <= y : e.kind() == K::Gte ? x >= y : x > y;
      return widen(Value::bool_value(r));
    }
    case K::Eq:
    case K::Neq:
    case K::And:
    case K::Or:
    case K::Xor: break;  // decisions, not values a slope passes through
    default: quantized = quantized || carries(a) || carries(b);
  }
  return narrow_result(e, apply_binary(e.kind(), narrow(a), narrow(b)));
}

// Takes the maximum with lo first and the minimum with hi second, so hi wins when the bounds
// cross: v = 1, lo = 4, hi = 2 gives 2. The result carries the lanes of whichever operand was
// taken, a bound included.
Evaluated clamp(const Expr& e, const WideValue& v, const WideValue& lo, const WideValue& hi, bool& quantized) {
  if (is_float(v) && is_float(lo) && is_float(hi)) {
    const WideValue above = takes_first_of_max(v.f, lo.f) ? v : lo;
    return takes_first_of_min(above.f, hi.f) ? above : hi;
  }
  quantized = quantized || carries(v) || carries(lo) || carries(hi);
  return narrow_result(e, apply_clamp(narrow(v), narrow(lo), narrow(hi)));
}

// An index past the end of a float area reads a default value. The float areas must be read from
// the wide vectors, because widen empties their copies in plain.
WideValue read(ExprKind kind, std::size_t i, const WideAreas& m) {
  const auto cell = [i](const std::vector<WideValue>& area) { return i < area.size() ? area[i] : WideValue{}; };
  switch (kind) {
    case K::StateFloat: return cell(m.state_float);
    case K::FloatMemory: return cell(m.memory_float);
    case K::WorkFloat: return cell(m.work_float);
    case K::CommitFloat: return cell(m.commit_float);
    default: return widen(read_slot(kind, i, m.plain));
  }
}

// Evaluates operands left to right and passes the first failure up unchanged. Each level adds one
// to depth, which bounds the recursion.
Evaluated eval_at(const Expr& e, const Context& cx, std::size_t depth) {
  if (depth > kMaxTreeDepth) return stop_at(e, tree_too_deep_to_evaluate().message);
  switch (expr_shape(e.kind())) {
    case ExprShape::Constant: return widen(e.value());
    case ExprShape::Slot:
      if (is_local_slot(e.kind())) return stop_at(e, unplaced_node_message(e));
      if (e.kind() == K::BlockInput) return WideValue{};  // no inputs during a phase
      return read(e.kind(), e.index(), cx.areas);
    case ExprShape::Name: {
      if (e.kind() == K::Parameter) return stop_at(e, unplaced_node_message(e));
      const auto it = cx.env.find(e.name());
      // A name that is not bound reads a default value and does not stop the run.
      return it != cx.env.end() ? it->second : WideValue{};
    }
    case ExprShape::Unary: {
      Evaluated a = eval_at(e.arg(0), cx, depth + 1);
      if (!a) return a;
      return unary(e, *a, cx.quantized);
    }
    case ExprShape::Binary: {
      Evaluated a = eval_at(e.arg(0), cx, depth + 1);
      if (!a) return a;
      Evaluated b = eval_at(e.arg(1), cx, depth + 1);
      if (!b) return b;
      return binary(e, *a, *b, cx.quantized);
    }
    case ExprShape::Ternary: {
      Evaluated a = eval_at(e.arg(0), cx, depth + 1);
      if (!a) return a;
      // Only the chosen branch is evaluated, so the other can neither stop the run nor raise the
      // flag. The slope of the condition is dropped without raising it.
      if (e.kind() == K::If) return eval_at(truth(*a) ? e.arg(1) : e.arg(2), cx, depth + 1);
      Evaluated b = eval_at(e.arg(1), cx, depth + 1);
      if (!b) return b;
      Evaluated c = eval_at(e.arg(2), cx, depth + 1);
      if (!c) return c;
      return clamp(e, *a, *b, *c, cx.quantized);
    }
    case ExprShape::Let: {
      Evaluated value = eval_at(e.arg(0), cx, depth + 1);
      if (!value) return value;
      // The binding goes into a copy, so it ends with the body and a shadowed outer name comes
      // back. The value was evaluated before this, in the outer names.
      Env inner = cx.env;
      inner.insert_or_assign(e.name(), *value);
      return eval_at(e.arg(1), Context{cx.areas, inner, cx.quantized}, depth + 1);
    }
  }
  return WideValue{};
}

// Writes to the float areas keep the lanes; other targets get the narrowed value, and the flag is
// raised if that loses a slope. In the areas handled here an index out of range is ignored.
void store(StatementKind kind, std::size_t i, const WideValue& v, WideAreas& m, std::vector<WideValue>& d_state,
           DerivativeAreas& d_plain, bool& quantized) {
  const auto cell = [i, &v](std::vector<WideValue>& area) {
    if (i < area.size()) area[i] = as_float(v);
  };
  switch (kind) {
    case S::AssignWorkFloat: cell(m.work_float); break;
    case S::AssignCommitFloat:
      // Stored with its own kind, where the other float areas convert to float first.
      if (i < m.commit_float.size()) m.commit_float[i] = v;
      break;
    case S::AssignStateFloat: cell(m.state_float); break;
    case S::AssignFloatMemory: cell(m.memory_float); break;
    case S::AssignDerivative: cell(d_state); break;
    default:
      quantized = quantized || carries(v);
      store_slot(kind, i, narrow(v), m.plain, d_plain);
  }
}

ProgramStop stopped_in(const Statement& s, const Evaluated& failed) {
  ProgramStop stop = failed.failure();
  stop.block = s.block();
  return stop;
}

struct Run {
  const std::optional<WorkFloatOverride>& override_slot;
  WideAreas& areas;
  std::vector<WideValue>& d_state;
  DerivativeAreas& d_plain;
  bool& quantized;
};

// Runs the statements in order, each seeing what earlier ones stored. Nested lists share env, so a
// name decided inside a branch stays bound after it.
RunStatus execute_at(std::span<const Statement> statements, Env& env, const Run& run, std::size_t depth) {
  if (depth > kMaxTreeDepth) return ProgramStop{tree_too_deep_to_evaluate().message};
  for (const Statement& s : statements) {
    const Context cx{run.areas, env, run.quantized};
    switch (s.kind()) {
      case S::Comment: break;
      case S::If: {
        const Evaluated c = eval_at(s.expr(), cx, depth + 1);
        if (!c) return stopped_in(s, c);
        RunStatus st = execute_at(truth(*c) ? s.then_list() : s.else_list(), env, run, depth + 1);
        if (!st) return st;
        break;
      }
      case S::Decide: {
        const Evaluated c = eval_at(s.expr(), cx, depth + 1);
        if (!c) return stopped_in(s, c);
        env.insert_or_assign(s.text(), *c);
        break;
      }
      default: {
        // The overridden slot takes its value from float memory, lanes included. The statement's
        // own expression is not evaluated, so it cannot stop the run or raise the flag.
        if (s.kind() == S::AssignWorkFloat && run.override_slot && run.override_slot->work_slot == s.target()) {
          const std::size_t m = run.override_slot->memory_slot;
          const WideValue held = m < run.areas.memory_float.size() ? run.areas.memory_float[m] : WideValue{};
          store(s.kind(), s.target(), held, run.areas, run.d_state, run.d_plain, run.quantized);
          break;
        }
        const Evaluated v = eval_at(s.expr(), cx, depth + 1);
        if (!v) return stopped_in(s, v);
        store(s.kind(), s.target(), *v, run.areas, run.d_state, run.d_plain, run.quantized);
      }
    }
  }
  return Unit{};
}

// Floats become constants without slope; elements of other types go through widen and keep their
// kind.
template <class T>
std::vector<WideValue> widened(const std::vector<T>& values) {
  std::vector<WideValue> out;
  out.reserve(values.size());
  for (const T& v : values) {
    if constexpr (std::is_same_v<T, float>) out.push_back(WideValue::of(static_cast<Wide>(v)));
    else out.push_back(widen(v));
  }
  return out;
}

}  // namespace

WideValue widen(Value v) {
  if (v.is_float()) return WideValue::of(static_cast<Wide>(v.as_float()));
  return {v.kind(), 0, {}, v.bits()};
}

// Drops the lanes and rounds a float to single precision; the other kinds keep their bits.
Value narrow(const WideValue& v) {
  switch (v.kind) {
    case Value::Kind::Float: return Value::float_value(static_cast<float>(v.f));
    case Value::Kind::Bool: return Value::bool_value(v.bits != 0);
    case Value::Kind::Q31: return Value::q31_value(static_cast<std::int32_t>(v.bits));
    case Value::Kind::Integer: return Value::integer_value(static_cast<std::int32_t>(v.bits));
  }
  return Value();
}

Wide wide_float(const WideValue& v) {
  switch (v.kind) {
    case Value::Kind::Float: return v.f;
    case Value::Kind::Bool: return v.bits != 0 ? 1 : 0;
    // Raw 0x40000000 is 2^30, which scales to 0.5.
    case Value::Kind::Q31: return static_cast<Wide>(static_cast<std::int32_t>(v.bits)) * 0x1p-31L;
    case Value::Kind::Integer: return static_cast<Wide>(static_cast<std::int32_t>(v.bits));
  }
  return 0;
}

WideAreas widen(const MemoryAreas& areas) {
  WideAreas w;
  w.state_float = widened(areas.state_float);
  w.memory_float = widened(areas.memory_float);
  w.work_float = widened(areas.work_float);
  w.commit_float = widened(areas.commit_float);
  w.plain = areas;
  // Each float area now lives in the wide vectors alone, so no stale copy can be read. Only the
  // copy is cleared, not the caller's areas.
  w.plain.state_float.clear();
  w.plain.memory_float.clear();
  w.plain.work_float.clear();
  w.plain.commit_float.clear();
  return w;
}

// The flag is only ever raised, so the caller clears it before a run. The caller also sizes
// d_state, since derivatives past its end are dropped.
RunStatus execute_wide(std::span<const Statement> program, WideAreas& areas, std::vector<WideValue>& d_state,
                       DerivativeAreas& d_plain, const std::optional<WorkFloatOverride>& override_slot, float t,
                       float dt, bool& quantized) {
  Env env;
  env.insert_or_assign("t", WideValue::of(static_cast<Wide>(t)));
  env.insert_or_assign("dt", WideValue::of(static_cast<Wide>(dt)));
  return execute_at(program, env, Run{override_slot, areas, d_state, d_plain, quantized}, 0);
}

}  // namespace qv
