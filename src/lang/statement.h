// Statement and PhaseProgram: the compiled instructions of the block language,
// and the per-block records (EvaluationExprs, UpdateExprs, PostStepExprs) from
// which the phase compiler builds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "lang/expr.h"

namespace qv {

// The block of a statement that no block wrote (Statement::block counts the blocks of
// the simulation's list from 0).
inline constexpr std::uint32_t kNoBlock = 0xFFFF'FFFFu;

// Kinds 0 to 17 assign an expression to a slot, converting the value to the
// target area's element type: to float (work float stores a Float Value),
// truth (logic areas), to Q31, to integer; AssignCommitFloat stores the value
// unchanged, whatever its kind. Comment does nothing; If runs one of two lists.
//
// Decide (added after the language's twenty kinds) evaluates a condition once and
// binds its value to a name that later expressions read with Var. It carries the
// decision of a desugared if-block (see script.h): every assignment of the
// if-block reads the decision instead of re-evaluating its own copy of the
// condition. It appears only at the top level of a program; its binding lasts to
// the end of the phase run (in generated code: a `let` in the phase function).
enum class StatementKind : std::uint8_t {
  AssignWorkFloat,          // 0
  AssignWorkLogic,
  AssignStateFloat,
  AssignFloatMemory,
  AssignLogicMemory,
  AssignQ31Memory,          // 5
  AssignDerivative,
  AssignCommitFloat,
  AssignCommitLogic,
  AssignWorkQ31,
  AssignStateQ31Sat,        // 10
  AssignStateQ31Wrap,
  AssignDerivativeQ31Sat,
  AssignDerivativeQ31Wrap,
  AssignCommitQ31,
  AssignWorkInteger,        // 15
  AssignIntegerMemory,
  AssignCommitInteger,
  Comment,
  If,
  Decide,                   // 20
};

std::string_view statement_kind_name(StatementKind k);
bool is_assignment(StatementKind k);

class Statement {
 public:
  static Statement assign(StatementKind kind, std::size_t target, Expr value);
  static Statement comment(std::string text);
  static Statement branch(Expr condition, std::vector<Statement> then_list, std::vector<Statement> else_list);
  static Statement decide(std::string name, Expr condition);

  StatementKind kind() const { return kind_; }
  std::size_t target() const { return target_; }       // assignments: the slot written
  const Expr& expr() const { return expr_; }           // assignments: the value; If, Decide: the condition
  Expr& expr() { return expr_; }
  const std::string& text() const { return text_; }    // Comment: the line; Decide: the name
  const std::vector<Statement>& then_list() const { return then_; }
  std::vector<Statement>& then_list() { return then_; }
  const std::vector<Statement>& else_list() const { return else_; }
  std::vector<Statement>& else_list() { return else_; }
  void set_target(std::size_t t) { target_ = t; }

  // The block whose record the statement was built from (set by the phase compiler);
  // kNoBlock for statements no block wrote. Copies keep it; comparisons ignore it.
  std::uint32_t block() const { return block_; }

  // Structural equality, without the block.
  friend bool operator==(const Statement& a, const Statement& b);

 private:
  friend void mark_block(std::vector<Statement>& list, std::uint32_t block);

  StatementKind kind_ = StatementKind::Comment;
  std::uint32_t block_ = kNoBlock;
  std::size_t target_ = 0;
  Expr expr_;
  std::string text_;
  std::vector<Statement> then_;
  std::vector<Statement> else_;
};

// Gives every statement of the list, and of the lists inside its if-statements, `block`.
void mark_block(std::vector<Statement>& list, std::uint32_t block);

// The instruction list of one phase; its first statement is a Comment banner.
using PhaseProgram = std::vector<Statement>;

// Why and where a run of a phase program stopped: the failure's message, the block of
// the statement that failed and the line of the node that failed (0 for a node no
// block code wrote). Both runners of a program, the tree walker and CompiledProgram,
// give the same stop.
struct ProgramStop {
  std::string message;
  std::uint32_t block = kNoBlock;
  std::uint32_t line = 0;
};
using RunStatus = Result<Unit, ProgramStop>;

// The decision of a desugared if-block: its condition, evaluated once under `name`.
struct Decision {
  std::string name;
  Expr condition;
  friend bool operator==(const Decision&, const Decision&) = default;
};

// ---- Per-block records ------------------------------------------------------------
// A block describes each phase in its own terms: inputs as BlockInput, parameters
// possibly as Parameter, its slots in block-local numbering. Entry i of a list
// belongs to the block's slot (or output) i of that kind.

// Evaluate phase. An index in a conditional set is assigned by the extra statements
// (an if-block of block code), not from its list, whose entry is a placeholder.
struct EvaluationExprs {
  std::vector<Expr> outputs;
  std::vector<Expr> derivatives;
  std::vector<Expr> q31_sat_derivatives;
  std::vector<Expr> q31_wrap_derivatives;
  std::vector<Statement> extra_statements;
  std::set<std::size_t> conditional_outputs;
  std::set<std::size_t> conditional_derivatives;
  std::set<std::size_t> conditional_q31_sat_derivatives;
  std::set<std::size_t> conditional_q31_wrap_derivatives;
  friend bool operator==(const EvaluationExprs&, const EvaluationExprs&) = default;
};

// Initialization, pre_step and update_output phases: each entry is the new value of
// its slot. `decisions` are the if-block decisions that the entries read with Var;
// each is evaluated once, immediately before the first entry that reads it
// (place_decisions in script.h).
struct UpdateExprs {
  std::vector<Expr> float_states;
  std::vector<Expr> q31_sat_states;
  std::vector<Expr> q31_wrap_states;
  std::vector<Expr> float_memory;
  std::vector<Expr> logic_memory;
  std::vector<Expr> q31_memory;
  std::vector<Expr> integer_memory;
  std::vector<Expr> outputs;
  std::vector<Decision> decisions;
  friend bool operator==(const UpdateExprs&, const UpdateExprs&) = default;
};

// Post-step phase: the update lists, and sparse writes (block-local slot,
// expression); a sparse list that is not empty replaces the dense list of its kind.
struct PostStepExprs : UpdateExprs {
  std::vector<std::pair<std::size_t, Expr>> sparse_float_memory;
  std::vector<std::pair<std::size_t, Expr>> sparse_logic_memory;
  friend bool operator==(const PostStepExprs&, const PostStepExprs&) = default;
};

}  // namespace qv
