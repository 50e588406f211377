/*
 * Builds the expressions by which the two scope sinks hand their input on to their output. Both
 * resolve port names through the shared base and keep no state, so one evaluation expression is
 * all they supply. They differ in conversion: one turns what it is given into a float, the other
 * passes it on as it is.
 */
#include "simulation/scope_blocks.h"

#include "base/text.h"

namespace qv {

std::optional<std::size_t> ScopeSinkBlock::input_index(std::string_view name) const {
  if (to_lower_ascii(name) == "in") return 0;
  return std::nullopt;
}

// Both names lead to the same output, so a connection may use either.
std::optional<std::size_t> ScopeSinkBlock::output_index(std::string_view name) const {
  const std::string lower = to_lower_ascii(name);
  if (lower == "out" || lower == "trace") return 0;
  return std::nullopt;
}

// ---- ScopeBlock ---------------------------------------------------------------------------

const NativeShape& ScopeBlock::shape() const {
  static constexpr NativeInput inputs[] = {{"in", Value::float_value(0.0f)}};
  static constexpr NativeOutput outputs[] = {{"out", SignalType::Any}};
  static constexpr NativeShape s{inputs, Value::float_value(0.0f), outputs, SignalType::Any, 0, true};
  return s;
}

std::optional<EvaluationExprs> ScopeBlock::evaluate_ir(std::span<const Expr> inputs) const {
  // With no input expression the trace is a constant 0.0.
  if (inputs.empty()) return native::outputs_only({Expr::constant(Value::float_value(0.0f))});
  const Expr& in = inputs[0];
  // What the input carries, by the kind of its expression; operators and names count
  // as Float and pass unchanged.
  const Value::Kind carries = in.kind() == ExprKind::Const ? in.value().kind() : slot_value_kind(in.kind());
  switch (carries) {
    case Value::Kind::Bool:
      return native::outputs_only(
          {native::if_else(in, Expr::constant(Value::float_value(1.0f)), Expr::constant(Value::float_value(0.0f)))});
    // Q31 is scaled while an Integer keeps its magnitude: a raw Q31 of 2^30 records as 0.5, an
    // Integer 3 as 3.0.
    case Value::Kind::Q31: return native::outputs_only({Expr::unary(ExprKind::ToFloat, in)});
    case Value::Kind::Integer: return native::outputs_only({Expr::unary(ExprKind::IntToFloat, in)});
    case Value::Kind::Float: break;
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

// No conversion here, because a float could not hold every bit of a 32-bit word; a missing input
// reads as integer 0.
std::optional<EvaluationExprs> DigitalScopeBlock::evaluate_ir(std::span<const Expr> inputs) const {
  return native::outputs_only({inputs.empty() ? native::integer(0) : inputs[0]});
}

}  // namespace qv
