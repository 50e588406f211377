/*
 * Answers a block's questions about its ports and integer memories from the table that shape()
 * returns, and builds the small expressions and records its fragments are made of. Lookups by
 * position fall back to the table's "beyond" values or the base class, and lookups by name return
 * nothing when no entry matches, so no index is ever read past the table.
 */
#include "simulation/native_block.h"

#include <utility>

namespace qv {

SignalType NativeBlock::output_signal_type(std::size_t output) const {
  const NativeShape& s = shape();
  return output < s.outputs.size() ? s.outputs[output].type : s.type_beyond;
}

std::optional<std::size_t> NativeBlock::input_index(std::string_view name) const {
  const NativeShape& s = shape();
  // Names are compared exactly and in order; if two inputs shared a name, the first would win.
  for (std::size_t i = 0; i < s.inputs.size(); ++i)
    if (s.inputs[i].name == name) return i;
  return std::nullopt;
}

std::string NativeBlock::output_name(std::size_t k) const {
  const NativeShape& s = shape();
  // Past the listed outputs the base class supplies the name.
  return k < s.outputs.size() ? std::string(s.outputs[k].name) : SimBlock::output_name(k);
}

std::optional<std::size_t> NativeBlock::output_index(std::string_view name) const {
  const NativeShape& s = shape();
  for (std::size_t i = 0; i < s.outputs.size(); ++i)
    if (s.outputs[i].name == name) return i;
  return std::nullopt;
}

Value NativeBlock::input_default(std::size_t input) const {
  const NativeShape& s = shape();
  return input < s.inputs.size() ? s.inputs[input].unconnected : s.unconnected_beyond;
}

std::vector<std::int32_t> NativeBlock::initial_integer_memory() const {
  return std::vector<std::int32_t>(shape().integer_memories, 0);
}

const ParameterValues& NativeBlock::parameter_values() const {
  // The interface returns a reference, so the empty value must outlive the call; one static object
  // serves all native blocks. The same holds for the two functions below.
  static const ParameterValues none;
  return none;
}

const std::optional<std::string>& NativeBlock::auditable_equation() const {
  static const std::optional<std::string> none;
  return none;
}

const std::optional<std::vector<std::string>>& NativeBlock::no_names() {
  static const std::optional<std::vector<std::string>> none;
  return none;
}

namespace native {

// A short input list is legal: with two inputs given, position 2 yields the constant missing.
Expr input_or(std::span<const Expr> inputs, std::size_t i, Value missing) {
  return i < inputs.size() ? inputs[i] : Expr::constant(missing);
}

Expr n(std::size_t k) { return Expr::slot(ExprKind::LocalIntegerMemory, k); }
Expr integer(std::int32_t v) { return Expr::constant(Value::integer_value(v)); }
// The cast keeps the bit pattern: 0xFFFFFFFF becomes -1 and 0x80000000 becomes the smallest 32-bit
// integer.
Expr bits(std::uint32_t v) { return integer(static_cast<std::int32_t>(v)); }
Expr boolean(bool b) { return Expr::constant(Value::bool_value(b)); }

Expr if_else(Expr condition, Expr then_value, Expr else_value) {
  return Expr::ternary(ExprKind::If, std::move(condition), std::move(then_value), std::move(else_value));
}

Expr op(ExprKind kind, Expr left, Expr right) { return Expr::binary(kind, std::move(left), std::move(right)); }

EvaluationExprs outputs_only(std::vector<Expr> outputs) {
  EvaluationExprs e;
  e.outputs = std::move(outputs);
  return e;
}

UpdateExprs integer_memories_only(std::vector<Expr> memories) {
  UpdateExprs u;
  u.integer_memory = std::move(memories);
  return u;
}

}  // namespace native
}  // namespace qv
