#include "lang/compiled_program.h"

#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lang/compiled_program_ops.h"
#include "lang/operators.h"

namespace qv {

namespace {

using Op = CompiledProgram::Op;
using Space = CompiledProgram::Space;
using Operand = CompiledProgram::Operand;
using Instruction = CompiledProgram::Instruction;
using K = ExprKind;
using S = StatementKind;

// Where a slot kind or an assignment kind lives, how it is read or written, and how
// many slots its area has.
struct Place {
  Space space;
  Op op;  // the load (End: read in place) or the store
  std::size_t size;
};

Place read_place(ExprKind kind, const AreaSizes& z) {
  switch (kind) {
    case K::StateFloat: return {Space::StateFloat, Op::LoadF32, z.state_float};
    case K::FloatMemory: return {Space::MemoryFloat, Op::LoadF32, z.memory_float};
    case K::LogicMemory: return {Space::MemoryLogic, Op::LoadLogic, z.memory_logic};
    case K::WorkFloat: return {Space::WorkFloat, Op::End, z.work_float};
    case K::WorkLogic: return {Space::WorkLogic, Op::LoadLogic, z.work_logic};
    case K::CommitFloat: return {Space::CommitFloat, Op::End, z.commit_float};
    case K::CommitLogic: return {Space::CommitLogic, Op::LoadLogic, z.commit_logic};
    case K::StateQ31Sat: return {Space::StateQ31Sat, Op::LoadQ31, z.state_q31_sat};
    case K::StateQ31Wrap: return {Space::StateQ31Wrap, Op::LoadQ31, z.state_q31_wrap};
    case K::WorkQ31: return {Space::WorkQ31, Op::LoadQ31, z.work_q31};
    case K::CommitQ31: return {Space::CommitQ31, Op::LoadQ31, z.commit_q31};
    case K::Q31Memory: return {Space::MemoryQ31, Op::LoadQ31, z.memory_q31};
    case K::WorkInteger: return {Space::WorkInteger, Op::LoadInteger, z.work_integer};
    case K::CommitInteger: return {Space::CommitInteger, Op::LoadInteger, z.commit_integer};
    case K::IntegerMemory: return {Space::MemoryInteger, Op::LoadInteger, z.memory_integer};
    default: return {Space::None, Op::End, 0};  // BlockInput: no inputs while a phase runs
  }
}

Place write_place(StatementKind kind, const AreaSizes& z) {
  switch (kind) {
    case S::AssignWorkFloat: return {Space::WorkFloat, Op::StoreFloatValue, z.work_float};
    case S::AssignCommitFloat: return {Space::CommitFloat, Op::StoreValue, z.commit_float};
    case S::AssignWorkLogic: return {Space::WorkLogic, Op::StoreLogic, z.work_logic};
    case S::AssignLogicMemory: return {Space::MemoryLogic, Op::StoreLogic, z.memory_logic};
    case S::AssignCommitLogic: return {Space::CommitLogic, Op::StoreLogic, z.commit_logic};
    case S::AssignStateFloat: return {Space::StateFloat, Op::StoreF32, z.state_float};
    case S::AssignFloatMemory: return {Space::MemoryFloat, Op::StoreF32, z.memory_float};
    case S::AssignDerivative: return {Space::DerivativeFloat, Op::StoreF32, z.derivative_float};
    case S::AssignQ31Memory: return {Space::MemoryQ31, Op::StoreQ31, z.memory_q31};
    case S::AssignWorkQ31: return {Space::WorkQ31, Op::StoreQ31, z.work_q31};
    case S::AssignStateQ31Sat: return {Space::StateQ31Sat, Op::StoreQ31, z.state_q31_sat};
    case S::AssignStateQ31Wrap: return {Space::StateQ31Wrap, Op::StoreQ31, z.state_q31_wrap};
    case S::AssignDerivativeQ31Sat: return {Space::DerivativeQ31Sat, Op::StoreQ31, z.derivative_q31_sat};
    case S::AssignDerivativeQ31Wrap: return {Space::DerivativeQ31Wrap, Op::StoreQ31, z.derivative_q31_wrap};
    case S::AssignCommitQ31: return {Space::CommitQ31, Op::StoreQ31, z.commit_q31};
    case S::AssignWorkInteger: return {Space::WorkInteger, Op::StoreInteger, z.work_integer};
    case S::AssignIntegerMemory: return {Space::MemoryInteger, Op::StoreInteger, z.memory_integer};
    case S::AssignCommitInteger: return {Space::CommitInteger, Op::StoreInteger, z.commit_integer};
    default: return {Space::None, Op::End, 0};
  }
}

// An assignment that stores a slot back into itself unchanged (a state or memory that
// keeps its value): float, Q31, integer and commit-float slots, whose load and store
// keep every bit. Work float (which converts to Float) and logic slots (which
// normalise to 0 or 1) are left alone.
bool stores_itself(const Statement& s, const AreaSizes& z) {
  const Place from = read_place(s.expr().kind(), z);
  const Place to = write_place(s.kind(), z);
  if (from.space == Space::None || from.space != to.space || s.expr().index() != s.target()) return false;
  return to.op == Op::StoreF32 || to.op == Op::StoreQ31 || to.op == Op::StoreInteger || to.op == Op::StoreValue;
}

Op operator_op(ExprKind kind) {
  switch (kind) {
    case K::Add: return Op::Add;
    case K::Sub: return Op::Sub;
    case K::Mul: return Op::Mul;
    case K::Div: return Op::Div;
    case K::Mod: return Op::Mod;
    case K::Min: return Op::Min;
    case K::Max: return Op::Max;
    case K::Clamp: return Op::Clamp;
    case K::AddSat: return Op::AddSat;
    case K::AddWrap: return Op::AddWrap;
    case K::SubSat: return Op::SubSat;
    case K::SubWrap: return Op::SubWrap;
    case K::MulQ31: return Op::MulQ31;
    case K::DivQ31: return Op::DivQ31;
    case K::ToFloat:
    case K::IntToFloat: return Op::ToFloat;
    case K::ToQ31: return Op::ToQ31;
    case K::Neg: return Op::Neg;
    case K::Not: return Op::Not;
    case K::And: return Op::And;
    case K::Or: return Op::Or;
    case K::Xor: return Op::Xor;
    case K::Eq: return Op::Eq;
    case K::Neq: return Op::Neq;
    case K::Lt:
    case K::Lte:
    case K::Gte:
    case K::Gt: return Op::Order;
    default: return expr_arity(kind) == 1 ? Op::Generic1 : Op::Generic2;
  }
}

// The operators with a direct path for f32 cells and float stores.
bool is_float_arithmetic(ExprKind kind) { return kind == K::Add || kind == K::Sub || kind == K::Mul || kind == K::Div; }

// Whether an instruction may stop the run with an error. The float arithmetic forms that
// read both operands from f32 cells cannot.
bool may_fail(Op op) {
  switch (op) {
    case Op::Fail: case Op::Mod: case Op::Min: case Op::Max: case Op::Clamp: case Op::Neg: case Op::Generic1:
    case Op::Generic2:
      return true;
    default: break;
  }
  const auto form = float_form(op);
  return form && !(form->a_cell && form->b_cell);
}

// A Float constant or a read of a state or memory float inside its area: a Float read in
// place, without failing and with no effect, so it may be read before an operator that
// comes first in the tree.
bool float_in_place(const Expr& e, const AreaSizes& z) {
  if (e.kind() == K::Const) return e.value().is_float();
  return (e.kind() == K::StateFloat || e.kind() == K::FloatMemory) && e.index() < read_place(e.kind(), z).size;
}

bool is_operator(ExprKind kind) {
  const ExprShape shape = expr_shape(kind);
  return shape == ExprShape::Unary || shape == ExprShape::Binary || kind == K::Clamp;
}

// The kind of a value as far as it is known while compiling (Value::Kind's order).
enum class Known : std::uint8_t { Float, Bool, Q31, Integer, Nothing };

}  // namespace

// ---- Compilation -----------------------------------------------------------------

class ProgramCompiler {
 public:
  ProgramCompiler(const AreaSizes& sizes, std::optional<WorkFloatOverride> override_slot, bool discard_work = false)
      : sizes_(sizes), override_(override_slot), discard_work_(discard_work) {}

