/*
 * Applies the block language's operators to Values that are already computed. apply_unary,
 * apply_binary and apply_clamp choose a rule by operator and operand kinds and return a new Value
 * or a Failure; comparisons go through language_equal and language_order. The strict operators
 * refuse unsuitable kinds through type_error, which takes its wording from k_type_rules, while the
 * other operators convert their operands first. unplaced_node_message words the error for nodes
 * that must be replaced before evaluation. No state is kept between calls.
 */
#include "lang/operators.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/arithmetic.h"

namespace qv {
namespace {

using K = ExprKind;

Value f32(float f) { return Value::float_value(f); }
Value i32(std::int32_t i) { return Value::integer_value(i); }
Value q31(std::int32_t q) { return Value::q31_value(q); }
Value bool_value_of(bool b) { return Value::bool_value(b); }

// What each refusing rule requires, and its advice.
struct TypeRule {
  ExprKind kind;
  std::string_view requires_text;
  std::string_view advice;
};
// Needs a row for each kind passed to type_error; a kind without one gets an internal error text
// instead. The advice carries its own leading space because it is appended directly after the full
// stop.
constexpr TypeRule k_type_rules[] = {
    {K::Add, "Add (+) operator requires two Float or Integer operands.",
     " Use explicit conversion or Q31-specific operators (+^, +%)."},
    {K::Sub, "Sub (-) operator requires two Float or Integer operands.",
     " Use explicit conversion or Q31-specific operators (-^, -%)."},
    {K::Mul, "Mul (*) operator requires two Float operands.", " Use explicit conversion or Q31-specific operator (*q)."},
    {K::Div, "Div (/) operator requires two Float operands.", " Use explicit conversion or Q31-specific operator (/q)."},
    {K::Mod, "Mod (%) operator requires two Float operands.", " Use explicit conversion."},
    {K::Min, "min() requires two Float or Integer operands.", ""},
    {K::Max, "max() requires two Float or Integer operands.", ""},
    {K::Clamp, "clamp() requires Float or Integer operands.", ""},
    {K::Neg, "unary minus requires a Float or Integer operand.", " Use Q31 ops (0 -^ x / 0 -% x)."},
};

Failure type_error(ExprKind kind, std::initializer_list<std::string> operands) {
  // The span points into the initializer list's temporary array, which lives long enough for this
  // call but must not be stored.
  return fail(type_error_message(kind, std::span<const std::string>(operands.begin(), operands.size())));
}

}  // namespace

// Joins the operand texts as a sentence would: one stands alone, two read "A and B", three read
// "A, B and C".
std::string type_error_message(ExprKind kind, std::span<const std::string> operands) {
  const TypeRule* rule = std::find_if(std::begin(k_type_rules), std::end(k_type_rules),
                                      [&](const TypeRule& r) { return r.kind == kind; });
  if (rule == std::end(k_type_rules)) return "internal error: " + std::string(expr_kind_name(kind)) + " has no type rule";
  std::string got;
  for (std::size_t i = 0; i < operands.size(); ++i)
    got += (i == 0 ? "" : i + 1 == operands.size() ? " and " : ", ") + operands[i];
  return "Strict Type Error: " + std::string(rule->requires_text) + " Got " + got + "." + std::string(rule->advice);
}

// Equality as the language's == sees it. Floats follow IEEE rules, so NaN differs from itself and
// 0.0 equals -0.0. For unequal kinds, one Integer is enough to compare both as integers; other
// mixtures, such as Float with Q31, are unequal and raise no error.
bool language_equal(Value a, Value b) {
  if (a.kind() == b.kind()) {
    if (a.is_float()) return a.as_float() == b.as_float();
    return a.bits() == b.bits();
  }
  if (a.is_integer() || b.is_integer()) return a.to_integer() == b.to_integer();
  return false;
}

// Expects one of the four ordering kinds; anything other than Lt, Lte and Gte is treated as Gt.
bool language_order(ExprKind kind, Value a, Value b) {
  // Each operator is written out instead of negating another, because with a NaN operand all four
  // must be false, and !(x < y) would be true.
  auto compare = [kind](auto x, auto y) {
    switch (kind) {
      case K::Lt: return x < y;
      case K::Lte: return x <= y;
      case K::Gte: return x >= y;
      default: return x > y;
    }
  };
  // Like pairs are compared as integers to stay exact: as floats, 16777217 and 16777216 would be
  // equal. Mixed pairs, Integer with Float included, are compared as floats, whereas
  // language_equal turns such a pair into integers.
  if ((a.is_integer() && b.is_integer()) || (a.is_q31() && b.is_q31())) return compare(a.as_integer(), b.as_integer());
  return compare(a.to_float(), b.to_float());
}

// Apart from Neg, the operators here convert whatever kind they get and so give no type error. A
// mathematical domain error is no Failure either: Sqrt of a negative number yields NaN.
Result<Value> apply_unary(ExprKind kind, Value a) {
  switch (kind) {
    case K::ToFloat:
    case K::IntToFloat: return f32(a.to_float());
    case K::ToQ31: return q31(a.to_q31());
    case K::Sin: return f32(std::sin(a.to_float()));
    case K::Cos: return f32(std::cos(a.to_float()));
    case K::Sqrt: return f32(std::sqrt(a.to_float()));
    case K::Abs: return f32(std::fabs(a.to_float()));
    case K::Floor: return f32(std::floor(a.to_float()));
    case K::Not: return bool_value_of(!a.truth());
    case K::BitNot: return i32(~a.to_integer());
    case K::Neg:
      if (a.is_float()) return f32(arith::float_neg(a.as_float()));
      if (a.is_integer()) return i32(arith::integer_neg(a.as_integer()));
      // Q31 and Bool operands end here.
      return type_error(K::Neg, {a.text()});
    default: return fail("internal error: " + std::string(expr_kind_name(kind)) + " is not a unary operator");
  }
}

// Both operands arrive evaluated, so And and Or do not short-circuit at this level; a caller that
// wants to skip the right side must do so before calling.
Result<Value> apply_binary(ExprKind kind, Value a, Value b) {
  const bool floats = a.is_float() && b.is_float();
  const bool some_integer = a.is_integer() || b.is_integer();
  switch (kind) {
    case K::Add:
      if (floats) return f32(a.as_float() + b.as_float());
      // A single Integer operand is enough: the other one is converted and the result is an
      // Integer, so Float with Integer does not give a Float. Two Q31 values, or Float with Q31,
      // are refused. Sub, Min and Max choose in the same order.
      if (some_integer) return i32(arith::integer_add(a.to_integer(), b.to_integer()));
      return type_error(K::Add, {a.text(), b.text()});
    case K::Sub:
      if (floats) return f32(a.as_float() - b.as_float());
      if (some_integer) return i32(arith::integer_sub(a.to_integer(), b.to_integer()));
      return type_error(K::Sub, {a.text(), b.text()});
    case K::Mul:
      if (floats) return f32(a.as_float() * b.as_float());
      // Mul, Div and Mod have no integer form, so even two Integers are refused.
      return type_error(K::Mul, {a.text(), b.text()});
    case K::Div:
      if (floats) return f32(a.as_float() / b.as_float());
      return type_error(K::Div, {a.text(), b.text()});
    case K::Mod:
      if (floats) return f32(arith::float_mod(a.as_float(), b.as_float()));
      return type_error(K::Mod, {a.text(), b.text()});
    case K::Min:
      if (floats) return f32(arith::float_min(a.as_float(), b.as_float()));
      if (some_integer) return i32(std::min(a.to_integer(), b.to_integer()));
      return type_error(K::Min, {a.text(), b.text()});
    case K::Max:
      if (floats) return f32(arith::float_max(a.as_float(), b.as_float()));
      if (some_integer) return i32(std::max(a.to_integer(), b.to_integer()));
      return type_error(K::Max, {a.text(), b.text()});
    // The saturating and wrapping operators, and MulQ31 and DivQ31 below, convert both operands to
    // Q31 first and therefore accept every mixture of kinds.
    case K::AddSat: return q31(arith::q31_add_sat(a.to_q31(), b.to_q31()));
    case K::AddWrap: return q31(arith::q31_add_wrap(a.to_q31(), b.to_q31()));
    case K::SubSat: return q31(arith::q31_sub_sat(a.to_q31(), b.to_q31()));
    case K::SubWrap: return q31(arith::q31_sub_wrap(a.to_q31(), b.to_q31()));
    case K::MulQ31: return q31(arith::q31_mul(a.to_q31(), b.to_q31()));
    case K::DivQ31: return q31(arith::q31_div(a.to_q31(), b.to_q31()));
    case K::Pow: return f32(arith::float_pow(a.to_float(), b.to_float()));
    case K::And: return bool_value_of(a.truth() && b.truth());
    case K::Or: return bool_value_of(a.truth() || b.truth());
    case K::Xor: return bool_value_of(a.truth() != b.truth());
    case K::BitAnd: return i32(a.to_integer() & b.to_integer());
    case K::BitOr: return i32(a.to_integer() | b.to_integer());
    case K::BitXor: return i32(a.to_integer() ^ b.to_integer());
    case K::Shl: return i32(arith::integer_shl(a.to_integer(), b.to_integer()));
    case K::Shr: return i32(arith::integer_shr(a.to_integer(), b.to_integer()));
    case K::Eq: return bool_value_of(language_equal(a, b));
    // Defined as the negation of equality, so it is true for NaN against itself and for kinds that
    // cannot be matched.
    case K::Neq: return bool_value_of(!language_equal(a, b));
    case K::Lt:
    case K::Lte:
    case K::Gte:
    case K::Gt: return bool_value_of(language_order(kind, a, b));
    default: return fail("internal error: " + std::string(expr_kind_name(kind)) + " is not a binary operator");
  }
}

// Three Floats give a Float; otherwise one Integer among the three makes the whole operation
// integer, and any other mixture is refused. The lower bound is applied first, so the upper one
// wins when they cross: for integers, clamp(5, 10, 3) takes max(5, 10) = 10, then min(10, 3) = 3.
Result<Value> apply_clamp(Value value, Value lower, Value upper) {
  if (value.is_float() && lower.is_float() && upper.is_float())
    return f32(arith::float_min(arith::float_max(value.as_float(), lower.as_float()), upper.as_float()));
  if (value.is_integer() || lower.is_integer() || upper.is_integer())
    return i32(std::min(std::max(value.to_integer(), lower.to_integer()), upper.to_integer()));
  return type_error(K::Clamp, {value.text(), lower.text(), upper.text()});
}

// Covers Parameter and the eight Local… kinds, some of which share a text. The default is reached
// only when the caller passes a node of another kind, so a new Local… kind needs its own case
// here.
std::string unplaced_node_message(const Expr& e) {
  switch (e.kind()) {
    case K::Parameter:
      return "Expr::Parameter(" + debug_quoted(e.name()) +
             ") reached eval(); compiler must fold parameters to Const before evaluation (sub-plan 25/05b)";
    case K::LocalWorkFloat:
    case K::LocalWorkLogic:
      return "LocalWorkFloat/Logic variants must be turned into WorkFloat/WorkLogic by offset_state before evaluation";
    case K::LocalStateQ31Sat:
    case K::LocalStateQ31Wrap:
      return "LocalStateQ31 variant must be turned into StateQ31 by offset_state before evaluation";
    case K::LocalWorkQ31: return "LocalWorkQ31 variant must be turned into WorkQ31 by offset_state before evaluation";
    case K::LocalQ31Memory:
      return "LocalQ31Memory variant must be turned into Q31Memory by offset_state before evaluation";
    case K::LocalWorkInteger:
      return "LocalWorkInteger variant must be turned into WorkInteger by offset_state before evaluation";
    case K::LocalIntegerMemory:
      return "LocalIntegerMemory variant must be turned into IntegerMemory by offset_state before evaluation";
    default: return "internal error: " + std::string(expr_kind_name(e.kind())) + " is placed";
  }
}

}  // namespace qv
