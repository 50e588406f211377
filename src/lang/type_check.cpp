#include "lang/type_check.h"

#include <map>
#include <string>
#include <vector>

#include "lang/operators.h"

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

// The names decided so far, with the kinds of their values.
using Decided = std::map<std::string, TypeSet, std::less<>>;

class StopSearch {
 public:
  explicit StopSearch(TypeSet commit_float) { context_.commit_float = commit_float; }

  std::optional<CertainStop> statements(std::span<const Statement> list) {
    for (const Statement& s : list) {
      if (s.kind() == StatementKind::Comment) continue;
      if (std::optional<CertainStop> stop = reached(s.expr())) return stop;
      if (s.kind() == StatementKind::Decide) decided_[s.text()] = types(s.expr());
      if (s.kind() == StatementKind::If) decide_in_branches(s);
    }
    return std::nullopt;
  }

 private:
  TypeSet types(const Expr& e) {
    const Decided& decided = decided_;
    context_.bound = [&decided](const std::string& name) -> std::optional<TypeSet> {
      const auto it = decided.find(name);
      return it == decided.end() ? std::nullopt : std::optional(it->second);
    };
    return types_of(e, scope_, context_);
  }

  // The decisions an if-statement's lists make: after it a name may hold what either
  // list left in it (each list starts from what the names held before; a name that
  // nothing decides reads Float 0.0).
  void decide_in_branches(const Statement& s) {
    const Decided before = decided_;
    const Decided after_then = walk_decisions(s.then_list());
    decided_ = before;
    const Decided after_else = walk_decisions(s.else_list());
    const auto held = [](const Decided& d, const std::string& name) {
      const auto it = d.find(name);
      return it != d.end() ? it->second : TypeSet(RustType::Float);
    };
    decided_.clear();
    for (const Decided* branch : {&after_then, &after_else})
      for (const auto& [name, kinds] : *branch) {
        TypeSet merged = held(after_then, name);
        merged.add(held(after_else, name));
        decided_[name] = merged;
      }
  }

  Decided walk_decisions(std::span<const Statement> list) {
    for (const Statement& s : list) {
      if (s.kind() == StatementKind::Decide) decided_[s.text()] = types(s.expr());
      if (s.kind() == StatementKind::If) decide_in_branches(s);
    }
    return decided_;
  }

  // The first refused operator that evaluating `e` always reaches, in the order the
  // evaluator reaches them: the operands of an operator before it.
  std::optional<CertainStop> reached(const Expr& e) {
    switch (expr_shape(e.kind())) {
      case ExprShape::Constant:
      case ExprShape::Slot:
      case ExprShape::Name: return std::nullopt;
      case ExprShape::Let: {
        if (std::optional<CertainStop> stop = reached(e.arg(0))) return stop;
        scope_.push_back({e.name(), types(e.arg(0))});
        std::optional<CertainStop> stop = reached(e.arg(1));
        scope_.pop_back();
        return stop;
      }
      default: break;
    }
    if (e.kind() == K::If) return reached(e.arg(0));  // one branch only: not on every path
    for (const Expr& operand : e.args())
      if (std::optional<CertainStop> stop = reached(operand)) return stop;
    if (!refuses_kinds(e.kind())) return std::nullopt;
    std::vector<RustType> kinds;
    std::vector<std::string> names;
    for (const Expr& operand : e.args()) {
      const std::optional<RustType> kind = types(operand).single();
      if (!kind || !is_known(*kind)) return std::nullopt;
      kinds.push_back(*kind);
      names.push_back(operand.kind() == K::Const ? operand.value().text() : std::string(type_name(*kind)));
    }
    if (rule_type(e.kind(), kinds)) return std::nullopt;
    return CertainStop{type_error_message(e.kind(), names), e.line()};
  }

  TypeContext context_;
  std::vector<ScopedName> scope_;
  Decided decided_;
};

}  // namespace

std::optional<CertainStop> certain_stop(std::span<const Statement> statements, TypeSet commit_float) {
  return StopSearch(commit_float).statements(statements);
}

bool stores_other_kinds_as_commit_floats(std::span<const Statement> statements) {
  for (const Statement& s : statements) {
    if (s.kind() == StatementKind::AssignCommitFloat) {
      // Names are taken to hold any kind: only what is a Float whatever they hold passes.
      std::vector<ScopedName> scope;
      const TypeContext any_names{[](const std::string&) {
        TypeSet all;
        for (RustType t : {RustType::Float, RustType::Bool, RustType::Q31, RustType::Integer}) all.add(t);
        return std::optional(all);
      }};
      if (types_of(s.expr(), scope, any_names) != TypeSet(RustType::Float)) return true;
    }
    if (stores_other_kinds_as_commit_floats(s.then_list()) || stores_other_kinds_as_commit_floats(s.else_list()))
      return true;
  }
  return false;
}

}  // namespace qv
