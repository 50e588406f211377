#include "simulation/scope_blocks.h"

#include "base/text.h"

namespace qv {
namespace {

using native::if_else;

std::optional<std::size_t> scope_input(std::string_view name) {
  if (to_lower_ascii(name) == "in") return 0;
  return std::nullopt;
}

std::optional<std::size_t> scope_output(std::string_view name) {
  const std::string lower = to_lower_ascii(name);
  if (lower == "out" || lower == "trace") return 0;
  return std::nullopt;
}

// The signal type an input expression carries, by its kind; Float for float slots,
// operators and names, whose values the output takes as they are.
SignalType expression_type(const Expr& e) {
  using K = ExprKind;
  switch (e.kind()) {
    case K::Const:
      switch (e.value().kind()) {
        case Value::Kind::Bool: return SignalType::Logic;
        case Value::Kind::Q31: return SignalType::Q31;
        case Value::Kind::Integer: return SignalType::Integer;
        case Value::Kind::Float: return SignalType::Float;
      }
      break;
    case K::LogicMemory:
    case K::WorkLogic:
    case K::LocalWorkLogic:
    case K::CommitLogic: return SignalType::Logic;
    case K::StateQ31Sat:
    case K::StateQ31Wrap:
    case K::LocalStateQ31Sat:
    case K::LocalStateQ31Wrap:
    case K::WorkQ31:
    case K::LocalWorkQ31:
    case K::CommitQ31:
    case K::Q31Memory:
    case K::LocalQ31Memory: return SignalType::Q31;
    case K::WorkInteger:
    case K::LocalWorkInteger:
    case K::CommitInteger:
    case K::IntegerMemory:
    case K::LocalIntegerMemory: return SignalType::Integer;
    default: break;
  }
  return SignalType::Float;
}

}  // namespace

// ---- ScopeBlock ---------------------------------------------------------------------------

const NativeShape& ScopeBlock::shape() const {
  static constexpr NativeInput inputs[] = {{"in", Value::float_value(0.0f)}};
  static constexpr NativeOutput outputs[] = {{"out", SignalType::Any}};
  static constexpr NativeShape s{inputs, Value::float_value(0.0f), outputs, SignalType::Any, 0, true};
  return s;
}

std::optional<std::size_t> ScopeBlock::input_index(std::string_view name) const { return scope_input(name); }
std::optional<std::size_t> ScopeBlock::output_index(std::string_view name) const { return scope_output(name); }

std::optional<EvaluationExprs> ScopeBlock::evaluate_ir(std::span<const Expr> inputs) const {
  if (inputs.empty()) return native::outputs_only({Expr::constant(Value::float_value(0.0f))});
  const Expr& in = inputs[0];
  switch (expression_type(in)) {
    case SignalType::Logic:
      return native::outputs_only(
          {if_else(in, Expr::constant(Value::float_value(1.0f)), Expr::constant(Value::float_value(0.0f)))});
    case SignalType::Q31: return native::outputs_only({Expr::unary(ExprKind::ToFloat, in)});
    case SignalType::Integer: return native::outputs_only({Expr::unary(ExprKind::IntToFloat, in)});
    case SignalType::Float:
    case SignalType::Any: break;
  }
  return native::outputs_only({in});
}

// ---- DigitalScopeBlock ----------------------------------------------------------------------

const NativeShape& DigitalScopeBlock::shape() const {
  static constexpr NativeInput inputs[] = {{"in", Value::integer_value(0)}};
  static constexpr NativeOutput outputs[] = {{"out", SignalType::Integer}};
  static constexpr NativeShape s{inputs, Value::integer_value(0), outputs, SignalType::Integer, 0, true};
  return s;
}

std::optional<std::size_t> DigitalScopeBlock::input_index(std::string_view name) const { return scope_input(name); }
std::optional<std::size_t> DigitalScopeBlock::output_index(std::string_view name) const {
  return scope_output(name);
}

std::optional<EvaluationExprs> DigitalScopeBlock::evaluate_ir(std::span<const Expr> inputs) const {
  return native::outputs_only({inputs.empty() ? native::integer(0) : inputs[0]});
}

}  // namespace qv
