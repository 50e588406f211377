/*
 * Infers which types an expression can have, as a set, since the branches of an `if` may differ.
 * types_of walks the tree from the leaves up, carrying the `let` names in scope, and tries every
 * combination of operand types at an operator. Each combination goes first to the evaluator's own
 * rules, run on sample values, and then, under Rust typing, to what the plain Rust template would
 * accept. A combination that both refuse adds nothing, so an empty set means that no typing works.
 */
#include "lang/rust_types.h"

#include "lang/operators.h"

namespace qv {
namespace {

using K = ExprKind;

// This order fixes the order of types() and so the order of combinations in types_of. A type left
// out here would vanish from types() and single() even with its bit set.
constexpr RustType k_all_types[] = {RustType::Float, RustType::Bool, RustType::Q31, RustType::Integer,
                                    RustType::Unknown};

// How rustc sees a type: Q31 and Integer are both i32.
enum class Native : std::uint8_t { F32, Bool, I32, Unknown };
Native native(RustType t) {
  switch (t) {
    case RustType::Float: return Native::F32;
    case RustType::Bool: return Native::Bool;
    case RustType::Q31:
    case RustType::Integer: return Native::I32;
    default: return Native::Unknown;
  }
}

// Add, Sub, Min, Max, Clamp with an operand of unknown type: Integer when any is
// Integer, Float when all known ones are Float.
RustType arithmetic_with_unknown(std::span<const RustType> operands) {
  // any_other stands for Bool or Q31. So Float with Unknown gives Float, Q31 with Unknown gives
  // Unknown, and Q31 with Integer and Unknown gives Integer, because the Integer test comes first.
  bool any_integer = false, any_other = false;
  for (RustType t : operands) {
    if (t == RustType::Integer) any_integer = true;
    else if (t != RustType::Float && t != RustType::Unknown) any_other = true;
  }
  if (any_integer) return RustType::Integer;
  return any_other ? RustType::Unknown : RustType::Float;
}

}  // namespace

RustType type_of_kind(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Float: return RustType::Float;
    case Value::Kind::Bool: return RustType::Bool;
    case Value::Kind::Q31: return RustType::Q31;
    case Value::Kind::Integer: return RustType::Integer;
  }
  return RustType::Unknown;
}

// A sample whose kind is what matters to rule_type. Unknown falls to the default and is
// represented by a Float.
Value value_of_type(RustType t) {
  switch (t) {
    case RustType::Bool: return Value::bool_value(false);
    case RustType::Q31: return Value::q31_value(0);
    case RustType::Integer: return Value::integer_value(0);
    default: return Value::float_value(0.0f);
  }
}

std::string_view type_name(RustType t) {
  switch (t) {
    case RustType::Float: return "Float";
    case RustType::Bool: return "Bool";
    case RustType::Q31: return "Q31";
    case RustType::Integer: return "Integer";
    default: return "a value of unknown kind";
  }
}

// Nullopt covers both the empty set and a set of several types; a caller that must tell them apart
// has to ask empty() or several().
std::optional<RustType> TypeSet::single() const {
  if (empty() || several()) return std::nullopt;
  for (RustType t : k_all_types)
    if (bits_ & (1u << static_cast<unsigned>(t))) return t;
  return std::nullopt;
}

std::vector<RustType> TypeSet::types() const {
  std::vector<RustType> out;
  for (RustType t : k_all_types)
    if (bits_ & (1u << static_cast<unsigned>(t))) out.push_back(t);
  return out;
}

// Nullopt means the evaluator refuses these operand types. With an unknown operand the answer for
// arithmetic comes from the switch, without asking the evaluator: Unknown times Q31 is Float.
std::optional<RustType> rule_type(ExprKind kind, std::span<const RustType> operands) {
  bool unknown = false;
  for (RustType t : operands) unknown = unknown || !is_known(t);
  if (unknown) {
    switch (kind) {
      case K::Add:
      case K::Sub:
      case K::Min:
      case K::Max:
      case K::Clamp: return arithmetic_with_unknown(operands);
      case K::Neg: return RustType::Unknown;
      case K::Mul:
      case K::Div:
      case K::Mod: return RustType::Float;
      default: break;  // the rest gives one type whatever its operands
    }
  }
  // The evaluator's own rules, applied to values of the operands' types.
  Result<Value> r = fail("");
  // The operand count picks the evaluator function. Three operands are always taken as a clamp,
  // whatever the kind, so an `if` must be handled before it gets here, as types_of does.
  switch (operands.size()) {
    case 1: r = apply_unary(kind, value_of_type(operands[0])); break;
    case 2: r = apply_binary(kind, value_of_type(operands[0]), value_of_type(operands[1])); break;
    case 3: r = apply_clamp(value_of_type(operands[0]), value_of_type(operands[1]), value_of_type(operands[2])); break;
    default: return std::nullopt;
  }
  if (!r) return std::nullopt;
  return type_of_kind(r->kind());
}

