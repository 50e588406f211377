#include "lang/rust_types.h"

#include <initializer_list>

namespace qv {
namespace {

using K = ExprKind;

// Add, Sub, Min, Max, Clamp: Float when all are Float, Integer when any is Integer;
// an unknown operand takes the type of the others.
RustType arithmetic_type(std::initializer_list<RustType> operands) {
  bool any_integer = false, any_float = false, any_other = false;
  for (RustType t : operands) {
    if (t == RustType::Integer) any_integer = true;
    else if (t == RustType::Float) any_float = true;
    else if (t != RustType::Unknown) any_other = true;
  }
  if (any_integer) return RustType::Integer;
  if (any_float && !any_other) return RustType::Float;
  return RustType::Unknown;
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

RustType RustTypes::name_type(const Expr& e, std::optional<RustType> bound) const {
  if (e.kind() == K::Parameter) return RustType::Unknown;
  for (auto it = scope_.rbegin(); it != scope_.rend(); ++it)
    if (it->name == e.name()) return it->type;
  if (e.name() == "t" || e.name() == "dt" || !bound) return RustType::Float;
  return *bound;
}

RustType RustTypes::combine(const Expr& e, const std::vector<RustType>& a) const {
  switch (expr_shape(e.kind())) {
    case ExprShape::Constant: return type_of_kind(e.value().kind());
    case ExprShape::Slot: return type_of_kind(slot_value_kind(e.kind()));  // BlockInput: Float (rendered 0.0f32)
    default: break;
  }
  switch (e.kind()) {
    case K::Add:
    case K::Sub:
    case K::Min:
    case K::Max: return arithmetic_type({a[0], a[1]});
    case K::Clamp: return arithmetic_type({a[0], a[1], a[2]});
    case K::Neg: return a[0] == RustType::Float || a[0] == RustType::Integer ? a[0] : RustType::Unknown;
    case K::Mul:
    case K::Div:
    case K::Mod:
    case K::ToFloat:
    case K::IntToFloat:
    case K::Sin:
    case K::Cos:
    case K::Sqrt:
    case K::Pow:
    case K::Abs:
    case K::Floor: return RustType::Float;
    case K::AddSat:
    case K::AddWrap:
    case K::SubSat:
    case K::SubWrap:
    case K::MulQ31:
    case K::DivQ31:
    case K::ToQ31: return RustType::Q31;
    case K::BitAnd:
    case K::BitOr:
    case K::BitXor:
    case K::BitNot:
    case K::Shl:
    case K::Shr: return RustType::Integer;
    case K::If:
      if (a[1] == a[2]) return a[1];
      if (a[1] == RustType::Unknown) return a[2];
      if (a[2] == RustType::Unknown) return a[1];
      return RustType::Mixed;
    default: return RustType::Bool;  // And, Or, Not, Xor and the comparisons
  }
}

}  // namespace qv
