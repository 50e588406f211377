#include "lang/type_check.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "lang/operators.h"
#include "lang/rust_types.h"

namespace qv {
namespace {

using K = ExprKind;

// The operators whose rule can refuse their operands' kinds.
bool refuses_kinds(ExprKind kind) {
  switch (kind) {
    case K::Add: case K::Sub: case K::Mul: case K::Div: case K::Mod: case K::Min: case K::Max: case K::Clamp:
    case K::Neg:
      return true;
    default: return false;
  }
}

// A value of the kind of `t`, standing for an operand whose value is not known.
Value value_of_kind(RustType t) {
  switch (t) {
    case RustType::Bool: return Value::bool_value(false);
    case RustType::Q31: return Value::q31_value(0);
    case RustType::Integer: return Value::integer_value(0);
    default: return Value::float_value(0.0f);
  }
}

class Checker {
 public:
  // The kind of a name a decision binds; none for other names.
  std::optional<RustType> decided(const std::string& name) const {
    const auto it = decisions_.find(name);
    return it == decisions_.end() ? std::nullopt : std::optional(it->second);
  }

  std::optional<std::string> statements(std::span<const Statement> list) {
    for (const Statement& s : list) {
      if (s.kind() == StatementKind::Comment) continue;
      if (std::optional<std::string> refused = expression(s.expr())) return refused;
      if (s.kind() == StatementKind::Decide) decisions_[s.text()] = types_of(s.expr()).of(s.expr());
      if (s.kind() != StatementKind::If) continue;
      if (std::optional<std::string> refused = statements(s.then_list())) return refused;
      if (std::optional<std::string> refused = statements(s.else_list())) return refused;
    }
    return std::nullopt;
  }

 private:
  RustTypes types_of(const Expr& e) const {
    return RustTypes(e, [this](const std::string& name) { return decided(name); });
  }
  std::optional<std::string> expression(const Expr& e) const { return first_refused(e, types_of(e)); }

  // The kinds `e` may take at run time: its kind, or those of the branches of an `if`
  // (or a `let` around one) whose branches differ; none where one is not known.
  static std::optional<std::vector<RustType>> kinds_of(const Expr& e, const RustTypes& types) {
    const RustType t = types.of(e);
    if (is_known(t)) return std::vector<RustType>{t};
    if (t != RustType::Mixed) return std::nullopt;
    if (e.kind() == K::Let) return kinds_of(e.arg(1), types);
    if (e.kind() != K::If) return std::nullopt;
    std::optional<std::vector<RustType>> kinds = kinds_of(e.arg(1), types);
    const std::optional<std::vector<RustType>> other = kinds_of(e.arg(2), types);
    if (!kinds || !other) return std::nullopt;
    for (RustType k : *other)
      if (std::find(kinds->begin(), kinds->end(), k) == kinds->end()) kinds->push_back(k);
    return kinds;
  }

  // An operator is refused when its rule refuses some combination of the kinds its
  // operands may take: the run stops there whenever it meets that combination.
  static std::optional<std::string> first_refused(const Expr& e, const RustTypes& types) {
    for (const Expr& operand : e.args())
      if (std::optional<std::string> refused = first_refused(operand, types)) return refused;
    if (!refuses_kinds(e.kind())) return std::nullopt;
    std::vector<std::vector<Value>> choices;
    std::vector<std::string> names;
    for (const Expr& operand : e.args()) {
      const std::optional<std::vector<RustType>> kinds = kinds_of(operand, types);
      if (!kinds) return std::nullopt;
      if (operand.kind() == K::Const) {
        choices.push_back({operand.value()});
        names.push_back(operand.value().text());
        continue;
      }
      std::vector<Value>& values = choices.emplace_back();
      std::string& name = names.emplace_back();
      for (RustType k : *kinds) {
        values.push_back(value_of_kind(k));
        name += (name.empty() ? "" : " or ") + std::string(kind_name(values.back().kind()));
      }
    }
    // Every combination, the first operand's choice varying slowest.
    std::vector<std::size_t> pick(choices.size(), 0);
    while (true) {
      std::vector<Value> operands;
      for (std::size_t i = 0; i < choices.size(); ++i) operands.push_back(choices[i][pick[i]]);
      if (std::optional<std::string> refused = refused_kinds(e.kind(), operands, names)) return refused;
      std::size_t i = choices.size();
      while (i > 0 && ++pick[i - 1] == choices[i - 1].size()) pick[--i] = 0;
      if (i == 0) return std::nullopt;
    }
  }

  std::unordered_map<std::string, RustType> decisions_;
};

}  // namespace

std::optional<std::string> strict_type_error(std::span<const Statement> statements) {
  return Checker().statements(statements);
}

}  // namespace qv
