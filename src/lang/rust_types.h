// The types of block-language expressions, one set of rules for the two questions
// asked of block code: what the evaluator does with it (the run's view) and what the
// generated Rust does with it (the renderer's view, in which Q31 and Integer are both
// i32). An expression's types are the set of types it may take at run time: an `if`
// whose branches differ may take either.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lang/expr.h"

namespace qv {

// Unknown: a name bound by the caller without a kind (its Rust type is the caller's).
enum class RustType : std::uint8_t { Float, Bool, Q31, Integer, Unknown };

inline bool is_known(RustType t) { return t != RustType::Unknown; }
// The type of a value of `kind`.
RustType type_of_kind(Value::Kind kind);
// A value of type `t` (0, false or 0.0), standing for an operand whose value is not known.
Value value_of_type(RustType t);
// The kind's name, as a type error names an operand ("Float", "Q31").
std::string_view type_name(RustType t);

class TypeSet {
 public:
  TypeSet() = default;
  explicit TypeSet(RustType t) { add(t); }
  void add(RustType t) { bits_ = static_cast<std::uint8_t>(bits_ | (1u << static_cast<unsigned>(t))); }
  void add(TypeSet other) { bits_ = static_cast<std::uint8_t>(bits_ | other.bits_); }
  bool empty() const { return bits_ == 0; }
  bool several() const { return (bits_ & (bits_ - 1)) != 0; }
  // The set without Unknown.
  TypeSet known() const {
    TypeSet out = *this;
    out.bits_ = static_cast<std::uint8_t>(out.bits_ & ~(1u << static_cast<unsigned>(RustType::Unknown)));
    return out;
  }
  // The one type of a set of one.
  std::optional<RustType> single() const;
  std::vector<RustType> types() const;
  friend bool operator==(TypeSet, TypeSet) = default;

 private:
  std::uint8_t bits_ = 0;
};

// Whose rules type an operator: the evaluator's, under which an operator it refuses
// gives no value (the run stops there); or the generated Rust's, under which such an
// operator is written as its plain template and has the type rustc gives it, or none
// when rustc cannot type it.
enum class Typing : std::uint8_t { Evaluator, Rust };

// The evaluator's rule: the type `kind` gives operands of these types; Unknown where
// an operand's type is unknown and the rule needs it; none where the rule refuses
// them (a strict type error). Every kind but the leaves, If and Let.
std::optional<RustType> rule_type(ExprKind kind, std::span<const RustType> operands);
// The Rust view of an operator the evaluator refuses: the type of its plain template
// ("({}) * ({})", "({}).min({})", "-({})") over operands of these types, none when
// rustc rejects it (an f32 with an i32, arithmetic on bool).
std::optional<RustType> template_type(ExprKind kind, std::span<const RustType> operands);
// rule_type, or under Typing::Rust template_type where the rule refuses.
std::optional<RustType> operator_type(ExprKind kind, std::span<const RustType> operands, Typing typing);

// A name bound by an enclosing `let`, with the types of its value.
struct ScopedName {
  std::string name;
  TypeSet types;
};

// The types of a name that no `let` binds: none to fall back on t and dt, which are
// Floats, and on unbound names, which read Float 0.0.
using BoundTypes = std::function<std::optional<TypeSet>(const std::string&)>;

struct TypeContext {
  BoundTypes bound;
  Typing typing = Typing::Evaluator;
  // What a commit-float slot holds: a Float, unless some statement stores another kind
  // there unchanged.
  TypeSet commit_float = TypeSet(RustType::Float);
};

// The types `e` may take: leaves by their kind (a slot by its area, a Var by the
// innermost `let` of `scope`, else the context's bound types), an `if` either
// branch's, a `let` its body's, an operator every type operator_type gives for some
// combination of its operands' types. `scope` is left as it was.
TypeSet types_of(const Expr& e, std::vector<ScopedName>& scope, const TypeContext& context);
// The types of a leaf (a constant, a slot, a name) under `scope` and `context`.
TypeSet leaf_types(const Expr& e, const std::vector<ScopedName>& scope, const TypeContext& context);

}  // namespace qv