  // compile_after_commit: the run starts with each commit float, Q31 and integer slot
  // holding the work slot of its index, as copies in force.
  void start_after_commit() {
    const auto assume = [&](Space commit, Space work, std::size_t count) {
      for (std::size_t i = 0; i < count; ++i) {
        copies_[place_key(commit, i)] = place_key(work, i);
        copied_to_[place_key(work, i)].push_back(place_key(commit, i));
      }
    };
    assume(Space::CommitFloat, Space::WorkFloat, std::min(sizes_.commit_float, sizes_.work_float));
    assume(Space::CommitQ31, Space::WorkQ31, std::min(sizes_.commit_q31, sizes_.work_q31));
    assume(Space::CommitInteger, Space::WorkInteger, std::min(sizes_.commit_integer, sizes_.work_integer));
  }

  // compile_discarding_work's two passes: the slots the first read other than through a
  // copy, and the second told them.
  std::unordered_set<std::size_t> take_unserved() { return std::move(unserved_); }
  void read_directly_only(std::unordered_set<std::size_t> slots) { given_unserved_ = std::move(slots); }

  Result<CompiledProgram> compile(const PhaseProgram& program) {
    // Pass 1: the registers that live for the whole run (constants and variables),
    // and the depth check, so that pass 2 cannot recurse too deep.
    constant(Value());
    variable("t");
    variable("dt");
    if (auto st = collect(program, 0); !st) return Failure{st.error()};
    temp_base_ = top_ = next_fixed_;
    max_top_ = top_;
    // Pass 2: the code.
    statements(program);
    emit(Op::End);
    fuse_runs();

    CompiledProgram p;
    p.sizes_ = sizes_;
    p.code_ = std::move(code_);
    p.operands_ = std::move(operands_);
    p.run_operands_ = std::move(run_operands_);
    p.run_pairs_.resize(p.run_operands_.size());
    p.messages_ = std::move(messages_);
    p.origins_ = std::move(origins_);
    p.registers_.assign(max_top_, Value());
    for (const auto& [key, r] : constants_) p.registers_[r] = key_value(key);
    for (const auto& [name, r] : variables_) {
      if (name == "t") p.t_register_ = r;
      else if (name == "dt") p.dt_register_ = r;
      else p.unbound_at_start_.push_back(r);
    }
    return p;
  }

