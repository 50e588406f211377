/*
 * Checks the script front end of the `qv` language in stages. Short scripts go through
 * parse_script against a fixed naming context and are compared as printed text, and failing
 * scripts by their message or their line. desugar_if_blocks then turns if-blocks into conditional
 * assignments plus named decisions. The execution test carries such a script further, through
 * lower and place_decisions, and runs it both with execute_program and as a CompiledProgram,
 * expecting the same memory from both. The tests share just the read-only context of block(), so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <map>

#include "lang/debug_print.h"
#include "lang/script.h"
#include "lang/lang_test_util.h"

namespace qv {
namespace {

using namespace qv::test;
using K = ExprKind;
using S = StatementKind;

// The order of the names matters: a name's place in input_names is the index the expected texts
// use, so `a` prints as BlockInput(0) and `c` as BlockInput(2). Inserting an input before the
// others would change the expected text of nearly every table. Memory slots need no entry here:
// `x1` is recognised by its form and prints as FloatMemory(0), one less than its number.
const ScriptContext& block() {
  // Built by the lambda on the first call and kept for the whole process, so the returned
  // reference stays valid in every test.
  static const ScriptContext cx = [] {
    ScriptContext c;
    c.input_names = {"a", "b", "c", "d"};
    c.output_names = {"y"};
    c.output_types = {SignalType::Float};
    c.parameter_names = {"gain"};
    return c;
  }();
  return cx;
}

// Folds success and failure into one string, so that a table can hold printed statements and error
// texts side by side and compare either with a plain equality.
std::string parsed_script(std::string_view code) {
  auto s = parse_script(code, block());
  return s ? print_script(*s) : "error: " + s.error();
}

// Runs both stages, parse and rewrite. The section name is passed on because the rewrite quotes it
// in its refusals, as in "if-block in `update_output` assigns output `y`".
std::string desugared(std::string_view code, std::string_view section = "update_output") {
  auto s = parse_script(code, block());
  // A prefix of its own tells a failed parse from a refused rewrite, so a case that expects the
  // rewrite's error cannot pass on a parse error.
  if (!s) return "parse error: " + s.error();
  auto d = desugar_if_blocks(std::move(*s), block(), section);
  return d ? print_script(*d) : "error: " + d.error();
}

// One row of a table test: the script, the whole text expected for it, and a label that is printed
// when the two differ.
struct ScriptCase {
  const char* label;
  const char* code;
  // A std::string rather than a pointer, since some error texts are put together at run time from
  // a literal and a shared ending.
  std::string want;
};

// Parsing keeps a target as written and does not look it up, which is why `iffy = 1` passes
// although no such name exists; names inside an expression are looked up. Numbers keep their form:
// `1` prints as Integer(1) and `2.5` as Float(2.5). A missing else-branch prints as an empty one,
// and an else-if becomes a single if-block inside the else-branch.
TEST(Script, SplitsAndParsesStatements) {
  const ScriptCase cases[] = {
      {"empty pieces are skipped", "x1 = x1 + 1; ; y = x1",
       "Assign(x1, Add(FloatMemory(0), Const(Integer(1))))\n"
       "Assign(y, FloatMemory(0))\n"},
      {"white space around pieces and parts", " \n y =\t2.5 ;\u00a0",
       "Assign(y, Const(Float(2.5)))\n"},
      {"a ; inside braces does not split", "if c { x1 = 1; x2 = 2 } else { x1 = 0 }",
       "If(BlockInput(2)) {\n"
       "  Assign(x1, Const(Integer(1)))\n"
       "  Assign(x2, Const(Integer(2)))\n"
       "} else {\n"
       "  Assign(x1, Const(Integer(0)))\n"
       "}\n"},
      {"iffy is a target, not an if-block", "iffy = 1", "Assign(iffy, Const(Integer(1)))\n"},
      {"if( starts an if-block", "if(c){x1=1}",
       "If(BlockInput(2)) {\n  Assign(x1, Const(Integer(1)))\n} else {\n}\n"},
      {"a brace inside parentheses is not the opening brace", "if (a > 0) && (b > 0) { x1 = 1 }",
       "If(And(Gt(BlockInput(0), Const(Integer(0))), Gt(BlockInput(1), Const(Integer(0))))) {\n"
       "  Assign(x1, Const(Integer(1)))\n} else {\n}\n"},
      {"else-if chains nest in the else branch", "if a { x1 = 1 } else if b { x1 = 2 } else { x1 = 3 }",
       "If(BlockInput(0)) {\n"
       "  Assign(x1, Const(Integer(1)))\n"
       "} else {\n"
       "  If(BlockInput(1)) {\n"
       "    Assign(x1, Const(Integer(2)))\n"
       "  } else {\n"
       "    Assign(x1, Const(Integer(3)))\n"
       "  }\n"
       "}\n"},
      {"elseif without a space", "if a { x1 = 1 } elseif b { x1 = 2 }",
       "If(BlockInput(0)) {\n  Assign(x1, Const(Integer(1)))\n} else {\n"
       "  If(BlockInput(1)) {\n    Assign(x1, Const(Integer(2)))\n  } else {\n  }\n}\n"},
      {"statements after an if-block", "if a { x1 = 1 }; x2 = 2",
       "If(BlockInput(0)) {\n  Assign(x1, Const(Integer(1)))\n} else {\n}\nAssign(x2, Const(Integer(2)))\n"},
      {"an expression may be a conditional", "y = if a { 1.0 } else { 2.0 };",
       "Assign(y, If(BlockInput(0), Const(Float(1.0)), Const(Float(2.0))))\n"},
  };
  // EXPECT rather than ASSERT, so one wrong case does not hide the results of those after it.
  for (const ScriptCase& c : cases) EXPECT_EQ(parsed_script(c.code), c.want) << c.label;
}

// The quoted fragment shows how far parsing had got. A statement without `=` is quoted whole, but
// once a target is split off, only the text right of the first `=` is: `a = b = c` reports 'b =
// c'. Errors in the shape of an if-block quote that block, and in an else-if chain just the inner
// one. Line breaks and the indentation after them come out as one space.
TEST(Script, ErrorTexts) {
  // Begins with the backtick that closes the quoted name, so a case appends it directly after the
  // name, as in "`zz" + unknown.
  const std::string unknown = "` — not an input, output, state, memory slot, parameter, let-binding, or t/dt";
  const ScriptCase cases[] = {
      {"a statement without =", "y = 1; x1",
       "error: Parse error in script 'x1': not an assignment `target = expression`"},
      {"input left after the expression", "a = b = c",
       "error: Parse error in script 'b = c': Unexpected token after expression: `=`"},
      {"incomplete expression", "x1 = 1 +", "error: Parse error in script '1 +': Unexpected end of the expression"},
      {"an expression over lines, quoted on one", "y = a\n  x2;",
       "error: Parse error in script 'a x2': Unexpected token after expression: `x2`"},
      {"unknown name", "x1 = zz", "error: Parse error in script 'zz': Unknown identifier `zz" + unknown},
      {"a stray } keeps later ; from splitting", "x1 = 1 }; x2 = 2",
       "error: Parse error in script '1 }; x2 = 2': Unexpected character `;`"},
      {"no opening brace", "if c x1 = 1",
       "error: Parse error in if-block 'if c x1 = 1': if-block missing opening `{` after condition in 'if c x1 = 1'"},
      {"unclosed then-branch", "if c { x1 = 1",
       "error: Parse error in if-block 'if c { x1 = 1': if-block then-branch missing balanced `{...}` in "
       "'if c { x1 = 1'"},
      {"unclosed else-branch", "if c { x1 = 1 } else { x1 = 2",
       "error: Parse error in if-block 'if c { x1 = 1 } else { x1 = 2': if-block else-branch missing balanced "
       "`{...}` in 'if c { x1 = 1 } else { x1 = 2'"},
      {"condition does not parse", "if c + { x1 = 1 }",
       "error: Parse error in if-block 'if c + { x1 = 1 }': if-block condition parse error: Unexpected end of the "
       "expression"},
      {"an if-block over lines, quoted on one", "if c {\n  x1 = 1\n} x2 = 2",
       "error: Parse error in if-block 'if c { x1 = 1 } x2 = 2': unexpected text `x2 = 2` after the if-block "
       "(missing `;`?)"},
      {"elsewhere begins with else", "if a { x1 = 1 } elsewhere { }",
       "error: Parse error in if-block 'if a { x1 = 1 } elsewhere { }': expected `{` or `if` after `else` in "
       "'if a { x1 = 1 } elsewhere { }'"},
      {"else iffy is not else if", "if a { x1 = 1 } else iffy { x1 = 2 }",
       "error: Parse error in if-block 'if a { x1 = 1 } else iffy { x1 = 2 }': expected `{` or `if` after `else` "
       "in 'if a { x1 = 1 } else iffy { x1 = 2 }'"},
      {"text after the then-branch", "if a { x1 = 1 } x2 = 2",
       "error: Parse error in if-block 'if a { x1 = 1 } x2 = 2': unexpected text `x2 = 2` after the if-block "
       "(missing `;`?)"},
      {"text after the else-branch", "if a { x1 = 1 } else { x1 = 2 } x3 = 1",
       "error: Parse error in if-block 'if a { x1 = 1 } else { x1 = 2 } x3 = 1': unexpected text `x3 = 1` after "
       "the if-block (missing `;`?)"},
      {"text after an else-if chain", "if a { x1 = 1 } else if b { x1 = 2 } x3 = 1",
       "error: Parse error in if-block 'if b { x1 = 2 } x3 = 1': unexpected text `x3 = 1` after the if-block "
       "(missing `;`?)"},
      {"an error inside a branch", "if a { x1 = zz }",
       "error: Parse error in script 'zz': Unknown identifier `zz" + unknown},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(parsed_script(c.code), c.want) << c.label;
}

// A failure names the line of the section on which the token at fault stands where the
// parser names one, else the line on which the statement at fault begins: the
// assignment, the if-block, or the if-block inside a branch.
TEST(Script, FailuresNameTheLineTheirStatementBeginsOn) {
  // Both kinds of failure share one table, because both report their line through failure().
  const struct {
    const char* label;
    const char* code;
    bool rewrite;  // the failure is the rewrite's (desugar_if_blocks), not the parse's
    std::uint32_t line;
  } cases[] = {
      {"an assignment", "x1 = 1;\n\nx2 = 1 +;", false, 3},
      {"an assignment over two lines", "x1 = 1;\nx2 = 1 +\n  * 2;", false, 3},
      {"a name on the second line of its statement", "x1 = 1;\ny = a\n  x2;", false, 3},
      {"a condition over two lines", "x1 = 1;\nif c &&\n  zz { x1 = 2 }", false, 3},
      {"a statement without =", "x1 = 1;\n\n  x2\n  + 1;", false, 3},
      {"an if-block", "x1 = 1;\nif c x1 = 1", false, 2},
      {"an assignment inside a branch", "x1 = 1;\nif c {\n  x1 = zz;\n}", false, 3},
      {"an if-block that assigns the output", "x1 = 1;\nif c {\n  y = 1.0;\n}", true, 2},
      {"an inner if-block that assigns the output", "if c {\n  x1 = 1;\n  if d { y = 1.0; }\n}", true, 3},
  };
  for (const auto& c : cases) {
    // Names the case in the output of each check below, including the ASSERTs, which end the whole
    // test and leave the later cases unrun.
    SCOPED_TRACE(c.label);
    auto parsed = parse_script(c.code, block());
    // A parse failure leaves no script to rewrite, so these cases stop here.
    if (!c.rewrite) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.failure().line, c.line) << parsed.error();
      continue;
    }
    // The rewrite cases must parse first; otherwise there would be no statements to move into the
    // rewrite, and the line checked would be the parser's.
    ASSERT_TRUE(parsed) << parsed.error();
    auto rewritten = desugar_if_blocks(std::move(*parsed), block(), "update_output");
    ASSERT_FALSE(rewritten);
    EXPECT_EQ(rewritten.failure().line, c.line) << rewritten.error();
  }
}

// A target that one branch leaves alone needs its old value there, so its name is parsed again as
// an expression: `x1` gives FloatMemory(0). That is why `zz` fails when one branch assigns it but
// passes when both do. An output has no such old value and is refused. A condition used by one
// assignment stays inline; with two or more it becomes a Decide. Inner blocks are numbered before
// their parent, so the outer decision is `_if1` and is still listed first.
TEST(Script, IfBlocksBecomeConditionalAssignments) {
  // Reads inside a branch refer to the stored value, not to an earlier write of the same branch:
  // in the first case, with x1 at 2 and c true, the result is 2 + 5 = 7, not 1 + 5 = 6.
  const ScriptCase cases[] = {
      {"the last write of a branch wins and reads the old value", "if c { x1 = 1; x1 = x1 + 5 }",
       "Assign(x1, If(BlockInput(2), Add(FloatMemory(0), Const(Integer(5))), FloatMemory(0)))\n"},
      {"two targets share one decision", "if x1 > 0 { x1 = 0; x2 = 1 }",
       "Decide(_if0, Gt(FloatMemory(0), Const(Integer(0))))\n"
       "Assign(x1, If(Var(_if0), Const(Integer(0)), FloatMemory(0)))\n"
       "Assign(x2, If(Var(_if0), Const(Integer(1)), FloatMemory(1)))\n"},
      {"else-if chain", "if a { x1 = 1 } else if b { x1 = 2 } else { x1 = 3 }",
       "Assign(x1, If(BlockInput(0), Const(Integer(1)), If(BlockInput(1), Const(Integer(2)), Const(Integer(3)))))\n"},
      {"then targets first, then those only the else-branch assigns", "if a { x2 = 1 } else { x1 = 2; x2 = 3 }",
       "Decide(_if0, BlockInput(0))\n"
       "Assign(x2, If(Var(_if0), Const(Integer(1)), Const(Integer(3))))\n"
       "Assign(x1, If(Var(_if0), FloatMemory(0), Const(Integer(2))))\n"},
      {"a nested decision is taken only under its parent's",
       "if a { x1 = 1; if x1 > 0 { x2 = 1; x3 = 1 } } else { x3 = 0 }",
       "Decide(_if1, BlockInput(0))\n"
       "Decide(_if0, If(Var(_if1), Gt(FloatMemory(0), Const(Integer(0))), Const(Bool(false))))\n"
       "Assign(x1, If(Var(_if1), Const(Integer(1)), FloatMemory(0)))\n"
       "Assign(x2, If(Var(_if1), If(Var(_if0), Const(Integer(1)), FloatMemory(1)), FloatMemory(1)))\n"
       "Assign(x3, If(Var(_if1), If(Var(_if0), Const(Integer(1)), FloatMemory(2)), Const(Integer(0))))\n"},
      {"in an else-branch the parent's decision is negated", "if a { } else { if b { x1 = 1; x2 = 2 } }",
       "Decide(_if1, BlockInput(0))\n"
       "Decide(_if0, If(Var(_if1), Const(Bool(false)), BlockInput(1)))\n"
       "Assign(x1, If(Var(_if1), FloatMemory(0), If(Var(_if0), Const(Integer(1)), FloatMemory(0))))\n"
       "Assign(x2, If(Var(_if1), FloatMemory(1), If(Var(_if0), Const(Integer(2)), FloatMemory(1))))\n"},
      {"assignments pass through in order", "y = 1; if c { x1 = 1 }; x2 = x1",
       "Assign(y, Const(Integer(1)))\n"
       "Assign(x1, If(BlockInput(2), Const(Integer(1)), FloatMemory(0)))\n"
       "Assign(x2, FloatMemory(0))\n"},
      {"a target both branches assign is not re-parsed", "if c { zz = 1 } else { zz = 2 }",
       "Assign(zz, If(BlockInput(2), Const(Integer(1)), Const(Integer(2))))\n"},
      {"an empty if-block yields nothing", "if c { }", ""},
      {"an output target is refused", "if c { y = 1 }",
       "error: if-block in `update_output` assigns output `y` — outputs have phase-specific defaults, so the "
       "untaken branch has no well-defined passthrough. Write the output as a ternary (`y = if cond { ... } else "
       "{ ... };`) instead."},
      {"so is any output form", "if c { x1 = 1 } else { y2 = 1 }",
       "error: if-block in `update_output` assigns output `y2` — outputs have phase-specific defaults, so the "
       "untaken branch has no well-defined passthrough. Write the output as a ternary (`y2 = if cond { ... } else "
       "{ ... };`) instead."},
      {"a target that does not parse", "if c { zz = 1 }",
       "error: if-block desugar: cannot re-parse target `zz`: Unknown identifier `zz` — not an input, output, "
       "state, memory slot, parameter, let-binding, or t/dt"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(desugared(c.code), c.want) << c.label;
  // The section name comes from the caller. The first 42 characters end just after "assigns out",
  // which is enough to show `post_step` in the message without repeating its long explanation.
  EXPECT_EQ(desugared("if c { out = 1 }", "post_step").substr(0, 42), "error: if-block in `post_step` assigns out");
}

// Lowers a desugared script whose targets are float memories (x1, x2, …) the way the
// phase compiler does: one entry per slot in slot order, the last write winning,
// decisions placed before their first reader.
std::vector<Statement> lower(const std::vector<ScriptStatement>& script) {
  // Keyed by slot index, so a later assignment to a slot replaces the earlier one and iteration
  // runs in ascending slot order, whatever the order in the script.
  std::map<std::size_t, Expr> entries;
  // Kept in script order, in which a parent's decision comes before the nested one that reads it.
  std::vector<Decision> decisions;
  // Each target must be a name that parse_slot_name accepts with the prefix `x`, because its
  // result is used as the map key directly.
  for (const ScriptStatement& s : script) {
    if (s.kind() == ScriptStatement::Kind::Decide) decisions.push_back({s.name(), s.expr()});
    else entries[*parse_slot_name(s.target(), "x")] = s.expr();
  }
  std::vector<Statement> statements;
  for (auto& [slot_index, e] : entries) statements.push_back(Statement::assign(S::AssignFloatMemory, slot_index, e));
  // Placement comes last, since the first reader of a decision is known only once the assignments
  // are in slot order.
  return place_decisions(std::move(statements), decisions);
}

// An if-block decides its condition once, from the values before its first write.
TEST(Script, AnIfBlockDecidesOnce) {
  // Slot order makes these cases matter. With x1 = 5, the first script writes x1 = 0 before x2 is
  // computed; testing `x1 > 0.0` again at that point would leave x2 at 0 instead of 1. In the
  // third case x1 is written first although the script assigns it second, so the decision on x2
  // has to stand before x1.
  const struct {
    const char* label;
    const char* code;
    // The contents of x1, x2 and x3, in that order, before and after one run. In the else-branch
    // case x2 becomes 2 because x1 has already been set to 1 when x2 is computed.
    std::vector<float> before, after;
  } cases[] = {
      {"x2 is set when x1 was positive", "if x1 > 0.0 { x1 = 0.0; x2 = 1.0 }", {5, 0, 0}, {0, 1, 0}},
      {"nothing changes when it was not", "if x1 > 0.0 { x1 = 0.0; x2 = 1.0 }", {-1, 0, 0}, {-1, 0, 0}},
      {"a later slot in the condition", "if x2 > 0.0 { x2 = 0.0; x1 = 1.0 }", {0, 5, 0}, {1, 0, 0}},
      {"an earlier statement's write is seen", "x1 = 5.0; if x1 > 0.0 { x2 = 1.0; x3 = 1.0 }", {-1, 0, 0},
       {5, 1, 1}},
      {"a nested if-block sees its parent's earlier writes",
       "if x1 > 0.0 { x1 = 0.0; if x1 > 0.0 { x2 = 1.0; x3 = 1.0 } }", {5, 0, 0}, {0, 0, 0}},
      {"the else-branch", "if x1 > 0.0 { x3 = 7.0 } else { x1 = 1.0; x2 = x1 + 1.0 }", {-1, 0, 0}, {1, 2, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto script = parse_script(c.code, block());
    ASSERT_TRUE(script.ok()) << script.error();
    auto flat = desugar_if_blocks(std::move(*script), block(), "update_output");
    ASSERT_TRUE(flat.ok()) << flat.error();
    const std::vector<Statement> program = lower(*flat);

    MemoryAreas walked = memory(3);
    walked.memory_float = c.before;
    // Copied before the first run writes to `walked`, so both runs start from the same values.
    MemoryAreas fast = walked;
    DerivativeAreas d = derivatives(0), d2 = d;
    // The first of two ways to run the same statements; the second is the compiled form below.
    // Each is compared with the expected values rather than with the other, so a mistake common to
    // both still shows.
    ASSERT_TRUE(execute_program(program, walked, d, std::nullopt, 0, 0).ok());
    EXPECT_EQ(walked.memory_float, c.after);
    // Compiled for the sizes of the very areas it then runs on.
    auto compiled_program = CompiledProgram::compile(program, area_sizes(fast, d2));
    ASSERT_TRUE(compiled_program.ok());
    ASSERT_TRUE(compiled_program->run(fast, d2, 0, 0).ok());
    EXPECT_EQ(fast.memory_float, c.after);
  }
}

// Slots 0 and 1 read no decision, so nothing is placed before them. Slot 2 reads `_if0`, which
// itself reads `_if1`, so both go before slot 2 with `_if1` first, although the first assignment
// to name `_if1` is slot 3. Each decision is placed once, and slot 3 reuses it.
TEST(Script, PlaceDecisionsBeforeTheirFirstReader) {
  const auto assign = [](std::size_t slot_index, Expr e) {
    return Statement::assign(S::AssignFloatMemory, slot_index, std::move(e));
  };
  // Listed in dependency order: `_if0` reads `_if1`, so `_if1` stands before it.
  const std::vector<Decision> decisions = {
      {"_if1", slot(K::BlockInput, 0)},
      {"_if0", tri(K::If, Expr::var("_if1"), slot(K::FloatMemory, 0), c(B(false)))},
      {"_if2", c(B(true))},  // read by nothing: left out
  };
  const std::vector<Statement> placed = place_decisions(
      {
          assign(0, c(F(1.0f))),
          assign(1, Expr::let("_if2", c(B(false)), Expr::var("_if2"))),  // a let-bound name, not the decision
          assign(2, tri(K::If, Expr::var("_if0"), c(F(1.0f)), c(F(2.0f)))),
          assign(3, Expr::var("_if1")),
      },
      decisions);
  EXPECT_EQ(print_statements(placed),
            "AssignFloatMemory(0, Const(Float(1.0)))\n"
            "AssignFloatMemory(1, Let(_if2, Const(Bool(false)), Var(_if2)))\n"
            "Decide(_if1, BlockInput(0))\n"
            "Decide(_if0, If(Var(_if1), FloatMemory(0), Const(Bool(false))))\n"
            "AssignFloatMemory(2, If(Var(_if0), Const(Float(1.0)), Const(Float(2.0))))\n"
            "AssignFloatMemory(3, Var(_if1))\n");
}

// ShiftLeft's code "out = a << n" shifts by its parameter n.
TEST(Script, ShiftBlocksShiftByTheirParameter) {
  // A context of its own, because block() has neither a parameter `n` nor an output `out`.
  ScriptContext shift;
  shift.input_names = {"a"};
  shift.output_names = {"out"};
  shift.output_types = {SignalType::Integer};
  shift.parameter_names = {"n"};
  // The values follow from a = 10 and n = 3: 10 << 3 is 80, and 10 >> 3 is 1, the remainder being
  // dropped.
  for (const auto& [code, want] : {std::pair{"out = a << n", "Integer(80)"}, {"out = a >> n", "Integer(1)"}}) {
    auto script = parse_script(code, shift);
    ASSERT_TRUE(script.ok()) << script.error();
    ASSERT_EQ(script->size(), 1u);
    // What folding and input substitution will do: n = 3, a = 10.
    Expr e = (*script)[0].expr();
    // Checked before the argument is overwritten: after the substitution below, the result would
    // be the same whatever `n` had been parsed as.
    ASSERT_EQ(e.arg(1).kind(), K::Parameter);
    e.arg(0) = c(I(10));
    e.arg(1) = c(I(3));
    // Both operands are constants by now, so the contents of the memory passed in do not affect
    // the result.
    EXPECT_EQ(walk(e, memory(1)), want) << code;
  }
}

// The 300 opening and closing braces balance, so depth is the one thing wrong with this script.
// 300 lies well past the bound of 256; the exact edge is not tested here.
TEST(Script, IfBlockNestingIsBounded) {
  std::string code;
  for (int i = 0; i < 300; ++i) code += "if a { ";
  code += "x1 = 1";
  for (int i = 0; i < 300; ++i) code += " }";
  const std::string result = parsed_script(code);
  // Looks for the message anywhere in the result, so the text around it does not matter; a failure
  // prints just the first 200 characters, as a printed script of this depth would be very long.
  EXPECT_NE(result.find("if-blocks nested too deeply (more than 256 levels)"), std::string::npos)
      << result.substr(0, 200);
}

}  // namespace
}  // namespace qv
