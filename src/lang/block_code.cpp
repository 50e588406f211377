// Block code: parameter coercion, input substitution and the records with inputs in
// place. The compilation of the code sections is in block_code_compile.cpp.
#include "lang/block_code.h"

#include <algorithm>
#include <set>
#include <string>

#include "base/arithmetic.h"
#include "lang/expr_walk.h"
#include "lang/parser.h"

namespace qv {

NumericClass numeric_class(std::span<const SignalType> output_types) {
  auto any = [&](SignalType t) { return std::find(output_types.begin(), output_types.end(), t) != output_types.end(); };
  if (any(SignalType::Q31)) return NumericClass::Q31;
  if (any(SignalType::Integer)) return NumericClass::Integer;
  // Also the class of a block without outputs or with logic outputs only.
  return NumericClass::Float;
}

std::string memory_slot_name(MemoryKind kind, std::size_t index) {
  // The kind is used as the index, so the prefixes must stay in the order of the MemoryKind
  // enumerators.
  static constexpr const char* kPrefixes[] = {"x", "l", "q", "n"};
  const std::string prefix = kPrefixes[static_cast<std::size_t>(kind)];
  return index == 0 ? prefix : prefix + std::to_string(index + 1);
}

const std::string& BlockCode::memory_name(MemoryKind kind, std::size_t slot) const {
  // Static, because a reference to it is returned for a slot beyond the count and has to outlive
  // the call.
  static const std::string kNone;
  const std::vector<std::string>& names = memory_names_[static_cast<std::size_t>(kind)];
  return slot < names.size() ? names[slot] : kNone;
}

Value coerce_parameter(Value v, NumericClass c) {
  switch (v.kind()) {
    case Value::Kind::Bool: return v;
    case Value::Kind::Float:
      if (c == NumericClass::Q31) return Value::q31_value(arith::float_to_q31(v.as_float()));
      if (c == NumericClass::Integer) return Value::integer_value(arith::float_to_integer(v.as_float()));
      return v;
    case Value::Kind::Integer: {
      const std::int32_t n = v.as_integer();
      // Q31 spans -1 to just below 1, so a whole number other than 0 lies at or beyond an end of
      // the range: 3 becomes the maximum, -1 the minimum.
      if (c == NumericClass::Q31) return Value::q31_value(n > 0 ? arith::kQ31Max : n < 0 ? arith::kQ31Min : 0);
      if (c == NumericClass::Integer) return v;
      return Value::float_value(arith::integer_to_float(n));
    }
    case Value::Kind::Q31:
      if (c == NumericClass::Float) return Value::float_value(arith::q31_to_float(v.as_q31()));
      return v;
  }
  return v;
}

std::vector<Expr> default_output_exprs(std::size_t output_count, const std::vector<SignalType>& output_types) {
  std::vector<Expr> out;
  out.reserve(output_count);
  for (std::size_t i = 0; i < output_count; ++i) out.push_back(output_slot(i, output_types));
  return out;
}

// ---- Input substitution ------------------------------------------------------------------

namespace {

void substitute_in_place(Expr& e, std::span<const Expr> inputs) {
  // An input that reads a name is not to be read by a `let` of that name around it.
  std::set<std::string, std::less<>> read;
  for (const Expr& input : inputs)
    for (std::string& name : free_variables(input)) read.insert(std::move(name));
  // Has to come before the replacement. Once an input that reads v sits under a let of v, its v
  // can no longer be told from the one the let binds.
  rename_lets(e, read);
  rewrite_nodes(e, [&](Expr& node) {
    // An inserted input may itself hold BlockInput nodes, which belong to the caller's scope.
    // Walking into it would replace those as well, and would not end for an input that reads its
    // own index.
    if (node.kind() != ExprKind::BlockInput) return true;
    node = node.index() < inputs.size() ? inputs[node.index()] : Expr::constant(Value::float_value(0.0f));
    return false;  // the input expression is taken as it is
  });
}

void substitute_in_place(Statement& s, std::span<const Expr> inputs) {
  // Leaves before expr() is asked for. For a branch, the expression substituted below is its
  // condition.
  if (s.kind() == StatementKind::Comment) return;
  substitute_in_place(s.expr(), inputs);
  for (Statement& inner : s.then_list()) substitute_in_place(inner, inputs);
  for (Statement& inner : s.else_list()) substitute_in_place(inner, inputs);
}

void substitute_in_place(UpdateExprs& r, std::span<const Expr> inputs) {
  // Each expression list of the record has to be named here; one that is left out would keep its
  // BlockInput nodes in the copies handed to callers.
  for (auto* list : {&r.float_states, &r.q31_sat_states, &r.q31_wrap_states, &r.float_memory, &r.logic_memory,
                     &r.q31_memory, &r.integer_memory, &r.outputs})
    for (Expr& e : *list) substitute_in_place(e, inputs);
  for (Decision& d : r.decisions) substitute_in_place(d.condition, inputs);
}

template <class Record>
std::optional<Record> substituted(const std::optional<Record>& record, std::span<const Expr> inputs) {
  if (!record) return std::nullopt;
  // The compiled record stays as it is, so it can serve further calls with other inputs.
  Record copy = *record;
  substitute_in_place(copy, inputs);
  return copy;
}

}  // namespace

Expr substitute_inputs(const Expr& e, std::span<const Expr> inputs) {
  Expr copy = e;
  substitute_in_place(copy, inputs);
  return copy;
}

Statement substitute_inputs(const Statement& s, std::span<const Expr> inputs) {
  Statement copy = s;
  substitute_in_place(copy, inputs);
  return copy;
}

// ---- Records with inputs -------------------------------------------------------------------

std::optional<EvaluationExprs> BlockCode::evaluate_with(std::span<const Expr> inputs) const {
  if (!evaluate_) return std::nullopt;
  EvaluationExprs copy = *evaluate_;
  for (auto* list : {&copy.outputs, &copy.derivatives, &copy.q31_sat_derivatives, &copy.q31_wrap_derivatives})
    for (Expr& e : *list) substitute_in_place(e, inputs);
  // If-blocks are held as statements beside the lists, so their conditions and branch values need
  // a pass of their own. The sets of conditional entries hold indices only and are copied
  // unchanged.
  for (Statement& s : copy.extra_statements) substitute_in_place(s, inputs);
  return copy;
}

std::optional<UpdateExprs> BlockCode::update_output_with(std::span<const Expr> inputs) const {
  return substituted(update_output_, inputs);
}

std::optional<PostStepExprs> BlockCode::post_step_with(std::span<const Expr> inputs) const {
  if (!post_step_) return std::nullopt;
  PostStepExprs copy = *post_step_;
  // The base part and the sparse lists are handled separately. Passing this record through
  // substituted would compile too, since it converts to UpdateExprs, but would leave BlockInput
  // nodes in the sparse writes.
  substitute_in_place(static_cast<UpdateExprs&>(copy), inputs);
  for (auto* list : {&copy.sparse_float_memory, &copy.sparse_logic_memory})
    for (auto& [slot, e] : *list) substitute_in_place(e, inputs);
  return copy;
}

std::optional<UpdateExprs> BlockCode::initialization_with(std::span<const Expr> inputs) const {
  return substituted(initialization_, inputs);
}

std::optional<UpdateExprs> BlockCode::pre_step_with(std::span<const Expr> inputs) const {
  return substituted(pre_step_, inputs);
}

}  // namespace qv
