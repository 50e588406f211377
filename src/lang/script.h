// Block-code scripts: a code section into assignments and if-blocks, and the
// rewriting of if-blocks into conditional assignments.
//
// A section is a list of statements separated by `;` (a `;` inside braces does not
// separate), each an assignment `target = expression` or an if-block
//   if condition { statements } [else { statements } | else if …]
// whose branches are scripts themselves.
//
// Outside the evaluate section if-blocks become plain assignments, one per target:
// `target = If(condition, then-value, else-value)`, where a value is the last
// assignment of the target in its branch, or the target itself (it keeps its value).
// An if-block decides its condition once: when it assigns two or more targets, the
// rewrite puts a Decide `_ifN = condition` before its assignments and every
// assignment reads Var(_ifN). So `if x1 > 0 { x1 = 0; x2 = 1 }` sets x2 when x1 was
// positive, although x1's assignment runs first. The decision is evaluated right
// before the first assignment that reads it (place_decisions), i.e. from the values
// the if-block's own first write would see. A nested if-block's decision reads its
// parent's: `If(Var(parent), condition, false)` in a then-branch (false and
// condition swapped in an else-branch), so an untaken branch never evaluates it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "lang/expr.h"
#include "lang/parser.h"
#include "lang/statement.h"

namespace qv {

class ScriptStatement {
 public:
  enum class Kind : std::uint8_t { Assign, If, Decide };

  static ScriptStatement assign(std::string target, Expr value);
  static ScriptStatement if_block(Expr condition, std::vector<ScriptStatement> then_list,
                                  std::vector<ScriptStatement> else_list);
  static ScriptStatement decide(std::string name, Expr condition);

  Kind kind() const { return kind_; }
  const std::string& target() const { return name_; }  // Assign: the target text
  const std::string& name() const { return name_; }    // Decide: the decision's name
  const Expr& expr() const { return expr_; }           // Assign: the value; If, Decide: the condition
  Expr& expr() { return expr_; }
  const std::vector<ScriptStatement>& then_list() const { return then_; }
  std::vector<ScriptStatement>& then_list() { return then_; }
  const std::vector<ScriptStatement>& else_list() const { return else_; }
  std::vector<ScriptStatement>& else_list() { return else_; }

  friend bool operator==(const ScriptStatement&, const ScriptStatement&) = default;

 private:
  Kind kind_ = Kind::Assign;
  std::string name_;
  Expr expr_;
  std::vector<ScriptStatement> then_;
  std::vector<ScriptStatement> else_;
};

// Why a code section does not parse or rewrite: the message, and the line of the
// section on which the statement it concerns begins; 0 when no line is known.
struct ScriptFailure {
  std::string message;
  std::uint32_t line = 0;
};

// Splits and parses a code section. Fails with
//   "Parse error in script '{expression or statement}': {message}" or
//   "Parse error in if-block '{piece}': {message}"
// on the first statement that does not parse: an expression that does not parse
// (or leaves input unread), a statement without `=`, an if-block without `{` or
// with unbalanced braces, an `else` followed by neither `{` nor `if`, text after
// an if-block's last branch, or if-blocks nested deeper than kMaxNestingDepth.
Result<std::vector<ScriptStatement>, ScriptFailure> parse_script(std::string_view code, const ScriptContext& context);

// Replaces every if-block by a Decide (two or more targets) and one conditional
// assignment per target, in the order: targets of the then-branch by first
// assignment, then those only the else-branch assigns. Fails when an if-block
// assigns an output (outputs have phase-specific defaults) or when a target that a
// branch leaves alone does not parse as an expression. `section` names the code
// section in the message.
Result<std::vector<ScriptStatement>, ScriptFailure> desugar_if_blocks(std::vector<ScriptStatement> statements,
                                                                      const ScriptContext& context,
                                                                      std::string_view section);

// Puts each decision (as a Decide statement) immediately before the first statement
// that reads its name, after the decisions that its own condition reads; decisions
// that nothing reads are left out. `statements` are one block's entries of a phase
// in the order they run.
std::vector<Statement> place_decisions(std::vector<Statement> statements, const std::vector<Decision>& decisions);

}  // namespace qv
