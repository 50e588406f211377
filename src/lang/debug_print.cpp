#include "lang/debug_print.h"

#include "lang/operators.h"

namespace qv {
namespace {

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
    if (level > kMaxTreeDepth) {
      indent(out, level);
      out += "…\n";
      return;
    }
    line(s, out, level);
  }
}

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
    default: out += std::to_string(s.target()) + ", ";
  }
  expr_text(s.expr(), out, 0);
  out += ")\n";
}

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

}  // namespace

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
