/*
 * Evaluates expression trees recursively and runs statement lists against the memory areas.
 * execute_program binds t and dt, then execute_at takes the statements in order, gets each value
 * from eval_at and writes it with store_slot, so later statements read the new contents. Decisions
 * travel through the shared environment instead of the areas. The first failure ends the run: it
 * carries the line of the failing node, and the enclosing statement adds its block on the way out.
 * Writes made before the failure stay in place.
 */
#include "lang/evaluator.h"

#include "lang/operators.h"

namespace qv {
namespace {

using K = ExprKind;
using S = StatementKind;

// The caller picks the maker because the element type alone can't tell the kinds apart: Q31 and
// Integer areas both hold std::int32_t. Beyond the area the maker isn't called, so the result
// doesn't take the area's kind.
template <class T>
Value read_plain(const std::vector<T>& area, std::size_t i, Value (*make)(T)) {
  return i < area.size() ? make(area[i]) : Value();
}

Value make_float(float f) { return Value::float_value(f); }
// Any nonzero byte reads as true, though store_slot writes just 0 or 1.
Value make_logic(std::uint8_t b) { return Value::bool_value(b != 0); }
Value make_q31(std::int32_t q) { return Value::q31_value(q); }
Value make_integer(std::int32_t i) { return Value::integer_value(i); }

// A value, or the stop at the node that failed.
using Evaluated = Result<Value, ProgramStop>;

// An expression doesn't know its block, so kNoBlock stands here until stopped_in replaces it.
ProgramStop stop_at(const Expr& e, std::string message) { return {std::move(message), kNoBlock, e.line()}; }
// Operators report a message without a position; this adds the line of the node that applied them.
Evaluated at_node(const Expr& e, Result<Value> r) {
  if (!r) return stop_at(e, r.error());
  return *r;
}

// Operands are evaluated left to right, and a failed one is returned unchanged, so the stop keeps
// the line of the innermost failing node instead of its parent's. A node at depth kMaxTreeDepth is
// still evaluated; its children are not.
Evaluated eval_at(const Expr& e, const EvalContext& cx, std::size_t depth) {
  if (depth > kMaxTreeDepth) return stop_at(e, tree_too_deep_to_evaluate().message);
  switch (expr_shape(e.kind())) {
    case ExprShape::Constant: return e.value();
    case ExprShape::Slot:
      // This check must come before read_slot, which would answer a local kind with a default
      // value instead of stopping.
      if (is_local_slot(e.kind())) return stop_at(e, unplaced_node_message(e));
      if (e.kind() == K::BlockInput) return e.index() < cx.inputs.size() ? cx.inputs[e.index()] : Value();
      return read_slot(e.kind(), e.index(), cx.areas);
    case ExprShape::Name: {
      if (e.kind() == K::Parameter) return stop_at(e, unplaced_node_message(e));
      auto it = cx.env.find(e.name());
      return it != cx.env.end() ? it->second : Value();
    }
    case ExprShape::Unary: {
      auto a = eval_at(e.arg(0), cx, depth + 1);
      if (!a) return a;
      return at_node(e, apply_unary(e.kind(), *a));
    }
    case ExprShape::Binary: {
      auto a = eval_at(e.arg(0), cx, depth + 1);
      if (!a) return a;
      // Both operands are evaluated for every binary kind, And and Or included, so a failure on
      // the right stops evaluation even when the left would settle the result.
      auto b = eval_at(e.arg(1), cx, depth + 1);
      if (!b) return b;
      return at_node(e, apply_binary(e.kind(), *a, *b));
    }
    case ExprShape::Ternary: {
      auto a = eval_at(e.arg(0), cx, depth + 1);
      if (!a) return a;
      // Only the chosen branch is evaluated, so a type error in the other one goes unnoticed.
      if (e.kind() == K::If) return eval_at(a->truth() ? e.arg(1) : e.arg(2), cx, depth + 1);
      auto b = eval_at(e.arg(1), cx, depth + 1);
      if (!b) return b;
      auto c = eval_at(e.arg(2), cx, depth + 1);
      if (!c) return c;
      return at_node(e, apply_clamp(*a, *b, *c));
    }
    case ExprShape::Let: {
      auto value = eval_at(e.arg(0), cx, depth + 1);
      if (!value) return value;
      // The binding goes into a copy, so it ends with the body and an outer variable of the same
      // name keeps its value. The bound value was computed in the outer context and can't see the
      // new name. EvalContext holds a reference, so the copy must live until the body has been
      // evaluated.
      VariableEnv inner = cx.env;
      set_variable(inner, e.name(), *value);
      return eval_at(e.arg(1), EvalContext{cx.inputs, cx.areas, inner}, depth + 1);
    }
  }
  return Value();
}

// The stop of a statement's expression, with the statement's block.
ProgramStop stopped_in(const Statement& s, const Evaluated& failed) {
  ProgramStop stop = failed.failure();
  stop.block = s.block();
  return stop;
}

// Blocks and expressions share one depth count: a top-level statement's expression starts at 1,
// and one inside two nested Ifs starts at 3. Deep block nesting therefore leaves less room for the
// expressions within.
RunStatus execute_at(const std::vector<Statement>& statements, VariableEnv& env,
                     const std::optional<WorkFloatOverride>& override_slot, MemoryAreas& areas,
                     DerivativeAreas& derivatives, std::size_t depth) {
  if (depth > kMaxTreeDepth) return ProgramStop{tree_too_deep_to_evaluate().message};
  for (const Statement& s : statements) {
    switch (s.kind()) {
      case S::Comment: break;
      case S::If: {
        auto c = eval_at(s.expr(), EvalContext{{}, areas, env}, depth + 1);
        if (!c) return stopped_in(s, c);
        auto st = execute_at(c->truth() ? s.then_list() : s.else_list(), env, override_slot, areas, derivatives,
                             depth + 1);
        // Passed on as it is, so the stop names the block of the inner statement, not of this If.
        if (!st) return st;
        break;
      }
      case S::Decide: {
        auto c = eval_at(s.expr(), EvalContext{{}, areas, env}, depth + 1);
        if (!c) return stopped_in(s, c);
        // Stores the value itself, not its truth. The environment is shared with nested lists, so
        // a decision made inside a branch stays visible after the If.
        set_variable(env, s.text(), *c);
        break;
      }
      default: {
        // The override replaces the assignment's expression, which isn't evaluated and so can't
        // stop the run. With work_slot 3 and memory_slot 5, AssignWorkFloat(3, …) copies
        // memory_float[5] into work_float[3], including any write made to that memory earlier in
        // the run. A memory slot beyond the area gives 0.0. Nested branches receive the override
        // too.
        if (s.kind() == S::AssignWorkFloat && override_slot && override_slot->work_slot == s.target()) {
          const std::size_t m = override_slot->memory_slot;
          const float held = m < areas.memory_float.size() ? areas.memory_float[m] : 0.0f;
          store_slot(s.kind(), s.target(), Value::float_value(held), areas, derivatives);
          break;
        }
        auto v = eval_at(s.expr(), EvalContext{{}, areas, env}, depth + 1);
        if (!v) return stopped_in(s, v);
        store_slot(s.kind(), s.target(), *v, areas, derivatives);
      }
    }
  }
  return Unit{};
}

template <class T>
void store_plain(std::vector<T>& area, std::size_t i, T v) {
  if (i < area.size()) area[i] = v;
}

}  // namespace

void set_variable(VariableEnv& env, std::string name, Value value) { env.insert_or_assign(std::move(name), value); }

// Float work and commit areas hold whole Values, so they are returned without a maker.
Value read_slot(ExprKind kind, std::size_t i, const MemoryAreas& m) {
  switch (kind) {
    case K::StateFloat: return read_plain(m.state_float, i, make_float);
    case K::FloatMemory: return read_plain(m.memory_float, i, make_float);
    case K::LogicMemory: return read_plain(m.memory_logic, i, make_logic);
    case K::WorkFloat: return i < m.work_float.size() ? m.work_float[i] : Value();
    case K::WorkLogic: return read_plain(m.work_logic, i, make_logic);
    case K::CommitFloat: return i < m.commit_float.size() ? m.commit_float[i] : Value();
    case K::CommitLogic: return read_plain(m.commit_logic, i, make_logic);
    case K::StateQ31Sat: return read_plain(m.state_q31_sat, i, make_q31);
    case K::StateQ31Wrap: return read_plain(m.state_q31_wrap, i, make_q31);
    case K::WorkQ31: return read_plain(m.work_q31, i, make_q31);
    case K::CommitQ31: return read_plain(m.commit_q31, i, make_q31);
    case K::Q31Memory: return read_plain(m.memory_q31, i, make_q31);
    case K::WorkInteger: return read_plain(m.work_integer, i, make_integer);
    case K::CommitInteger: return read_plain(m.commit_integer, i, make_integer);
    case K::IntegerMemory: return read_plain(m.memory_integer, i, make_integer);
    default: return Value();
  }
}

void store_slot(StatementKind kind, std::size_t i, Value v, MemoryAreas& m, DerivativeAreas& d) {
  // A lambda, so the truth of the value is taken just for logic targets.
  const auto logic = [v] { return static_cast<std::uint8_t>(v.truth() ? 1 : 0); };
  switch (kind) {
    case S::AssignWorkFloat:
      if (i < m.work_float.size()) m.work_float[i] = Value::float_value(v.to_float());
      break;
    case S::AssignCommitFloat:
      // Stored without conversion, unlike AssignWorkFloat, so a later read returns the same kind
      // that was assigned.
      if (i < m.commit_float.size()) m.commit_float[i] = v;
      break;
    case S::AssignWorkLogic: store_plain(m.work_logic, i, logic()); break;
    case S::AssignLogicMemory: store_plain(m.memory_logic, i, logic()); break;
    case S::AssignCommitLogic: store_plain(m.commit_logic, i, logic()); break;
    case S::AssignStateFloat: store_plain(m.state_float, i, v.to_float()); break;
    case S::AssignFloatMemory: store_plain(m.memory_float, i, v.to_float()); break;
    case S::AssignDerivative: store_plain(d.state_float, i, v.to_float()); break;
    case S::AssignQ31Memory: store_plain(m.memory_q31, i, v.to_q31()); break;
    case S::AssignWorkQ31: store_plain(m.work_q31, i, v.to_q31()); break;
    case S::AssignStateQ31Sat: store_plain(m.state_q31_sat, i, v.to_q31()); break;
    case S::AssignStateQ31Wrap: store_plain(m.state_q31_wrap, i, v.to_q31()); break;
    case S::AssignDerivativeQ31Sat: store_plain(d.state_q31_sat, i, v.to_q31()); break;
    case S::AssignDerivativeQ31Wrap: store_plain(d.state_q31_wrap, i, v.to_q31()); break;
    case S::AssignCommitQ31: store_plain(m.commit_q31, i, v.to_q31()); break;
    case S::AssignWorkInteger: store_plain(m.work_integer, i, v.to_integer()); break;
    case S::AssignIntegerMemory: store_plain(m.memory_integer, i, v.to_integer()); break;
    case S::AssignCommitInteger: store_plain(m.commit_integer, i, v.to_integer()); break;
    default: break;
  }
}

// Keeps only the message of a stop; the line is dropped because the plain Result has no place for
// it.
Result<Value> eval(const Expr& e, const EvalContext& cx) {
  Evaluated r = eval_at(e, cx, 0);
  if (!r) return fail(r.error());
  return *r;
}

RunStatus execute(const std::vector<Statement>& statements, VariableEnv& env,
                  const std::optional<WorkFloatOverride>& override_slot, MemoryAreas& areas,
                  DerivativeAreas& derivatives) {
  return execute_at(statements, env, override_slot, areas, derivatives, 0);
}

// t and dt are ordinary bindings, so a Decide with either name would replace it for the rest of
// the run.
RunStatus execute_program(const PhaseProgram& program, MemoryAreas& areas, DerivativeAreas& derivatives,
                          const std::optional<WorkFloatOverride>& override_slot, float t, float dt) {
  VariableEnv env;
  set_variable(env, "t", Value::float_value(t));
  set_variable(env, "dt", Value::float_value(dt));
  return execute(program, env, override_slot, areas, derivatives);
}

}  // namespace qv
