// The types of block-language expressions as the generated Rust source sees them:
// what the evaluator's rules give each node, for the renderer to write the
// conversions that Rust does not make implicitly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lang/expr.h"

namespace qv {

// Unknown: a name bound by the caller (its Rust type is the caller's). Mixed: an `if`
// (or a `let` around one) whose branches have different types.
enum class RustType : std::uint8_t { Float, Bool, Q31, Integer, Unknown, Mixed };

inline bool is_known(RustType t) { return t != RustType::Unknown && t != RustType::Mixed; }
// The type of a value of `kind`.
RustType type_of_kind(Value::Kind kind);

// The type of every node of one tree, by node address. A Var is of the type of the
// value its enclosing `let` binds; t and dt are Floats; any other name is of the type
// `bound_type(name)` gives: none when the caller does not bind the name (a Float: it
// renders as 0.0f32), Unknown when the caller binds it without saying its type.
class RustTypes {
 public:
  template <class BoundType>
  RustTypes(const Expr& root, BoundType&& bound_type) {
    infer(root, [&](const std::string& name) -> std::optional<RustType> { return bound_type(name); });
  }

  RustType of(const Expr& e) const { return types_.at(&e); }

 private:
  struct Bound {
    std::string name;
    RustType type;
  };
  template <class BoundType>
  RustType infer(const Expr& e, const BoundType& bound_type);
  RustType combine(const Expr& e, const std::vector<RustType>& children) const;
  RustType name_type(const Expr& e, std::optional<RustType> bound) const;

  std::unordered_map<const Expr*, RustType> types_;
  std::vector<Bound> scope_;
};

template <class BoundType>
RustType RustTypes::infer(const Expr& e, const BoundType& bound_type) {
  RustType t;
  if (e.kind() == ExprKind::Let) {
    const RustType value = infer(e.arg(0), bound_type);
    scope_.push_back({e.name(), value});
    t = infer(e.arg(1), bound_type);
    scope_.pop_back();
  } else if (expr_shape(e.kind()) == ExprShape::Name) {
    t = name_type(e, e.kind() == ExprKind::Var ? bound_type(e.name()) : std::nullopt);
  } else {
    std::vector<RustType> children;
    children.reserve(e.args().size());
    for (const Expr& c : e.args()) children.push_back(infer(c, bound_type));
    t = combine(e, children);
  }
  types_[&e] = t;
  return t;
}

}  // namespace qv
