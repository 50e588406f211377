/*
 * Turns the text of a code section into ScriptStatements, rewrites if-blocks as conditional
 * assignments, and places the resulting decisions among a phase's statements. Parsing splits the
 * text at top-level semicolons and recurses into the braces of each if-block, keeping views into
 * the one section so that line numbers can be counted from pointers. Desugaring works from the
 * innermost if-block outwards, so an enclosing block sees only assignments and decisions in its
 * branches. Placement is a separate last step over Statements, and pulls in a decision when
 * something first reads it. Parse and rewrite failures stop at the first fault and travel up
 * unchanged.
 */
#include "lang/script.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/text.h"

namespace qv {

ScriptStatement ScriptStatement::assign(std::string target, Expr value) {
  ScriptStatement s;
  s.kind_ = Kind::Assign;
  s.name_ = std::move(target);
  s.expr_ = std::move(value);
  return s;
}

ScriptStatement ScriptStatement::if_block(Expr condition, std::vector<ScriptStatement> then_list,
                                          std::vector<ScriptStatement> else_list) {
  ScriptStatement s;
  s.kind_ = Kind::If;
  s.expr_ = std::move(condition);
  s.then_ = std::move(then_list);
  s.else_ = std::move(else_list);
  return s;
}

// The name shares name_ with an assignment's target, so a search for a target must check the kind
// first.
ScriptStatement ScriptStatement::decide(std::string name, Expr condition) {
  ScriptStatement s;
  s.kind_ = Kind::Decide;
  s.name_ = std::move(name);
  s.expr_ = std::move(condition);
  return s;
}

// ---- Parsing -----------------------------------------------------------------------

namespace {

using Statements = std::vector<ScriptStatement>;

// The pieces between the `;` at brace depth 0 (a stray `}` makes the depth negative
// and keeps every later `;` from splitting).
std::vector<std::string_view> split_statements(std::string_view code) {
  // For `a = 1; if c { b = 2; d = 3 }` this gives two pieces, since the inner `;` stands at depth
  // 1. Pieces are untrimmed views into `code` and may be empty.
  std::vector<std::string_view> pieces;
  long depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (code[i] == '{') ++depth;
    else if (code[i] == '}') --depth;
    else if (code[i] == ';' && depth == 0) {
      pieces.push_back(code.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last statement needs no `;` after it.
  if (start < code.size()) pieces.push_back(code.substr(start));
  return pieces;
}

// Whether the character at byte `at` is white space, `(` or `{`: what may follow the
// keyword `if`.
bool ends_keyword(std::string_view text, std::size_t at) {
  // A bare `if` at the end of the text is not a keyword here; it goes on to fail as a statement
  // without `=`.
  if (at >= text.size()) return false;
  if (text[at] == '(' || text[at] == '{') return true;
  const auto c = decode_utf8(text, at);
  return c && is_unicode_whitespace(*c);
}

// A name that merely begins with these letters, as in `iffy = 1`, stays an assignment.
bool is_if_block(std::string_view piece) { return piece.starts_with("if") && ends_keyword(piece, 2); }

// Recursive descent over one section: script and if_block call each other, passing the nesting
// depth, and each piece stays a view into the section because line_of compares pointers.
class ScriptParser {
 public:
  // `section` is the whole text of the section; the pieces parsed lie inside it.
  ScriptParser(const ScriptContext& context, std::string_view section) : context_(context), section_(section) {}

  // script := [ statement { ';' statement } ]
  Result<Statements, ScriptFailure> script(std::string_view code, std::size_t depth) {
    Statements out;
    for (std::string_view raw : split_statements(code)) {
      const std::string_view piece = trim(raw);
      // Doubled or trailing semicolons and blank sections leave empty pieces, which are allowed.
      if (piece.empty()) continue;
      if (is_if_block(piece)) {
        auto st = if_block(piece, depth);
        if (!st) return st.failure();
        out.push_back(std::move(*st));
      } else {
        auto st = assignment(piece);
        if (!st) return st.failure();
        out.push_back(std::move(*st));
      }
    }
    return out;
  }

 private:
  // The error funnels of the two statement forms. A message is one line wherever it is
  // shown, so the code it quotes is put on one line (one_line). The line named is the
  // one the fault stands on where the parser knows it, else where the statement begins.
  ScriptFailure script_error(std::string_view text, const std::string& message, std::uint32_t line = 0) const {
    return {"Parse error in script '" + one_line(text) + "': " + message, line != 0 ? line : line_of(text)};
  }
  ScriptFailure if_block_error(std::string_view piece, const std::string& message, std::uint32_t line = 0) const {
    return {"Parse error in if-block '" + one_line(piece) + "': " + message, line != 0 ? line : line_of(piece)};
  }

  // assignment := target '=' expression
  Result<ScriptStatement, ScriptFailure> assignment(std::string_view piece) {
    // The first `=` separates the two sides, so in `a = b == c` the target is `a` and the value is
    // `b == c`. The target is kept as text and is not checked here.
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return script_error(piece, "not an assignment `target = expression`");
    const std::string_view target = trim(piece.substr(0, eq));
    const std::string_view text = trim(piece.substr(eq + 1));
    const std::uint32_t line = line_of(text);
    auto value = parse_expression(text, context_, line);
    // Only the value is quoted here, not the whole statement. A failure line of 0 falls back to
    // the line on which the value begins.
    if (!value) return script_error(text, value.error(), value.failure().line);
    mark_line(*value, line);
    return ScriptStatement::assign(std::string(target), std::move(*value));
  }

  // if-block := 'if' condition '{' script '}' [ 'else' ( '{' script '}' | if-block ) ]
  Result<ScriptStatement, ScriptFailure> if_block(std::string_view piece, std::size_t depth) {
    // Checked before any recursion, so the depth of the call stack is bounded for deeply nested
    // input.
    if (depth >= kMaxNestingDepth)
      return if_block_error(piece, "if-blocks nested too deeply (more than " + std::to_string(kMaxNestingDepth) +
                                       " levels)");
    const std::string_view rest = trim_start(piece.substr(2));
    // The branch opens at the first `{` outside parentheses. In `if (if a { b } else { c }) > 0 {
    // x = 1 }` the braces of the inner expression stand at parenthesis depth 1 and are passed
    // over, so the condition runs up to the last `{`.
    std::size_t brace = std::string_view::npos;
    long parens = 0;
    for (std::size_t i = 0; i < rest.size() && brace == std::string_view::npos; ++i) {
      if (rest[i] == '(') ++parens;
      else if (rest[i] == ')') --parens;
      else if (rest[i] == '{' && parens == 0) brace = i;
    }
    const std::string quoted_piece = "'" + one_line(piece) + "'";
    if (brace == std::string_view::npos)
      return if_block_error(piece, "if-block missing opening `{` after condition in " + quoted_piece);
    const std::string_view condition_text = trim(rest.substr(0, brace));
    const auto then_split = split_braced_block(rest.substr(brace));
    if (!then_split)
      return if_block_error(piece, "if-block then-branch missing balanced `{...}` in " + quoted_piece);

    std::string_view else_text;  // the else-branch: a script, or an else-if chain
    bool has_else = false;
    std::string_view after = trim_start(then_split->second);
    if (after.starts_with("else")) {
      has_else = true;
      const std::string_view branch = trim_start(after.substr(4));
      if (branch.starts_with('{')) {
        const auto else_split = split_braced_block(branch);
        if (!else_split)
          return if_block_error(piece, "if-block else-branch missing balanced `{...}` in " + quoted_piece);
        else_text = else_split->first;
        after = trim(else_split->second);
      } else if (is_if_block(branch)) {
        else_text = branch;  // a single if-block piece: the rest of this piece
        // Nothing is left to check at this level: text after the chain is caught when the inner
        // if-block is parsed.
        after = {};
      } else {
        return if_block_error(piece, "expected `{` or `if` after `else` in " + quoted_piece);
      }
    }
    // Pieces split only at `;`, so `if a { x = 1 } y = 2` arrives as one piece and `y = 2` is left
    // over here.
    if (!after.empty())
      return if_block_error(piece, "unexpected text `" + one_line(after) + "` after the if-block (missing `;`?)");

    const std::uint32_t line = line_of(condition_text);
    auto condition = parse_expression(condition_text, context_, line);
    // The condition is parsed before either branch, so its error is the one reported when both are
    // faulty.
    if (!condition)
      return if_block_error(piece, "if-block condition parse error: " + condition.error(), condition.failure().line);
    mark_line(*condition, line);
    // A failure inside a branch is returned as it is, so the message quotes the inner statement
    // rather than this whole block.
    auto then_list = script(then_split->first, depth + 1);
    if (!then_list) return then_list.failure();
    Statements else_list;
    if (has_else) {
      // An else-if chain is parsed as a script of one statement, so each `else if` adds a level
      // and counts towards kMaxNestingDepth.
      auto parsed = script(else_text, depth + 1);
      if (!parsed) return parsed.failure();
      else_list = std::move(*parsed);
    }
    return ScriptStatement::if_block(std::move(*condition), std::move(*then_list), std::move(else_list));
  }

  // The line of the section on which `text`, a piece of it, begins.
  std::uint32_t line_of(std::string_view text) const {
    // `text` must be a view into the section, not a copy; a pointer outside it gives 0, the mark
    // for an unknown line. The end of the section is accepted, for an empty view there.
    if (text.data() < section_.data() || text.data() > section_.data() + section_.size()) return 0;
    const std::string_view before = section_.substr(0, static_cast<std::size_t>(text.data() - section_.data()));
    return static_cast<std::uint32_t>(1 + std::count(before.begin(), before.end(), '\n'));
  }

  const ScriptContext& context_;
  std::string_view section_;
};

}  // namespace

// The code is both the section and the script to parse, so reported lines are relative to its
// start.
Result<std::vector<ScriptStatement>, ScriptFailure> parse_script(std::string_view code, const ScriptContext& context) {
  return ScriptParser(context, code).script(code, 0);
}

// ---- Desugaring --------------------------------------------------------------------

namespace {

// Beyond the context's own output names, the fixed spellings `y`, `out`, `Out`, `y3` and `y+3`
// count as outputs. `yaw` does not, nor does `y+` without digits.
bool names_output(const std::string& target, const ScriptContext& context) {
  if (std::find(context.output_names.begin(), context.output_names.end(), target) != context.output_names.end())
    return true;
  if (target == "y" || target == "out" || target == "Out") return true;
  if (!target.starts_with('y')) return false;
  std::string_view digits = std::string_view(target).substr(1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Looks only at the list's own level, which suffices once nested if-blocks are desugared. The
// pointer refers into `list` and is null when the target is not assigned.
const Expr* last_assignment(const Statements& list, const std::string& target) {
  const Expr* found = nullptr;
  for (const ScriptStatement& s : list)
    if (s.kind() == ScriptStatement::Kind::Assign && s.target() == target) found = &s.expr();
  return found;
}

// Rewrites if-blocks depth first. One object serves a whole section, since the decision counter
// and the set of guarded names must be shared by all nesting levels.
class Desugarer {
 public:
  Desugarer(const ScriptContext& context, std::string_view section) : context_(context), section_(section) {}

  // Statements other than if-blocks pass through in place; an if-block is replaced at its position
  // by the statements it appends to `out`.
  Result<Statements, ScriptFailure> list(Statements in, std::size_t depth) {
    Statements out;
    for (ScriptStatement& s : in) {
      if (s.kind() != ScriptStatement::Kind::If) {
        out.push_back(std::move(s));
        continue;
      }
      if (auto st = if_block(std::move(s), out, depth); !st) return st.failure();
    }
    return out;
  }

 private:
  // Fails at the line of the if-block's condition, or as an if-block in its branches.
  Result<Unit, ScriptFailure> if_block(ScriptStatement s, Statements& out, std::size_t depth) {
    // Read before the condition is moved out below; the generated expressions and failures carry
    // this line.
    const std::uint32_t line = s.expr().line();
    if (depth >= kMaxNestingDepth)
      return ScriptFailure{"if-blocks nested too deeply (more than " + std::to_string(kMaxNestingDepth) + " levels)",
                           line};
    // Branches come first, so a nested block's targets count as this block's targets, and nested
    // blocks take the lower decision numbers.
    auto then_list = list(std::move(s.then_list()), depth + 1);
    if (!then_list) return then_list.failure();
    auto else_list = list(std::move(s.else_list()), depth + 1);
    if (!else_list) return else_list.failure();

    std::vector<std::string> targets;
    for (const Statements* branch : {&*then_list, &*else_list})
      for (const ScriptStatement& a : *branch)
        if (a.kind() == ScriptStatement::Kind::Assign &&
            std::find(targets.begin(), targets.end(), a.target()) == targets.end())
          targets.push_back(a.target());
    // Checked at every level, so a nested block that assigns an output fails there, with its own
    // condition's line.
    for (const std::string& target : targets)
      if (names_output(target, context_))
        return ScriptFailure{"if-block in `" + std::string(section_) + "` assigns output `" + target +
                                 "` — outputs have phase-specific defaults, so the untaken branch has no "
                                 "well-defined passthrough. Write the output as a ternary (`" +
                                 target + " = if cond { ... } else { ... };`) instead.",
                             line};

    // Decide once when more than one assignment reads the condition.
    Expr condition = std::move(s.expr());
    // With one target the condition is used inline. No nested decision is lost then: a nested
    // block makes one only for two or more targets, and these would be targets here too. With no
    // targets the block yields nothing.
    if (targets.size() >= 2) {
      std::string name = "_if" + std::to_string(next_decision_++);
      out.push_back(ScriptStatement::decide(name, std::move(condition)));
      condition = Expr::var(std::move(name));
      // The decisions of the if-blocks in the branches move up here, each guarded by
      // its parent's decision once (deeper ones are guarded by their own parents).
      const Expr no = Expr::constant(Value::bool_value(false));
      for (bool then_side : {true, false})
        for (ScriptStatement& d : then_side ? *then_list : *else_list) {
          if (d.kind() != ScriptStatement::Kind::Decide) continue;
          // With three levels, the innermost `_if0` is guarded by `_if1` in the middle block. The
          // outer block then guards only `_if1` by `_if2` and moves `_if0` up unchanged, as it
          // already depends on `_if2` through `_if1`. The output order is `_if2`, `_if1`, `_if0`,
          // parents first.
          if (!guarded_.insert(d.name()).second) {
            out.push_back(std::move(d));
            continue;
          }
          Expr guarded = then_side ? Expr::ternary(ExprKind::If, condition, std::move(d.expr()), no)
                                   : Expr::ternary(ExprKind::If, condition, no, std::move(d.expr()));
          guarded.set_line(line);
          out.push_back(ScriptStatement::decide(d.name(), std::move(guarded)));
        }
    }

    // Each target gets its own conditional with a copy of the condition. For `if c { a = 1 }` the
    // result is `a = If(c, 1, a)`.
    for (const std::string& target : targets) {
      auto then_value = branch_value(*then_list, target);
      if (!then_value) return ScriptFailure{then_value.error(), line};
      auto else_value = branch_value(*else_list, target);
      if (!else_value) return ScriptFailure{else_value.error(), line};
      Expr value = Expr::ternary(ExprKind::If, condition, std::move(*then_value), std::move(*else_value));
      value.set_line(line);
      out.push_back(ScriptStatement::assign(target, std::move(value)));
    }
    return Unit{};
  }

  // The last assignment of the target in the branch, else the target's own value.
  Result<Expr> branch_value(const Statements& branch, const std::string& target) const {
    if (const Expr* e = last_assignment(branch, target)) return *e;
    // The target is stored as text, so reading its present value means parsing that text as an
    // expression.
    auto own = parse_expression(target, context_);
    if (!own) return fail("if-block desugar: cannot re-parse target `" + one_line(target) + "`: " + own.error());
    return std::move(*own);
  }

  const ScriptContext& context_;
  std::string_view section_;
  // Starts at 0 for each Desugarer, so names such as `_if0` are unique within one section only.
  std::size_t next_decision_ = 0;
  std::set<std::string> guarded_;  // decisions already guarded by their parent's
};

// Collects names from the branches as well, so a decision read deep inside an If is placed before
// the outermost statement. Names may repeat; a Comment contributes none of its own.
void statement_variables(const Statement& s, std::vector<std::string>& out) {
  if (s.kind() != StatementKind::Comment)
    for (std::string& name : free_variables(s.expr())) out.push_back(std::move(name));
  for (const auto* list : {&s.then_list(), &s.else_list()})
    for (const Statement& inner : *list) statement_variables(inner, out);
}

// Inserts decisions on demand. It points into the caller's decisions, which must outlive it, and
// run empties its output, so an object serves one call.
class DecisionPlacer {
 public:
  explicit DecisionPlacer(const std::vector<Decision>& decisions) {
    // If two decisions share a name, emplace keeps the first.
    for (const Decision& d : decisions) pending_.emplace(d.name, &d);
  }

  std::vector<Statement> run(std::vector<Statement> statements) {
    for (Statement& s : statements) {
      std::vector<std::string> names;
      statement_variables(s, names);
      // The names are gathered before the statement is moved, and their decisions are appended
      // ahead of it.
      for (const std::string& n : names) place(n);
      out_.push_back(std::move(s));
    }
    return std::move(out_);
  }

 private:
  // Places a decision at most once, after what its condition reads. When a statement reads `_if0`
  // and that condition reads `_if1`, the output is `_if1`, `_if0`, then the statement. Names that
  // are not pending decisions are ignored.
  void place(const std::string& name) {
    auto it = pending_.find(name);
    if (it == pending_.end()) return;
    const Decision* d = it->second;
    pending_.erase(it);  // before recursing: a cycle of decisions cannot loop
    for (const std::string& n : free_variables(d->condition)) place(n);
    out_.push_back(Statement::decide(d->name, d->condition));
  }

  std::map<std::string, const Decision*, std::less<>> pending_;
  std::vector<Statement> out_;
};

}  // namespace

Result<std::vector<ScriptStatement>, ScriptFailure> desugar_if_blocks(std::vector<ScriptStatement> statements,
                                                                      const ScriptContext& context,
                                                                      std::string_view section) {
  return Desugarer(context, section).list(std::move(statements), 0);
}

std::vector<Statement> place_decisions(std::vector<Statement> statements, const std::vector<Decision>& decisions) {
  return DecisionPlacer(decisions).run(std::move(statements));
}

}  // namespace qv
