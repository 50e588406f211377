// The constants rustc knows in the generated text, and the operators over them that its
// lint of arithmetic that always overflows or panics rejects.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lang/expr.h"
#include "lang/expr_walk.h"
#include "lang/operators.h"
#include "lang/rust_render.h"
#include "lang/rust_types.h"

namespace qv {
namespace {

using K = ExprKind;

// The constants rustc knows in the generated text, as its lint of arithmetic that
// always overflows or panics sees them: literals and names bound once to them (a
// `let`, a decision), through operators written as Rust's own operators and casts;
// not through a method or function (wrapping_add, min, libm::sinf), nor the value of
// an `if`, whose result is assigned on two paths. A branch rustc knows is never taken
// is not looked at, as rustc does not lint it.
class ConstantSearch {
 public:
  std::optional<RustRefusal> statements(std::span<const Statement> list) {
    for (const Statement& s : list) {
      if (s.kind() == StatementKind::Comment) continue;
      const std::optional<Value> v = value(s.expr());
      if (refusal_) return refusal_;
      if (s.kind() == StatementKind::Decide) scope_.emplace_back(s.text(), v);  // let {name} = {condition};
      if (s.kind() != StatementKind::If) continue;
      if (!v || v->truth())
        if (std::optional<RustRefusal> refused = statements(s.then_list())) return refused;
      if (!v || !v->truth())
        if (std::optional<RustRefusal> refused = statements(s.else_list())) return refused;
    }
    return std::nullopt;
  }

 private:
  // The value of `e` when rustc knows it; every operator rustc builds is looked at.
  std::optional<Value> value(const Expr& e) {
    switch (expr_shape(e.kind())) {
      case ExprShape::Constant: return e.value();
      case ExprShape::Slot: return std::nullopt;
      case ExprShape::Name:
        for (auto it = scope_.rbegin(); it != scope_.rend(); ++it)
          if (it->first == e.name()) return it->second;
        return std::nullopt;  // t, dt, the caller's names
      case ExprShape::Let: {
        std::optional<Value> bound = value(e.arg(0));
        scope_.emplace_back(e.name(), bound);
        value(e.arg(1));
        scope_.pop_back();
        return std::nullopt;  // the value of a block
      }
      default: break;
    }
    if (e.kind() == K::If) {
      const std::optional<Value> condition = value(e.arg(0));
      if (!condition || condition->truth()) value(e.arg(1));
      if (!condition || !condition->truth()) value(e.arg(2));
      return std::nullopt;
    }
    std::vector<std::optional<Value>> operands;
    for (const Expr& a : e.args()) operands.push_back(value(a));
    if (refusal_) return std::nullopt;
    // An i32 divided by a constant 0 panics whatever the dividend (a Float divisor the
    // evaluator takes; an f32 by an i32 rustc has refused already).
    const bool by_zero = (e.kind() == K::Div || e.kind() == K::Mod) && operands[1] &&
                         (operands[1]->is_integer() || operands[1]->is_q31()) && operands[1]->as_integer() == 0;
    if (by_zero) {
      std::vector<ScopedName> no_lets;
      const std::optional<RustType> kind = types_of(e.arg(0), no_lets, TypeContext{}).known().single();
      const std::string dividend =
          operands[0] ? operands[0]->text() : std::string(type_name(kind.value_or(RustType::Integer)));
      std::vector<std::string> names{dividend, operands[1]->text()};
      refusal_ = RustRefusal{type_error_message(e.kind(), names), e.line(),
                             "rustc rejects the division of its constants, which divides by zero"};
      return std::nullopt;
    }
    if (const std::optional<Value> fixed = nan_comparison(e, operands)) return fixed;
    for (const std::optional<Value>& v : operands)
      if (!v) return std::nullopt;
    Result<Value> made = e.args().size() == 1   ? apply_unary(e.kind(), *operands[0])
                         : e.args().size() == 2 ? apply_binary(e.kind(), *operands[0], *operands[1])
                                                : apply_clamp(*operands[0], *operands[1], *operands[2]);
    if (!made) return i32_template(e, operands);
    return written_as_operators(e.kind(), operands, *made) ? std::optional(*made) : std::nullopt;
  }