 private:
  // A value's place once the code computing it has run, with its kind when that is
  // known while compiling. A place in a Q31 or integer area is a raw slot: it becomes a
  // Value only when an instruction needs one (materialise).
  struct Located {
    Operand at;
    Known kind = Known::Nothing;
  };

  using ConstantKey = std::pair<std::uint8_t, std::uint32_t>;
  static Value key_value(ConstantKey k) {
    switch (static_cast<Value::Kind>(k.first)) {
      case Value::Kind::Float: return Value::float_value(std::bit_cast<float>(k.second));
      case Value::Kind::Bool: return Value::bool_value(k.second != 0);
      case Value::Kind::Q31: return Value::q31_value(static_cast<std::int32_t>(k.second));
      case Value::Kind::Integer: return Value::integer_value(static_cast<std::int32_t>(k.second));
    }
    return Value();
  }
  static Operand reg(std::uint32_t r) { return {Space::Register, r}; }
  static bool is_raw_slot(Space s) { return s >= Space::StateQ31Sat && s <= Space::DerivativeQ31Wrap; }

  // Constants and variables get their registers in pass 1.
  Located constant(Value v) {
    const ConstantKey key{static_cast<std::uint8_t>(v.kind()), v.bits()};
    auto [it, added] = constants_.try_emplace(key, 0);
    if (added) it->second = next_fixed_++;
    return {reg(it->second), static_cast<Known>(v.kind())};
  }
  Operand variable(const std::string& name) {
    auto [it, added] = variables_.try_emplace(name, 0);
    if (added) it->second = next_fixed_++;
    return reg(it->second);
  }

  Status collect(const Expr& e, std::size_t depth) {
    if (depth > kMaxTreeDepth) return tree_too_deep_to_evaluate();
    if (e.kind() == K::Const) constant(e.value());
    if (e.kind() == K::WorkFloat) read_work_.insert(e.index());
    for (const Expr& c : e.args())
      if (auto st = collect(c, depth + 1); !st) return st;
    return ok_status();
  }
  Status collect(const std::vector<Statement>& list, std::size_t depth) {
    if (depth > kMaxTreeDepth) return tree_too_deep_to_evaluate();
    for (const Statement& s : list) {
      if (s.kind() == S::Comment) continue;
      if (s.kind() == S::Decide) variable(s.text());
      if (auto st = collect(s.expr(), depth + 1); !st) return st;
      if (auto st = collect(s.then_list(), depth + 1); !st) return st;
      if (auto st = collect(s.else_list(), depth + 1); !st) return st;
    }
    return ok_status();
  }

  // `line`: of the node an instruction that may fail computes.
  std::size_t emit(Op op, Operand dst = {}, Operand a = {}, Operand b = {}, Operand c = {}, ExprKind kind = K::Const,
                   std::uint32_t line = 0) {
    if (may_fail(op) || op == Op::Jump || op == Op::JumpIfFalse || op == Op::End) flush_derivative_copies();
    Instruction in;
    in.op = op;
    in.kind = static_cast<std::uint8_t>(kind);
    code_.push_back(in);
    operands_.push_back({dst, a, b, c});
    origins_.push_back({block_, line});
    return code_.size() - 1;
  }
  // Points the jump at `at` to the next instruction to be emitted.
  void land(std::size_t at) {
    flush_derivative_copies();
    operands_[at][0] = {Space::Code, static_cast<std::uint32_t>(code_.size())};
  }

  Operand allocate() {
    const std::uint32_t r = top_++;
    max_top_ = std::max(max_top_, top_);
    return reg(r);
  }

  Located fail_here(const Expr& e, std::string message) {
    messages_.push_back(std::move(message));
    const std::size_t at = emit(Op::Fail, {}, {}, {}, {}, K::Const, e.line());
    code_[at].number = static_cast<std::uint32_t>(messages_.size() - 1);
    return constant(Value());
  }

