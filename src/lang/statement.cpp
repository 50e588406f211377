/*
 * Builds the statements of a block's code, compares them, names their kinds and marks them with
 * the block they belong to. Each factory fills only the fields its kind uses, and nested branches
 * are owned by value, so comparing and marking recurse through them.
 */
#include "lang/statement.h"

#include <array>

namespace qv {
namespace {

// Indexed by the numeric value of StatementKind, so the entries must keep the enumerators' order
// and a new kind needs its name at the same position.
constexpr std::array<std::string_view, 21> kStatementNames = {
    "AssignWorkFloat",     "AssignWorkLogic",        "AssignStateFloat",        "AssignFloatMemory",
    "AssignLogicMemory",   "AssignQ31Memory",        "AssignDerivative",        "AssignCommitFloat",
    "AssignCommitLogic",   "AssignWorkQ31",          "AssignStateQ31Sat",       "AssignStateQ31Wrap",
    "AssignDerivativeQ31Sat", "AssignDerivativeQ31Wrap", "AssignCommitQ31",     "AssignWorkInteger",
    "AssignIntegerMemory", "AssignCommitInteger",    "Comment",                 "If",
    "Decide",
};

}  // namespace

std::string_view statement_kind_name(StatementKind k) { return kStatementNames[static_cast<std::size_t>(k)]; }

// Relies on the assignment kinds coming first in the enumeration, with AssignCommitInteger the
// last of them.
bool is_assignment(StatementKind k) { return k <= StatementKind::AssignCommitInteger; }

// block_ does not take part, so equal statements from different blocks compare equal.
bool operator==(const Statement& a, const Statement& b) {
  return a.kind_ == b.kind_ && a.target_ == b.target_ && a.expr_ == b.expr_ && a.text_ == b.text_ &&
         a.then_ == b.then_ && a.else_ == b.else_;
}

// The factories do not set the block, so statements built later need marking too.
void mark_block(std::vector<Statement>& list, std::uint32_t block) {
  for (Statement& s : list) {
    s.block_ = block;
    mark_block(s.then_, block);
    mark_block(s.else_, block);
  }
}

Statement Statement::assign(StatementKind kind, std::size_t target, Expr value) {
  Statement s;
  s.kind_ = kind;
  s.target_ = target;
  s.expr_ = std::move(value);
  return s;
}

Statement Statement::comment(std::string text) {
  Statement s;
  s.kind_ = StatementKind::Comment;
  s.text_ = std::move(text);
  return s;
}

Statement Statement::branch(Expr condition, std::vector<Statement> then_list, std::vector<Statement> else_list) {
  Statement s;
  s.kind_ = StatementKind::If;
  s.expr_ = std::move(condition);
  s.then_ = std::move(then_list);
  s.else_ = std::move(else_list);
  return s;
}

// The name is kept in text_, the field that holds a comment's text.
Statement Statement::decide(std::string name, Expr condition) {
  Statement s;
  s.kind_ = StatementKind::Decide;
  s.text_ = std::move(name);
  s.expr_ = std::move(condition);
  return s;
}

}  // namespace qv