// Reads operands[0] at once, so there must be at least one operand. Operands that rustc sees as
// different types give nullopt, as the templates insert no conversion.
std::optional<RustType> template_type(ExprKind kind, std::span<const RustType> operands) {
  const Native first = native(operands[0]);
  for (RustType t : operands)
    if (native(t) != first) return std::nullopt;
  // The distinction between Q31 and Integer is lost here: both are i32 to rustc, so even two Q31
  // operands give Integer.
  const RustType as = first == Native::F32 ? RustType::Float : first == Native::Bool ? RustType::Bool : RustType::Integer;
  switch (kind) {
    case K::Add:
    case K::Sub:
    case K::Mul:
    case K::Div:
    case K::Mod:
    case K::Neg: return first == Native::Bool ? std::nullopt : std::optional(as);
    case K::Min:
    case K::Max:
    case K::Clamp: return as;  // Ord of bool and i32, f32's own min and max
    default: return std::nullopt;
  }
}

// The evaluator's rule takes precedence; the template's type counts only when the rule refuses and
// the caller asked for Rust typing.
std::optional<RustType> operator_type(ExprKind kind, std::span<const RustType> operands, Typing typing) {
  if (std::optional<RustType> t = rule_type(kind, operands)) return t;
  if (typing == Typing::Rust) return template_type(kind, operands);
  return std::nullopt;
}

TypeSet leaf_types(const Expr& e, const std::vector<ScopedName>& scope, const TypeContext& context) {
  switch (expr_shape(e.kind())) {
    case ExprShape::Constant: return TypeSet(type_of_kind(e.value().kind()));
    case ExprShape::Slot:
      if (e.kind() == K::CommitFloat) return context.commit_float;
      return TypeSet(type_of_kind(slot_value_kind(e.kind())));  // BlockInput: Float (reads 0.0)
    default: break;
  }
  if (e.kind() == K::Parameter) return TypeSet(RustType::Unknown);
  // Searched from the innermost binding outwards, so an inner `let` hides an outer one of the same
  // name, and any `let` hides a name the caller binds.
  for (auto it = scope.rbegin(); it != scope.rend(); ++it)
    if (it->name == e.name()) return it->types;
  if (context.bound)
    if (std::optional<TypeSet> t = context.bound(e.name())) return *t;
  return TypeSet(RustType::Float);  // t, dt, and names nothing binds (they read 0.0)
}

TypeSet types_of(const Expr& e, std::vector<ScopedName>& scope, const TypeContext& context) {
  switch (expr_shape(e.kind())) {
    case ExprShape::Constant:
    case ExprShape::Slot:
    case ExprShape::Name: return leaf_types(e, scope, context);
    case ExprShape::Let: {
      // The value is typed before its name is pushed, so a `let x` whose value reads x sees the
      // outer x. The pop after the body keeps the name from leaking into sibling operands.
      TypeSet value = types_of(e.arg(0), scope, context);
      scope.push_back({e.name(), value});
      TypeSet body = types_of(e.arg(1), scope, context);
      scope.pop_back();
      return body;
    }
    default: break;
  }
  if (e.kind() == K::If) {
    // The condition's types are dropped, since the result takes its type from the branches alone.
    types_of(e.arg(0), scope, context);
    TypeSet out = types_of(e.arg(1), scope, context);
    out.add(types_of(e.arg(2), scope, context));
    return out;
  }
  std::vector<std::vector<RustType>> choices;
  for (const Expr& operand : e.args()) choices.push_back(types_of(operand, scope, context).types());
  TypeSet out;
  // Without this exit the loop below would index into an empty choice list.
  for (const auto& c : choices)
    if (c.empty()) return out;  // an operand that never gives a value
  // Every combination, the first operand's choice varying slowest.
  std::vector<std::size_t> pick(choices.size(), 0);
  std::vector<RustType> operands(choices.size());
  while (true) {
    for (std::size_t i = 0; i < choices.size(); ++i) operands[i] = choices[i][pick[i]];
    // Refused combinations are skipped, not fatal: if an operand may be Float or Integer and is
    // multiplied by an Integer, the Float case is refused and only the Integer case contributes.
    if (std::optional<RustType> t = operator_type(e.kind(), operands, context.typing)) out.add(*t);
    // Counts like an odometer: the last pick advances, and one that reaches its size resets to 0
    // and carries left. With two choices each, the picks run (0,0), (0,1), (1,0), (1,1); then both
    // wrap, i reaches 0 and the set is complete.
    std::size_t i = choices.size();
    while (i > 0 && ++pick[i - 1] == choices[i - 1].size()) pick[--i] = 0;
    if (i == 0) return out;
  }
}

}  // namespace qv