  // The place of a Value: an f32 cell or a raw slot is loaded into a register first.
  Operand materialise(const Located& v) {
    if (is_f32_cell(v.at.space)) {
      const Operand dst = allocate();
      emit(Op::LoadF32, dst, v.at);
      return dst;
    }
    if (!is_raw_slot(v.at.space)) return v.at;
    const Operand dst = allocate();
    emit(v.kind == Known::Q31 ? Op::LoadQ31 : Op::LoadInteger, dst, v.at);
    return dst;
  }
  // The f32 cell that holds a value known to be a Float: an f32 slot, or the payload of
  // a Value of known kind Float.
  static std::optional<Operand> f32_of(const Located& v) {
    if (is_f32_cell(v.at.space)) return v.at;
    if (v.kind != Known::Float || is_raw_slot(v.at.space)) return std::nullopt;
    Operand payload = v.at;
    payload.payload = true;
    return payload;
  }
  // The raw 32-bit form of a value whose conversion to Q31 is its raw value (a Q31 or
  // an Integer), if it has one.
  static std::optional<Operand> raw(const Located& v) {
    if (v.kind != Known::Q31 && v.kind != Known::Integer) return std::nullopt;
    if (is_raw_slot(v.at.space)) return v.at;
    Operand payload = v.at;
    payload.payload = true;
    return payload;
  }

  // Where the value of `e` is once the emitted code has run. An operator writes to
  // `into` when it can store its result there unchanged (a Value place, or for Q31
  // results a raw Q31 or integer slot); the caller stores it otherwise.
  Located expr(const Expr& e, std::optional<Operand> into = std::nullopt) {
    switch (expr_shape(e.kind())) {
      case ExprShape::Constant: return constant(e.value());
      case ExprShape::Slot: {
        if (is_local_slot(e.kind())) return fail_here(e, unplaced_node_message(e));
        const Place place = read_place(e.kind(), sizes_);
        if (place.space == Space::None || e.index() >= place.size) return constant(Value());
        const Operand slot{place.space, static_cast<std::uint32_t>(e.index())};
        const Known kind = place.op == Op::LoadF32     ? Known::Float
                           : place.op == Op::LoadLogic ? Known::Bool
                           : place.op == Op::LoadQ31   ? Known::Q31
                                                       : Known::Integer;
        if (place.op == Op::End && slot.space == Space::WorkFloat) {
          if (const auto cell = served(slot.index)) return {*cell, Known::Float};
          if (discard_work_) unserved_.insert(slot.index);
        }
        if (place.op == Op::End)  // a Value area: read in place
          return {slot, slot.space == Space::WorkFloat && float_work_.count(slot.index) ? Known::Float : Known::Nothing};
        if (into) {  // a Value place that keeps the loaded value
          emit(place.op, *into, slot);
          return {*into, kind};
        }
        if (is_raw_slot(slot.space) || is_f32_cell(slot.space)) return {slot, kind};  // loaded where a Value is needed
        const Operand dst = allocate();
        emit(place.op, dst, slot);
        return {dst, kind};
      }
      case ExprShape::Name: {
        if (e.kind() == K::Parameter) return fail_here(e, unplaced_node_message(e));
        for (auto it = scope_.rbegin(); it != scope_.rend(); ++it)
          if (it->first == e.name()) return it->second;
        if (auto it = variables_.find(e.name()); it != variables_.end()) return {reg(it->second), Known::Nothing};
        return constant(Value());  // unbound: Float(0.0)
      }
      case ExprShape::Let: {
        const std::uint32_t mark = top_;
        const Located value = expr(e.arg(0));
        scope_.emplace_back(e.name(), value);
        const Located body = expr(e.arg(1));
        scope_.pop_back();
        const Operand result = materialise(body);
        top_ = mark;
        const Operand dst = allocate();
        emit(Op::Move, dst, result);
        return {dst, body.kind};
      }
      case ExprShape::Ternary:
        if (e.kind() == K::If) return conditional(e);
        [[fallthrough]];
      default: return operation(e, into);
    }
  }

  // If(condition, then, else): both branches end in the same register.
  Located conditional(const Expr& e) {
    const Operand dst = allocate();
    const std::uint32_t mark = top_;
    const Operand condition = materialise(expr(e.arg(0)));
    const std::size_t to_else = emit(Op::JumpIfFalse, {}, condition);
    top_ = mark;
    const Located then_value = expr(e.arg(1));
    emit(Op::Move, dst, materialise(then_value));
    top_ = mark;
    const std::size_t to_end = emit(Op::Jump);
    land(to_else);
    const Located else_value = expr(e.arg(2));
    emit(Op::Move, dst, materialise(else_value));
    top_ = mark;
    land(to_end);
    return {dst, then_value.kind == else_value.kind ? then_value.kind : Known::Nothing};
  }

