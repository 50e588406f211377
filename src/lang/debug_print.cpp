/*
 * Renders expressions, statements, scripts and records as text by appending to one string that the
 * recursive helpers pass along by reference. A list goes through block_text, which calls a line
 * printer for each entry; that printer writes nested branches through block_text again, one level
 * deeper. Expression text comes from expr_text, whose depth count restarts at zero for each
 * statement or entry, so block nesting and expression nesting are limited separately.
 */
#include "lang/debug_print.h"

#include "lang/operators.h"

namespace qv {
namespace {

// Recurses once per argument. The root has depth 0, so a node at depth kMaxTreeDepth is still
// printed, and each of its arguments becomes a bare ellipsis without kind name or parentheses.
void expr_text(const Expr& e, std::string& out, std::size_t depth) {
  if (depth > kMaxTreeDepth) {
    out += "…";
    return;
  }
  out += expr_kind_name(e.kind());
  out += '(';
  switch (expr_shape(e.kind())) {
    case ExprShape::Constant: out += e.value().text(); break;
    case ExprShape::Slot: out += std::to_string(e.index()); break;
    case ExprShape::Name: out += e.name(); break;
    // Falling through prints the bound value and then the body after the name; a break here would
    // drop both.
    case ExprShape::Let: out += e.name() + ", "; [[fallthrough]];
    default:
      for (std::size_t i = 0; i < e.args().size(); ++i) {
        if (i > 0) out += ", ";
        expr_text(e.arg(i), out, depth + 1);
      }
  }
  out += ')';
}

void indent(std::string& out, std::size_t level) { out.append(2 * level, ' '); }

template <class S, class Line>
void block_text(const std::vector<S>& list, std::string& out, std::size_t level, Line line) {
  for (const S& s : list) {
    // Tested inside the loop so that an empty list prints nothing at any level, while a list
    // beyond the limit shrinks to one ellipsis line however many entries it has.
    if (level > kMaxTreeDepth) {
      indent(out, level);
      out += "…\n";
      return;
    }
    line(s, out, level);
  }
}

// Decide and the assignments leave their parenthesis open for the shared tail, which adds the
// expression and ends the line. Comment prints no expression and If must end its line before its
// branches, so both return early.
void statement_text(const Statement& s, std::string& out, std::size_t level) {
  indent(out, level);
  out += statement_kind_name(s.kind());
  out += '(';
  switch (s.kind()) {
    case StatementKind::Comment: out += debug_quoted(s.text()) + ")\n"; return;
    case StatementKind::Decide: out += s.text() + ", "; break;
    case StatementKind::If:
      expr_text(s.expr(), out, 0);
      out += ") {\n";
      block_text(s.then_list(), out, level + 1, statement_text);
      indent(out, level);
      out += "} else {\n";
      block_text(s.else_list(), out, level + 1, statement_text);
      indent(out, level);
      out += "}\n";
      return;
    // Kinds not named above are printed as assignments with a slot number first, so a new kind
    // without a target needs its own case.
    default: out += std::to_string(s.target()) + ", ";
  }
  expr_text(s.expr(), out, 0);
  out += ")\n";
}

// Follows the same pattern as statement_text, but an assignment target is a name here, not a slot
// number.
void script_text(const ScriptStatement& s, std::string& out, std::size_t level) {
  indent(out, level);
  switch (s.kind()) {
    case ScriptStatement::Kind::Assign: out += "Assign(" + s.target() + ", "; break;
    case ScriptStatement::Kind::Decide: out += "Decide(" + s.name() + ", "; break;
    case ScriptStatement::Kind::If:
      out += "If(";
      expr_text(s.expr(), out, 0);
      out += ") {\n";
      block_text(s.then_list(), out, level + 1, script_text);
      indent(out, level);
      out += "} else {\n";
      block_text(s.else_list(), out, level + 1, script_text);
      indent(out, level);
      out += "}\n";
      return;
  }
  expr_text(s.expr(), out, 0);
  out += ")\n";
}

// An empty list adds nothing, so a record shows just the lists that have entries.
void list_text(std::string_view name, const std::vector<Expr>& list, std::string& out) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    out += std::string(name) + "[" + std::to_string(i) + "]: ";
    expr_text(list[i], out, 0);
    out += '\n';
  }
}

void update_text(const UpdateExprs& r, std::string& out) {
  list_text("float_states", r.float_states, out);
  list_text("q31_sat_states", r.q31_sat_states, out);
  list_text("q31_wrap_states", r.q31_wrap_states, out);
  list_text("float_memory", r.float_memory, out);
  list_text("logic_memory", r.logic_memory, out);
  list_text("q31_memory", r.q31_memory, out);
  list_text("integer_memory", r.integer_memory, out);
  list_text("outputs", r.outputs, out);
  for (const Decision& d : r.decisions) {
    out += "decide " + d.name + ": ";
    expr_text(d.condition, out, 0);
    out += '\n';
  }
}

void set_text(std::string_view name, const std::set<std::size_t>& set, std::string& out) {
  if (set.empty()) return;
  out += std::string(name) + ": {";
  bool first = true;
  // std::set iterates in ascending order, so inserting 2 and then 0 still prints {0, 2}.
  for (std::size_t i : set) {
    out += (first ? "" : ", ") + std::to_string(i);
    first = false;
  }
  out += "}\n";
}

}  // namespace

std::string print_record(const UpdateExprs& r) {
  std::string out;
  update_text(r, out);
  return out;
}

std::string print_record(const EvaluationExprs& r) {
  std::string out;
  list_text("outputs", r.outputs, out);
  list_text("derivatives", r.derivatives, out);
  list_text("q31_sat_derivatives", r.q31_sat_derivatives, out);
  list_text("q31_wrap_derivatives", r.q31_wrap_derivatives, out);
  set_text("conditional_outputs", r.conditional_outputs, out);
  set_text("conditional_derivatives", r.conditional_derivatives, out);
  set_text("conditional_q31_sat_derivatives", r.conditional_q31_sat_derivatives, out);
  set_text("conditional_q31_wrap_derivatives", r.conditional_q31_wrap_derivatives, out);
  if (!r.extra_statements.empty()) {
    out += "extra:\n";
    // Level 1 puts the statements two spaces under the heading.
    block_text(r.extra_statements, out, 1, statement_text);
  }
  return out;
}

std::string print_record(const PostStepExprs& r) {
  std::string out;
  update_text(r, out);
  // Going through pointers lets one loop body serve both containers; comparing the address then
  // picks the label.
  for (const auto* sparse : {&r.sparse_float_memory, &r.sparse_logic_memory})
    for (const auto& [slot, e] : *sparse) {
      out += std::string(sparse == &r.sparse_float_memory ? "sparse_float_memory[" : "sparse_logic_memory[") +
             std::to_string(slot) + "]: ";
      expr_text(e, out, 0);
      out += '\n';
    }
  return out;
}

std::string print_expr(const Expr& e) {
  std::string out;
  expr_text(e, out, 0);
  return out;
}

std::string print_statements(const std::vector<Statement>& statements) {
  std::string out;
  block_text(statements, out, 0, statement_text);
  return out;
}

std::string print_script(const std::vector<ScriptStatement>& statements) {
  std::string out;
  block_text(statements, out, 0, script_text);
  return out;
}

}  // namespace qv
