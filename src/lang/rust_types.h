// The types of block-language expressions as the generated Rust source sees them:
// what the evaluator's rules give each node, for the renderer to write the
// conversions that Rust does not make implicitly.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "lang/expr.h"

namespace qv {

// Unknown: a name bound by the caller (its Rust type is the caller's). Mixed: an `if`
// (or a `let` around one) whose branches have different types.
enum class RustType : std::uint8_t { Float, Bool, Q31, Integer, Unknown, Mixed };

inline bool is_known(RustType t) { return t != RustType::Unknown && t != RustType::Mixed; }

// The type of every node of one tree, by node address. A Var is of the type of the
// value its enclosing `let` binds; t and dt are Floats; any other name is Unknown
// when `is_bound(name)` says the caller binds it, and a Float otherwise (it renders
// as 0.0f32).
class RustTypes {
 public:
  template <class IsBound>
  RustTypes(const Expr& root, IsBound&& is_bound) {
    infer(root, [&](const std::string& name) { return static_cast<bool>(is_bound(name)); });
  }

  RustType of(const Expr& e) const { return types_.at(&e); }

 private:
  struct Bound {
    std::string name;
    RustType type;
  };
  template <class IsBound>
  RustType infer(const Expr& e, const IsBound& is_bound);
  RustType combine(const Expr& e, const std::vector<RustType>& children) const;
  RustType name_type(const Expr& e, bool bound_by_caller) const;

  std::unordered_map<const Expr*, RustType> types_;
  std::vector<Bound> scope_;
};

template <class IsBound>
RustType RustTypes::infer(const Expr& e, const IsBound& is_bound) {
  RustType t;
  if (e.kind() == ExprKind::Let) {
    const RustType value = infer(e.arg(0), is_bound);
    scope_.push_back({e.name(), value});
    t = infer(e.arg(1), is_bound);
    scope_.pop_back();
  } else if (expr_shape(e.kind()) == ExprShape::Name) {
    t = name_type(e, e.kind() == ExprKind::Var && is_bound(e.name()));
  } else {
    std::vector<RustType> children;
    children.reserve(e.args().size());
    for (const Expr& c : e.args()) children.push_back(infer(c, is_bound));
    t = combine(e, children);
  }
  types_[&e] = t;
  return t;
}

}  // namespace qv