  Located operation(const Expr& e, std::optional<Operand> into) {
    if (is_float_arithmetic(e.kind())) return arithmetic(e, into);
    if (into && is_f32_cell(into->space)) into.reset();  // only arithmetic stores into a cell
    const std::uint32_t mark = top_;
    Located operand[3];
    for (std::size_t i = 0; i < e.args().size(); ++i) operand[i] = expr(e.arg(i));
    const Op op = operator_op(e.kind());
    const bool into_slot = into && is_raw_slot(into->space);

    if (const auto q = q31_variants(op)) {  // raw operands when both have a raw form
      const auto x = raw(operand[0]), y = raw(operand[1]);
      if (x && y) {
        top_ = mark;
        const Operand dst = into ? *into : allocate();
        emit(into_slot ? q->to_slot : q->raw, dst, *x, *y);
        return {dst, Known::Q31};
      }
    }
    if (op == Op::ToFloat && e.kind() == K::ToFloat) {
      if (const auto x = raw(operand[0])) {
        top_ = mark;
        const Operand dst = allocate();
        emit(operand[0].kind == Known::Q31 ? Op::ToFloatQ31 : Op::ToFloatInteger, dst, *x);
        return {dst, Known::Float};
      }
    }

    Operand value[3];
    for (std::size_t i = 0; i < e.args().size(); ++i) value[i] = materialise(operand[i]);
    top_ = mark;
    const bool to_slot = into_slot && op == Op::ToQ31;  // the one Value operator that writes a raw slot
    if (into_slot && !to_slot) into.reset();
    const Operand dst = into ? *into : allocate();
    emit(to_slot ? Op::ToQ31ToCell : op, dst, value[0], value[1], value[2], e.kind(), e.line());
    return {dst, result_kind(e.kind())};
  }

  // Add, Sub, Mul or Div, and Div(Sub(a, b), c) in one instruction when c is a Float read
  // in place (which may come before the subtraction) and both operators are on one line:
  // operands in f32 cells are read in place, and the result goes straight into `into` (a
  // Value place, a work-float slot or an f32 cell).
  Located arithmetic(const Expr& e, std::optional<Operand> into) {
    const std::uint32_t mark = top_;
    const bool lag = e.kind() == K::Div && e.arg(0).kind() == K::Sub && e.arg(0).line() == e.line() &&
                     float_in_place(e.arg(1), sizes_);
    const Expr& left = lag ? e.arg(0) : e;
    const Located x = expr(left.arg(0)), y = expr(left.arg(1));
    const Located z = lag ? expr(e.arg(1)) : Located{};
    const std::optional<Operand> a_cell = f32_of(x), b_cell = f32_of(y);
    const Operand a = a_cell ? *a_cell : materialise(x), b = b_cell ? *b_cell : materialise(y);
    const Operand c = lag ? *f32_of(z) : Operand{};
    top_ = mark;
    if (into && is_raw_slot(into->space)) into.reset();
    const FloatStore store = !into                             ? FloatStore::Value
                             : into->space == Space::WorkFloat ? FloatStore::WorkFloat
                             : is_f32_cell(into->space)        ? FloatStore::Cell
                                                               : FloatStore::Value;
    const Operand dst = into ? *into : allocate();
    emit(float_variant({lag ? Op::SubDiv : operator_op(e.kind()), a_cell.has_value(), b_cell.has_value(), store}), dst,
         a, b, c, e.kind(), e.line());
    return {dst, store == FloatStore::Value ? result_kind(e.kind()) : Known::Float};
  }

  struct Q31Variants {
    Op raw, to_slot;
  };
  static std::optional<Q31Variants> q31_variants(Op op) {
    switch (op) {
      case Op::AddSat: return Q31Variants{Op::AddSatRaw, Op::AddSatRawToCell};
      case Op::AddWrap: return Q31Variants{Op::AddWrapRaw, Op::AddWrapRawToCell};
      case Op::SubSat: return Q31Variants{Op::SubSatRaw, Op::SubSatRawToCell};
      case Op::SubWrap: return Q31Variants{Op::SubWrapRaw, Op::SubWrapRawToCell};
      case Op::MulQ31: return Q31Variants{Op::MulQ31Raw, Op::MulQ31RawToCell};
      case Op::DivQ31: return Q31Variants{Op::DivQ31Raw, Op::DivQ31RawToCell};
      default: return std::nullopt;
    }
  }

  // The kind of an operator's result when it does not depend on the operands.
  static Known result_kind(ExprKind kind) {
    switch (kind) {
      case K::AddSat: case K::AddWrap: case K::SubSat: case K::SubWrap: case K::MulQ31: case K::DivQ31:
      case K::ToQ31:
        return Known::Q31;
      case K::Mul: case K::Div: case K::Mod: case K::ToFloat: case K::IntToFloat: case K::Sin: case K::Cos:
      case K::Sqrt: case K::Pow: case K::Abs: case K::Floor:
        return Known::Float;
      case K::And: case K::Or: case K::Not: case K::Xor: case K::Eq: case K::Neq: case K::Lt: case K::Lte:
      case K::Gte: case K::Gt:
        return Known::Bool;
      case K::BitAnd: case K::BitOr: case K::BitXor: case K::BitNot: case K::Shl: case K::Shr:
        return Known::Integer;
      default: return Known::Nothing;
    }
  }

