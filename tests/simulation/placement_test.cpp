// Parameter folding and memory offsets.
#include <gtest/gtest.h>

#include "lang/debug_print.h"
#include "lang/lang_test_util.h"
#include "simulation/placement.h"

namespace qv {
namespace {

using K = ExprKind;
using S = StatementKind;
using test::bin;
using test::c;
using test::F;
using test::I;
using test::slot;

Expr param(const char* name) { return Expr::parameter(name); }

// The rows share one tree and differ in the map alone. Comparing the printed text checks the
// replaced leaf, the type of the constant put there, and that the rest of the tree is untouched.
TEST(FoldParameters, ReplacesParametersByTheirExactName) {
  const Expr gain_times_input = bin(K::Mul, param("gain"), slot(K::BlockInput, 0));
  const struct {
    const char* label;
    ParameterValues values;
    const char* folded;
  } rows[] = {
      {"found", {{"gain", F(2.5f)}}, "Mul(Const(Float(2.5)), BlockInput(0))"},
      {"case matters", {{"Gain", F(2.5f)}}, "Mul(Parameter(gain), BlockInput(0))"},
      {"empty map", {}, "Mul(Parameter(gain), BlockInput(0))"},
  };
  for (const auto& row : rows) {
    // fold_parameters rewrites its argument in place, so each row needs its own copy. Folding the
    // shared tree would leave a constant where the later rows expect Parameter(gain).
    Expr e = gain_times_input;
    fold_parameters(e, row.values);
    EXPECT_EQ(print_expr(e), row.folded) << row.label;
  }

  // In the value and in the body of a let; the let's own name plays no part.
  Expr let = Expr::let("k", param("k"), bin(K::Add, Expr::var("k"), param("k")));
  fold_parameters(let, {{"k", I(4)}});
  // The name k occurs here as the bound name, as a Var and as a Parameter. Just the Parameter
  // nodes become 4; replacing Var(k) as well would cut the body off from the let.
  EXPECT_EQ(print_expr(let), "Let(k, Const(Integer(4)), Add(Var(k), Const(Integer(4))))");
  Expr again = let;
  // The first fold left no Parameter(k) behind, so the new value 5 finds nothing to replace and
  // the 4 stays.
  fold_parameters(again, {{"k", I(5)}});
  EXPECT_EQ(again, let);  // idempotent once folded
}

TEST(FoldParameters, RecordsAndStatements) {
  // q is left out of the map on purpose, so that one parameter in the statements below has to
  // survive the fold.
  const ParameterValues values = {{"p", F(1.5f)}};
  UpdateExprs update;
  update.integer_memory.push_back(param("p"));
  update.decisions.push_back({"_if0", bin(K::Gt, slot(K::FloatMemory, 0), param("p"))});
  fold_parameters(update, values);
  EXPECT_EQ(print_record(update),
            "integer_memory[0]: Const(Float(1.5))\ndecide _if0: Gt(FloatMemory(0), Const(Float(1.5)))\n");

  EvaluationExprs evaluation;
  evaluation.q31_wrap_derivatives.push_back(param("p"));
  // The branch puts a parameter in its condition and in both arms, so the fold must descend into
  // nested statements. The comment text "p" equals a parameter name but is no expression, and must
  // print unchanged.
  evaluation.extra_statements.push_back(
      Statement::branch(param("p"), {Statement::assign(S::AssignWorkFloat, 0, param("p"))},
                        {Statement::comment("p"), Statement::assign(S::AssignDerivative, 1, param("q"))}));
  // This list holds output numbers, not expressions, so it must pass through the fold as it is.
  evaluation.conditional_outputs = {0};
  fold_parameters(evaluation, values);
  EXPECT_EQ(print_record(evaluation),
            "q31_wrap_derivatives[0]: Const(Float(1.5))\n"
            "conditional_outputs: {0}\n"
            "extra:\n"
            "  If(Const(Float(1.5))) {\n"
            "    AssignWorkFloat(0, Const(Float(1.5)))\n"
            "  } else {\n"
            "    Comment(\"p\")\n"
            "    AssignDerivative(1, Parameter(q))\n"
            "  }\n");

  PostStepExprs post;
  // A sparse entry pairs a slot number with an expression. The slot 3 is kept and the expression
  // is folded, but not evaluated: Lt(1.5, 0.0) stays a comparison and does not become a Bool
  // constant.
  post.sparse_logic_memory.emplace_back(3, bin(K::Lt, param("p"), c(F(0))));
  fold_parameters(post, values);
  EXPECT_EQ(print_record(post), "sparse_logic_memory[3]: Lt(Const(Float(1.5)), Const(Float(0.0)))\n");
}

// The bases all differ, so a reference shifted by another area's base ends up with a wrong number
// in the tests below. Keep them distinct when adding an area.
BlockLayout layout() {
  BlockLayout l;
  l.float_state_base = 3;
  l.float_memory_base = 11;
  l.logic_memory_base = 8;
  l.float_work_base = 7;
  l.logic_work_base = 12;
  l.q31_work_base = 5;
  l.integer_work_base = 13;
  l.q31_sat_state_base = 14;
  l.q31_wrap_state_base = 15;
  l.q31_memory_base = 4;
  l.integer_memory_base = 10;
  return l;
}

// The global slot is the base of the area plus the local index. LocalWorkFloat 2 becomes 7 + 2 = 9
// and changes its kind to WorkFloat, while FloatMemory 1 becomes 11 + 1 = 12 and keeps its kind.
TEST(OffsetState, MovesEveryLocalReferenceToItsGlobalSlot) {
  const struct {
    ExprKind kind;
    std::size_t index;
    const char* placed;
  } rows[] = {
      {K::StateFloat, 0, "StateFloat(3)"},           {K::FloatMemory, 1, "FloatMemory(12)"},
      {K::LogicMemory, 2, "LogicMemory(10)"},        {K::StateQ31Sat, 0, "StateQ31Sat(14)"},
      {K::StateQ31Wrap, 1, "StateQ31Wrap(16)"},      {K::LocalStateQ31Sat, 1, "StateQ31Sat(15)"},
      {K::LocalStateQ31Wrap, 0, "StateQ31Wrap(15)"}, {K::LocalWorkFloat, 2, "WorkFloat(9)"},
      {K::LocalWorkLogic, 0, "WorkLogic(12)"},       {K::LocalWorkQ31, 1, "WorkQ31(6)"},
      {K::LocalWorkInteger, 1, "WorkInteger(14)"},   {K::LocalQ31Memory, 2, "Q31Memory(6)"},
      {K::LocalIntegerMemory, 0, "IntegerMemory(10)"},
      // Global references stay.
      {K::WorkQ31, 1, "WorkQ31(1)"},                 {K::CommitQ31, 1, "CommitQ31(1)"},
      {K::Q31Memory, 2, "Q31Memory(2)"},             {K::IntegerMemory, 2, "IntegerMemory(2)"},
      {K::WorkFloat, 0, "WorkFloat(0)"},             {K::CommitInteger, 0, "CommitInteger(0)"},
      {K::BlockInput, 1, "BlockInput(1)"},
  };
  for (const auto& row : rows) {
    // The reference sits below a Neg, so the pass has to reach the children and not just the root.
    Expr e = test::un(K::Neg, slot(row.kind, row.index));
    offset_state(e, layout());
    EXPECT_EQ(print_expr(e), "Neg(" + std::string(row.placed) + ")") << expr_kind_name(row.kind);
  }
  // Placing is not idempotent: the shifted kinds keep their kind.
  Expr twice = slot(K::StateFloat, 0);
  offset_state(twice, layout());
  offset_state(twice, layout());
  // The index goes 0, 3, 6, as the base 3 is added on both calls. An expression must therefore be
  // placed exactly once.
  EXPECT_EQ(print_expr(twice), "StateFloat(6)");
}

TEST(OffsetState, StatementTargetsAndExpressionsApart) {
  const BlockLayout l = layout();
  // The tree mixes small local numbers in targets and in expressions, with a branch nested in the
  // else arm. Each pass below gets its own copy and must leave the other half alone.
  const Statement original = Statement::branch(
      slot(K::LogicMemory, 0),
      {Statement::assign(S::AssignCommitFloat, 0, slot(K::StateFloat, 1)),
       Statement::assign(S::AssignWorkFloat, 0, slot(K::LocalWorkFloat, 0))},
      {Statement::assign(S::AssignDerivativeQ31Wrap, 1, slot(K::LocalStateQ31Wrap, 1)),
       Statement::branch(c(test::B(true)), {Statement::assign(S::AssignIntegerMemory, 2, c(I(0)))}, {})});
  Statement targets = original;
  offset_state_targets(targets, l);
  // Targets move by the base of the area they write: commit and work floats 0 + 7, the wrapping
  // derivative 1 + 15, the nested integer memory 2 + 10. The conditions and right-hand sides still
  // show local numbers.
  EXPECT_EQ(print_statements({targets}),
            "If(LogicMemory(0)) {\n"
            "  AssignCommitFloat(7, StateFloat(1))\n"
            "  AssignWorkFloat(7, LocalWorkFloat(0))\n"
            "} else {\n"
            "  AssignDerivativeQ31Wrap(16, LocalStateQ31Wrap(1))\n"
            "  If(Const(Bool(true))) {\n"
            "    AssignIntegerMemory(12, Const(Integer(0)))\n"
            "  } else {\n"
            "  }\n"
            "}\n");
  Statement exprs = original;
  offset_state_exprs(exprs, l);
  // Now the reverse: LogicMemory goes to 0 + 8, StateFloat to 1 + 3 and LocalStateQ31Wrap to 1 +
  // 15, while the targets 0, 0, 1 and 2 stay.
  EXPECT_EQ(print_statements({exprs}),
            "If(LogicMemory(8)) {\n"
            "  AssignCommitFloat(0, StateFloat(4))\n"
            "  AssignWorkFloat(0, WorkFloat(7))\n"
            "} else {\n"
            "  AssignDerivativeQ31Wrap(1, StateQ31Wrap(16))\n"
            "  If(Const(Bool(true))) {\n"
            "    AssignIntegerMemory(2, Const(Integer(0)))\n"
            "  } else {\n"
            "  }\n"
            "}\n");

  // With target 0 the result is the base itself. A commit shares the base of its work area, and a
  // derivative that of its state.
  const std::pair<S, const char*> targets_by_kind[] = {
      {S::AssignWorkLogic, "12"},        {S::AssignCommitLogic, "12"},     {S::AssignWorkQ31, "5"},
      {S::AssignCommitQ31, "5"},         {S::AssignWorkInteger, "13"},     {S::AssignCommitInteger, "13"},
      {S::AssignStateFloat, "3"},        {S::AssignDerivative, "3"},       {S::AssignStateQ31Sat, "14"},
      {S::AssignDerivativeQ31Sat, "14"}, {S::AssignStateQ31Wrap, "15"},    {S::AssignFloatMemory, "11"},
      {S::AssignLogicMemory, "8"},       {S::AssignQ31Memory, "4"},        {S::AssignIntegerMemory, "10"},
  };
  for (const auto& [kind, placed] : targets_by_kind) {
    Statement s = Statement::assign(kind, 0, c(F(0)));
    offset_state_targets(s, l);
    EXPECT_EQ(std::to_string(s.target()), placed) << statement_kind_name(kind);
  }
}

TEST(OffsetState, Records) {
  const BlockLayout l = layout();
  PostStepExprs post;
  post.logic_memory.push_back(slot(K::LogicMemory, 2));
  // The same number 2 appears as slot and as index: the slot stays 2, the index becomes 2 + 8 =
  // 10.
  post.sparse_logic_memory.emplace_back(2, slot(K::LogicMemory, 2));
  post.decisions.push_back({"_if0", slot(K::LocalWorkLogic, 0)});
  offset_state(post, l);
  // The sparse slot number stays block-local; its expression is placed.
  EXPECT_EQ(print_record(post),
            "logic_memory[0]: LogicMemory(10)\ndecide _if0: WorkLogic(12)\nsparse_logic_memory[2]: LogicMemory(10)\n");

  EvaluationExprs evaluation;
  evaluation.outputs.push_back(slot(K::LocalWorkFloat, 1));
  evaluation.extra_statements.push_back(Statement::assign(S::AssignWorkFloat, 1, slot(K::StateFloat, 0)));
  offset_state(evaluation, l);
  // The extra statements' targets move when the phase compiler places them.
  EXPECT_EQ(print_record(evaluation), "outputs[0]: WorkFloat(8)\nextra:\n  AssignWorkFloat(1, StateFloat(3))\n");
}

TEST(OffsetState, DeepTrees) {
  Expr deep = slot(K::LocalIntegerMemory, 0);
  // Moving the tree into its new parent avoids copying it on every round, which would take
  // quadratic time. A walk using one call frame per level could exhaust the stack at this depth.
  for (int i = 0; i < 100000; ++i) deep = test::un(K::BitNot, std::move(deep));
  offset_state(deep, layout());
  // No parameter occurs in the tree, so this checks that the fold gets through the same depth and
  // changes nothing.
  fold_parameters(deep, {{"p", F(1)}});
  const Expr* e = &deep;
  while (e->kind() == K::BitNot) e = &e->arg(0);
  EXPECT_EQ(print_expr(*e), "IntegerMemory(10)");
}

}  // namespace
}  // namespace qv
