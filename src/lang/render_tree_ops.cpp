// The tree operations that the code generators apply before rendering.
#include <algorithm>
#include <set>

#include "base/text.h"
#include "lang/expr_walk.h"
#include "lang/rust_render.h"
#include "lang/rust_types.h"

namespace qv {
namespace {

using K = ExprKind;

// float() and int-to-float over an operand of known type rewritten into the form
// that says the type: IntToFloat of an integer, ToFloat of a Q31, the operand itself
// for a float, if/else for a Bool. Values stay the same; the renderer no longer needs
// the operand's type, which binding a slot to a name would hide. An operand that reads
// a name of unknown type is left as it stands: what the rules give it (Integer where
// an input turns out to be one) is not known. Children first. Returns whether `e`
// reads a name of unknown type.
bool pin_float_conversions(Expr& e, std::vector<ScopedName>& scope, const TypeContext& context) {
  if (e.kind() == K::Let) {
    const bool unknown_value = pin_float_conversions(e.arg(0), scope, context);
    scope.push_back({e.name(), unknown_value ? TypeSet(RustType::Unknown) : types_of(e.arg(0), scope, context)});
    const bool unknown_body = pin_float_conversions(e.arg(1), scope, context);
    scope.pop_back();
    return unknown_value || unknown_body;
  }
  if (expr_shape(e.kind()) == ExprShape::Name) {
    const TypeSet types = leaf_types(e, scope, context);
    return types.known() != types;
  }
  bool unknown = false;
  for (Expr& c : e.args()) unknown = pin_float_conversions(c, scope, context) || unknown;
  if (unknown || (e.kind() != K::ToFloat && e.kind() != K::IntToFloat)) return unknown;
  switch (types_of(e.arg(0), scope, context).single().value_or(RustType::Unknown)) {
    case RustType::Integer: e = Expr::unary(K::IntToFloat, std::move(e.arg(0))); break;
    case RustType::Q31: e = Expr::unary(K::ToFloat, std::move(e.arg(0))); break;
    case RustType::Float: {
      Expr operand = std::move(e.arg(0));
      e = std::move(operand);
      break;
    }
    case RustType::Bool:
      e = Expr::ternary(K::If, std::move(e.arg(0)), Expr::constant(Value::float_value(1.0f)),
                        Expr::constant(Value::float_value(0.0f)));
      break;
    default: break;
  }
  return false;
}

}  // namespace

bool uses_trig(const Expr& e) {
  bool found = false;
  visit_nodes(e, [&](const Expr& node) { found = found || node.kind() == K::Sin || node.kind() == K::Cos; });
  return found;
}

void fold_parameters_qualified(Expr& e, const ParameterValues& values, std::string_view type_name,
                               const std::set<std::string, std::less<>>& tunable_names) {
  rewrite_nodes(e, [&](Expr& node) {
    if (node.kind() != K::Parameter) return true;
    const std::string upper = to_upper(node.name());
    if (!tunable_names.empty() && tunable_names.contains(upper))
      node = Expr::var(std::string(type_name) + "::" + upper);
    else if (auto it = values.find(node.name()); it != values.end())
      node = Expr::constant(it->second);
    return false;
  });
}

void fold_parameters_qualified_lists(UpdateExprs& r, const ParameterValues& values, std::string_view type_name,
                                     const std::set<std::string, std::less<>>& tunable_names) {
  for (auto* list : {&r.float_states, &r.q31_sat_states, &r.q31_wrap_states, &r.float_memory, &r.logic_memory,
                     &r.q31_memory, &r.integer_memory, &r.outputs})
    for (Expr& e : *list) fold_parameters_qualified(e, values, type_name, tunable_names);
  for (Decision& d : r.decisions) fold_parameters_qualified(d.condition, values, type_name, tunable_names);
}

void collect_parameter_names(const Expr& e, std::vector<std::string>& names) {
  visit_nodes(e, [&](const Expr& node) {
    if (node.kind() == K::Parameter && std::find(names.begin(), names.end(), node.name()) == names.end())
      names.push_back(node.name());
  });
}

void bind_field_names(Expr& e, std::span<const std::string> state_field_names,
                      std::span<const std::string> float_memory_field_names,
                      std::span<const std::string> logic_memory_field_names,
                      std::span<const std::string> q31_memory_field_names,
                      std::span<const std::string> integer_memory_field_names) {
  {
    const TypeContext unknown_names{[](const std::string& name) -> std::optional<TypeSet> {
                                      if (name == "t" || name == "dt") return std::nullopt;
                                      return TypeSet(RustType::Unknown);
                                    },
                                    Typing::Rust};
    std::vector<ScopedName> scope;
    pin_float_conversions(e, scope, unknown_names);
  }
  // A `let` of a field's name would be read in place of the field.
  std::set<std::string, std::less<>> fields;
  for (const auto list : {state_field_names, float_memory_field_names, logic_memory_field_names,
                          q31_memory_field_names, integer_memory_field_names})
    fields.insert(list.begin(), list.end());
  rename_lets(e, fields);
  rewrite_nodes(e, [&](Expr& node) {
    std::span<const std::string> names;
    switch (node.kind()) {
      case K::StateFloat: names = state_field_names; break;
      case K::FloatMemory: names = float_memory_field_names; break;
      case K::LogicMemory: names = logic_memory_field_names; break;
      case K::LocalQ31Memory: names = q31_memory_field_names; break;
      case K::LocalIntegerMemory: names = integer_memory_field_names; break;
      case K::Parameter: node = Expr::var("Self::" + to_upper(node.name())); return false;
      default: return true;
    }
    if (node.index() < names.size()) node = Expr::var(names[node.index()]);
    return false;
  });
}

}  // namespace qv