  void statements(const std::vector<Statement>& list) {
    for (const Statement& s : list) {
      top_ = temp_base_;
      block_ = s.block();
      switch (s.kind()) {
        case S::Comment: break;
        case S::Decide: {
          const Operand value = materialise(expr(s.expr()));
          emit(Op::Move, variable(s.text()), value);
          break;
        }
        case S::If: {  // copies made on one path do not hold on the other, nor after both
          const std::size_t to_else = emit(Op::JumpIfFalse, {}, materialise(expr(s.expr())));
          // Stores of one path are not known on the other, nor after.
          const auto float_work = float_work_, stored_work = stored_work_;
          forget_copies();
          statements(s.then_list());
          const std::size_t to_end = emit(Op::Jump);
          land(to_else);
          forget_copies();
          float_work_ = float_work, stored_work_ = stored_work;
          statements(s.else_list());
          land(to_end);
          forget_copies();
          float_work_ = float_work, stored_work_ = stored_work;
          break;
        }
        default: assignment(s);
      }
    }
  }

  void assignment(const Statement& s) {
    if (stores_itself(s, sizes_)) return;
    const Place place = write_place(s.kind(), sizes_);
    if (place.space == Space::StateFloat || place.space == Space::MemoryFloat ||
        (place.space == Space::DerivativeFloat && pending_derivatives_.count(s.target())))
      flush_derivative_copies();  // a source or the target of a pending copy is written
    const PlaceKey target = place_key(place.space, s.target());
    const bool overridden = s.kind() == S::AssignWorkFloat && override_ && override_->work_slot == s.target();
    const std::optional<PlaceKey> source = overridden ? std::nullopt : copied_slot(s.expr());
    if (s.target() >= place.size) {  // the store is dropped: nothing is written
      store(s, place);
      return;
    }
    if (source) {
      const auto made = copies_.find(target);
      if (made != copies_.end() && made->second == *source) return;
    }
    // Compiled to discard work-float results: a store that nothing reads back but through
    // the copy in force, and that cannot fail, is left out. The slot keeps what it held (it
    // is no known Float); the copies stand as if it were made, so those reads are served.
    const bool left_out = discard_work_ && s.kind() == S::AssignWorkFloat && !read_directly(s.target()) &&
                          cannot_fail(s.expr());
    if (!left_out) store(s, place);
    written(target);
    if (place.space == Space::WorkFloat) {
      stored_work_.insert(static_cast<std::uint32_t>(s.target()));
      if (!left_out) float_work_.insert(static_cast<std::uint32_t>(s.target()));
    }
    if (source && *source != target) {
      copies_[target] = *source;
      copied_to_[*source].push_back(target);
    }
  }

  // Whether evaluating `e` for a work-float store cannot fail: a constant, a slot read
  // (every value converts to a float), or float arithmetic on known Floats.
  bool cannot_fail(const Expr& e) const {
    if (e.kind() == K::Const) return true;
    if (expr_shape(e.kind()) == ExprShape::Slot) return !is_local_slot(e.kind());
    return yields_float(e);
  }
  // Whether `e` is certainly a Float, found without failing.
  bool yields_float(const Expr& e) const {
    switch (e.kind()) {
      case K::Const: return e.value().is_float();
      case K::StateFloat:
      case K::FloatMemory: return true;
      case K::WorkFloat: return stored_work_.count(static_cast<std::uint32_t>(e.index())) != 0;
      case K::Add:
      case K::Sub:
      case K::Mul:
      case K::Div: return yields_float(e.arg(0)) && yields_float(e.arg(1));
      default: return false;
    }
  }

  // ---- Reads served through copies ----
  // The f32 cell a work-float slot holds a copy of, when that copy is in force: the slot
  // is Float(cell), so a read of it may read the cell.
  std::optional<Operand> served(std::size_t work_slot) const {
    const auto copy = copies_.find(place_key(Space::WorkFloat, work_slot));
    if (copy == copies_.end()) return std::nullopt;
    const auto space = static_cast<Space>(copy->second >> 32);
    if (space != Space::StateFloat && space != Space::MemoryFloat) return std::nullopt;
    return Operand{space, static_cast<std::uint32_t>(copy->second & 0xFFFFFFFFu)};
  }
  // Whether some read of the work-float slot reads the slot itself: as the first pass
  // found, or any read at all before it.
  bool read_directly(std::size_t work_slot) const {
    return given_unserved_ ? given_unserved_->count(work_slot) != 0 : read_work_.count(work_slot) != 0;
  }