  // A comparison with a NaN constant, which the renderer writes as its result where it
  // compares floats: an ordering always (NaN is a Float), == and != beside another
  // Float; beside a Q31 or a Bool the types alone decide them, and beside an Integer
  // both compare as integers, as the other operand's value decides.
  static std::optional<Value> nan_comparison(const Expr& e, const std::vector<std::optional<Value>>& operands) {
    const bool equality = e.kind() == K::Eq || e.kind() == K::Neq;
    if (!equality && e.kind() != K::Lt && e.kind() != K::Lte && e.kind() != K::Gte && e.kind() != K::Gt)
      return std::nullopt;
    for (std::size_t i = 0; i < 2; ++i) {
      const std::optional<Value>& v = operands[i];
      if (!v || !v->is_float() || !std::isnan(v->as_float())) continue;
      if (equality) {
        // The other operand's type, unless it reads a name whose type is not known here
        // (a `let`'s, a decision's).
        const Expr& other = e.arg(1 - i);
        bool names = false;
        visit_nodes(other, [&](const Expr& node) {
          names = names || (node.kind() == K::Var && node.name() != "t" && node.name() != "dt");
        });
        std::vector<ScopedName> no_lets;
        TypeContext rust;
        rust.typing = Typing::Rust;
        const std::optional<RustType> type = operands[1 - i] ? type_of_kind(operands[1 - i]->kind())
                                             : names         ? std::nullopt
                                                             : types_of(other, no_lets, rust).known().single();
        if (!type || *type == RustType::Integer) return std::nullopt;
      }
      return Value::bool_value(e.kind() == K::Neq);
    }
    return std::nullopt;
  }

  // Whether the renderer writes an operator the evaluator takes with Rust's operators
  // and casts only (which rustc folds), for operands of these kinds.
  static bool written_as_operators(ExprKind kind, const std::vector<std::optional<Value>>& operands, Value result) {
    const auto all = [&](Value::Kind k) {
      return std::all_of(operands.begin(), operands.end(), [k](const auto& v) { return v->kind() == k; });
    };
    const bool any_bool =
        std::any_of(operands.begin(), operands.end(), [](const auto& v) { return v->is_bool(); });
    switch (kind) {
      case K::Add: case K::Sub: case K::Mul: case K::Div: case K::Mod: case K::Neg:
        return result.is_float();  // integers wrap through methods
      case K::MulQ31: case K::BitAnd: case K::BitOr: case K::BitXor: case K::BitNot: case K::Xor: case K::Not:
        return true;
      case K::ToFloat: case K::IntToFloat: case K::ToQ31: return !any_bool;  // a Bool through an `if`
      case K::Eq: case K::Neq: case K::Lt: case K::Lte: case K::Gte: case K::Gt:
        return all(operands[0]->kind());
      default: return false;  // methods and functions: min, clamp, wrapping_add, libm::sinf, …
    }
  }

  // An operator the evaluator refuses, written as its plain template: over i32
  // operands, what the template computes, or the refusal where rustc rejects it.
  std::optional<Value> i32_template(const Expr& e, const std::vector<std::optional<Value>>& operands) {
    std::vector<std::int64_t> x;
    for (const std::optional<Value>& v : operands) {
      if (!v->is_integer() && !v->is_q31()) return std::nullopt;  // f32 arithmetic, or no build at all
      x.push_back(v->as_integer());
    }
    std::optional<std::int64_t> result;
    switch (e.kind()) {
      case K::Add: result = x[0] + x[1]; break;
      case K::Sub: result = x[0] - x[1]; break;
      case K::Mul: result = x[0] * x[1]; break;
      case K::Neg: result = -x[0]; break;
      case K::Div:
      case K::Mod:  // x[1] is not 0 (value)
        result = e.kind() == K::Div ? x[0] / x[1] : x[0] % x[1];
        if (x[0] == INT32_MIN && x[1] == -1) result = std::int64_t{INT32_MAX} + 1;  // i32 overflows, % too
        break;
      default: return std::nullopt;  // min, max, clamp: methods
    }
    if (result && *result >= INT32_MIN && *result <= INT32_MAX)
      return Value::integer_value(static_cast<std::int32_t>(*result));
    std::vector<std::string> names;
    for (const std::optional<Value>& v : operands) names.push_back(v->text());
    refusal_ = RustRefusal{type_error_message(e.kind(), names), e.line(),
                           "rustc rejects the arithmetic of its constants, which overflows i32"};
    return std::nullopt;
  }

  std::vector<std::pair<std::string, std::optional<Value>>> scope_;
  std::optional<RustRefusal> refusal_;
};

}  // namespace

std::optional<RustRefusal> rust_constant_refusal(std::span<const Statement> statements) {
  return ConstantSearch().statements(statements);
}

}  // namespace qv
