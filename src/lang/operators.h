// The typing rules of the block language's operators, applied to evaluated
// operands. One definition shared by the tree-walking evaluator and the compiled
// programs: a strict type error is returned as its message text.
#pragma once

#include "base/text.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "lang/expr.h"
#include "lang/value.h"

namespace qv {

// Unary kinds: ToFloat, ToQ31, IntToFloat, Sin, Cos, Sqrt, Abs, Floor, Neg, Not, BitNot.
Result<Value> apply_unary(ExprKind kind, Value a);
// Binary kinds (every kind of ExprShape::Binary).
Result<Value> apply_binary(ExprKind kind, Value a, Value b);
Result<Value> apply_clamp(Value value, Value lower, Value upper);

// The language's `==`: same kind by value (IEEE for floats, so NaN ≠ NaN); mixed
// kinds with an Integer compare as integers; any other mixed pair is unequal.
bool language_equal(Value a, Value b);
// `<`, `<=`, `>=`, `>`: Integer pairs and Q31 pairs by raw value, everything else as
// floats (false against NaN). `kind` is Lt, Lte, Gte or Gt.
bool language_order(ExprKind kind, Value a, Value b);

// The message of a strict type error of `kind` (Add, Sub, Mul, Div, Mod, Min, Max,
// Clamp, Neg), its operands named in order: "Strict Type Error: Mul (*) operator
// requires two Float operands. Got Float(1.5) and Integer(2). Use …".
std::string type_error_message(ExprKind kind, std::span<const std::string> operands);

// The messages of the invariant violations: a Parameter or a Local… kind reached the
// evaluator (they must have been folded and placed first).
std::string unplaced_node_message(const Expr& e);


}  // namespace qv