  // ---- Copies in force ----
  // A slot of one area, as a key.
  using PlaceKey = std::uint64_t;
  static PlaceKey place_key(Space space, std::size_t index) {
    return (std::uint64_t{static_cast<std::uint8_t>(space)} << 32) | (index & 0xFFFFFFFFu);
  }
  // The slot that `e` reads when it is nothing but a read of a slot inside its area.
  std::optional<PlaceKey> copied_slot(const Expr& e) const {
    if (expr_shape(e.kind()) != ExprShape::Slot || is_local_slot(e.kind())) return std::nullopt;
    const Place from = read_place(e.kind(), sizes_);
    if (from.space == Space::None || e.index() >= from.size) return std::nullopt;
    return place_key(from.space, e.index());
  }
  // A write to `target` ends the copies into it and the copies taken from it.
  void written(PlaceKey target) {
    copies_.erase(target);
    const auto from = copied_to_.find(target);
    if (from == copied_to_.end()) return;
    for (PlaceKey t : from->second)
      if (const auto c = copies_.find(t); c != copies_.end() && c->second == target) copies_.erase(c);
    copied_to_.erase(from);
  }
  void forget_copies() {
    copies_.clear();
    copied_to_.clear();
  }

  // ---- Derivative copies ----
  // A derivative that copies a state or memory float is stored later, together with the
  // copies around it, as one run: nothing reads derivatives while the program runs, so the
  // store may wait until its source or target is written again, or an instruction that may
  // fail or jump comes (the areas at an error are those of the program's order).
  void flush_derivative_copies() {
    if (pending_copies_.empty()) return;
    const auto copies = std::move(pending_copies_);
    pending_copies_.clear();
    pending_derivatives_.clear();
    for (const auto& [dst, src] : copies) emit(Op::CopyF32, dst, src);
  }

  // ---- Runs ----
  // Consecutive LoadF32, StoreValue or CopyF32 instructions, none of them a jump target,
  // become one run instruction over their (dst, src) pairs.
  void fuse_runs() {
    const std::vector<bool> target = jump_targets(code_, operands_);
    std::vector<Instruction> code;
    std::vector<std::array<Operand, 4>> operands;
    std::vector<CompiledProgram::Origin> origins;
    std::vector<std::uint32_t> moved(code_.size() + 1, 0);
    for (std::size_t i = 0; i < code_.size();) {
      const Op op = code_[i].op;
      std::size_t end = i + 1;
      if (op == Op::LoadF32 || op == Op::StoreValue || op == Op::CopyF32)
        while (end < code_.size() && code_[end].op == op && !target[end]) ++end;
      const auto at = static_cast<std::uint32_t>(code.size());
      for (std::size_t k = i; k < end; ++k) moved[k] = at;
      origins.push_back(origins_[i]);  // a run cannot fail
      if (end - i < 2) {
        code.push_back(code_[i]);
        operands.push_back(operands_[i]);
      } else {
        Instruction run;
        run.op = op == Op::LoadF32 ? Op::LoadF32Run : op == Op::StoreValue ? Op::StoreValueRun : Op::CopyF32Run;
        run.number = static_cast<std::uint32_t>(end - i);
        code.push_back(run);
        operands.push_back({Operand{}, Operand{Space::Runs, static_cast<std::uint32_t>(run_operands_.size())}});
        for (std::size_t k = i; k < end; ++k) run_operands_.push_back({operands_[k][0], operands_[k][1]});
      }
      i = end;
    }
    moved[code_.size()] = static_cast<std::uint32_t>(code.size());
    for (std::size_t i = 0; i < code.size(); ++i)
      if (code[i].op == Op::Jump || code[i].op == Op::JumpIfFalse) operands[i][0].index = moved[operands[i][0].index];
    code_ = std::move(code);
    operands_ = std::move(operands);
    origins_ = std::move(origins);
  }

  void store(const Statement& s, const Place& place) {
    const bool in_range = s.target() < place.size;
    const Operand target{place.space, static_cast<std::uint32_t>(s.target())};
    Operand value;
    if (s.kind() == S::AssignWorkFloat && override_ && override_->work_slot == s.target()) {
      value = constant(Value()).at;
      if (override_->memory_slot < sizes_.memory_float) {
        value = allocate();
        emit(Op::LoadF32, value, {Space::MemoryFloat, static_cast<std::uint32_t>(override_->memory_slot)});
      }
    } else {
      // The root writes the target itself when the store would not change its result:
      // an operator's result (any Value into commit float, a Float into work float, a
      // Q31 into a Q31 or integer slot, whose conversions keep the raw value), or a
      // loaded slot (into commit float, or from a float area into work float).
      const ExprKind root = s.expr().kind();
      const Known kind = is_operator(root) ? result_kind(root) : Known::Nothing;
      const Op load = expr_shape(root) == ExprShape::Slot ? read_place(root, sizes_).op : Op::End;
      const bool direct_load =
          in_range && load != Op::End &&
          (s.kind() == S::AssignCommitFloat || (s.kind() == S::AssignWorkFloat && load == Op::LoadF32));
      const bool direct =
          direct_load ||
          (in_range && is_float_arithmetic(root) && (s.kind() == S::AssignWorkFloat || place.op == Op::StoreF32)) ||
          (in_range && is_operator(root) &&
           (s.kind() == S::AssignCommitFloat || (s.kind() == S::AssignWorkFloat && kind == Known::Float) ||
            ((place.op == Op::StoreQ31 || place.op == Op::StoreInteger) && kind == Known::Q31)));
      const Located result = expr(s.expr(), direct ? std::optional<Operand>(target) : std::nullopt);
      if (direct && result.at.space == target.space && result.at.index == target.index) return;
      if (const auto cell = f32_of(result); cell && in_range && place.op == Op::StoreF32) {
        if (place.space == Space::DerivativeFloat &&
            (cell->space == Space::StateFloat || cell->space == Space::MemoryFloat)) {
          pending_copies_.emplace_back(target, *cell);
          pending_derivatives_.insert(s.target());
          return;
        }
        emit(Op::CopyF32, target, *cell);  // a Float into an f32 cell: the bits as they are
        return;
      }
      // A copy of an f32 cell into a Value place: loaded there.
      if (in_range && is_f32_cell(result.at.space) &&
          (place.op == Op::StoreValue || place.op == Op::StoreFloatValue)) {
        emit(Op::LoadF32, target, result.at);
        return;
      }
      value = materialise(result);
      // A Float into work float: the Value as it is (and a run with the copies around it).
      if (in_range && place.op == Op::StoreFloatValue && result.kind == Known::Float && value.space != Space::None) {
        emit(Op::StoreValue, target, value);
        return;
      }
    }
    if (in_range) emit(place.op, target, value);
  }

  const AreaSizes& sizes_;
  std::optional<WorkFloatOverride> override_;
  bool discard_work_;                          // compile_discarding_work
  std::unordered_set<std::size_t> read_work_;  // the work-float slots the program reads
  std::unordered_set<std::size_t> unserved_;   // … and those it reads not through a copy
  std::optional<std::unordered_set<std::size_t>> given_unserved_;  // the first pass's unserved_
  std::map<ConstantKey, std::uint32_t> constants_;
  std::map<std::string, std::uint32_t, std::less<>> variables_;
  std::uint32_t next_fixed_ = 0;
  std::vector<std::pair<std::string, Located>> scope_;  // let-bound names, innermost last
  std::uint32_t temp_base_ = 0, top_ = 0, max_top_ = 0;
  std::vector<Instruction> code_;
  std::vector<std::array<Operand, 4>> operands_;
  std::vector<std::array<Operand, 2>> run_operands_;
  std::vector<std::string> messages_;
  std::vector<CompiledProgram::Origin> origins_;  // per instruction
  std::uint32_t block_ = kNoBlock;                // of the statement being compiled
  // Work-float slots this run has stored into on every path so far: every such store
  // leaves a Float, so they are read as f32 payloads.
  std::unordered_set<std::uint32_t> float_work_;
  // The same as if no store were left out: what the program's own semantics know, on which
  // whether a store can fail is judged (alike in both passes of compile_discarding_work).
  std::unordered_set<std::uint32_t> stored_work_;
  std::vector<std::pair<Operand, Operand>> pending_copies_;  // derivative ← state or memory float, in order
  std::unordered_set<std::size_t> pending_derivatives_;      // … their targets
  std::unordered_map<PlaceKey, PlaceKey> copies_;                  // target → source
  std::unordered_map<PlaceKey, std::vector<PlaceKey>> copied_to_;  // source → targets (some stale)
};

Result<CompiledProgram> CompiledProgram::compile(const PhaseProgram& program, const AreaSizes& sizes,
                                                 std::optional<WorkFloatOverride> override_slot) {
  return ProgramCompiler(sizes, override_slot).compile(program);
}

Result<CompiledProgram> CompiledProgram::compile_after_commit(const PhaseProgram& program, const AreaSizes& sizes) {
  ProgramCompiler compiler(sizes, std::nullopt);
  compiler.start_after_commit();
  return compiler.compile(program);
}

Result<CompiledProgram> CompiledProgram::compile_discarding_work(const PhaseProgram& program, const AreaSizes& sizes) {
  // The first pass finds the slots read other than through a copy; the second leaves out
  // the stores to every other slot. Leaving stores out changes no copy in force, so both
  // passes serve the same reads.
  ProgramCompiler first(sizes, std::nullopt, true);
  if (auto p = first.compile(program); !p) return p;
  ProgramCompiler second(sizes, std::nullopt, true);
  second.read_directly_only(first.take_unserved());
  return second.compile(program);
}

}  // namespace qv
