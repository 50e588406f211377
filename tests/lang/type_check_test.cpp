// What Simulate refuses before a run, against the evaluator: a program it refuses stops
// on every run, and one the evaluator runs to the end is never refused. The forms the
// editor may never produce (decisions of odd names, inside branches; commit slots
// written with other kinds) are typed as the evaluator treats them.
#include <gtest/gtest.h>

#include "lang/evaluator.h"
#include "lang/lang_test_util.h"
#include "lang/type_check.h"

namespace qv::test {
namespace {

using K = ExprKind;
using S = StatementKind;

Statement work(std::size_t slot, Expr e) { return Statement::assign(S::AssignWorkFloat, slot, std::move(e)); }
Expr var(const char* name) { return Expr::var(name); }

// Each row goes through certain_stop and then through a real run, and both verdicts are held to
// the same flag. Where the failing product sits decides the row: a condition or a let's value is
// evaluated on the way to the result, while a branch behind a constant false is not. In the row
// with two branches the run takes the else side, so d is never set to a Bool, and the check must
// not carry that kind past the branch.
TEST(CertainStop, RefusesOnlyWhatStopsEveryRun) {
  // An Integer times a Float stops the evaluator. The rows share this one expression, so they
  // differ in its place and not in its kind of failure.
  const Expr int_times_float = bin(K::Mul, c(I(2)), c(F(1.0f)));
  const struct {
    const char* label;
    std::vector<Statement> program;
    // Expected of both sides: true means refused and the run fails, false means accepted and the
    // run reaches its end.
    bool refused;
  } cases[] = {
      {"an operator on every path", {work(0, int_times_float)}, true},
      {"in a branch no run takes", {work(0, tri(K::If, c(B(false)), int_times_float, c(F(1.0f))))}, false},
      {"in an if-statement", {Statement::branch(c(B(false)), {work(0, int_times_float)}, {})}, false},
      {"in a condition", {work(0, tri(K::If, bin(K::Gt, int_times_float, c(F(0.0f))), c(F(1.0f)), c(F(2.0f))))}, true},
      {"in a let's value", {work(0, Expr::let("u", int_times_float, c(F(1.0f))))}, true},
      {"a let of two kinds", {work(0, Expr::let("u", tri(K::If, var("t"), c(B(true)), c(F(1.0f))),
                                                bin(K::Add, var("u"), c(F(1.5f)))))},
       false},
      {"a decision that rebinds t to an integer",
       {Statement::decide("t", c(I(3))), work(0, bin(K::Add, var("t"), c(B(true))))}, false},
      {"a decision that rebinds t to a Bool",
       {Statement::decide("t", c(B(true))), work(0, bin(K::Mul, var("t"), c(F(2.0f))))}, true},
      {"a decision of one branch is not the other's",
       {Statement::branch(c(B(false)), {Statement::decide("d", c(B(true)))},
                          {work(0, bin(K::Add, var("d"), c(F(1.0f))))}),
        work(1, bin(K::Add, var("d"), c(F(1.0f))))},
       false},
      {"a commit slot that holds an integer",
       {Statement::assign(S::AssignCommitFloat, 0, c(I(5))), work(0, bin(K::Add, slot(K::CommitFloat, 0), c(B(true))))},
       false},
  };
  for (const auto& row : cases) {
    // The kinds a commit slot may yield when read. A program that stores other kinds there, as the
    // last row stores Integer 5, makes any of the four possible; otherwise a read is known to be a
    // Float. Passing Float alone for that row would type its sum from the wrong operand.
    const TypeSet commit_float = stores_other_kinds_as_commit_floats(row.program)
                                     ? [] {
                                         TypeSet all;
                                         for (RustType t : {RustType::Float, RustType::Bool, RustType::Q31,
                                                            RustType::Integer})
                                           all.add(t);
                                         return all;
                                       }()
                                     : TypeSet(RustType::Float);
    const std::optional<CertainStop> stop = certain_stop(row.program, commit_float);
    EXPECT_EQ(stop.has_value(), row.refused) << row.label << (stop ? ": " + stop->message : "");
    // Fresh memory for each row, so no value stored by one program reaches the next. The rows
    // write work slots 0 and 1.
    MemoryAreas m = memory(2);
    DerivativeAreas d = derivatives(2);
    PhaseProgram program{Statement::comment("--- test ---")};
    for (const Statement& s : row.program) program.push_back(s);
    const RunStatus run = execute_program(program, m, d, std::nullopt, 0.0f, 0.01f);
    if (row.refused) EXPECT_FALSE(run.ok()) << row.label << ": the evaluator runs what is refused";
    else EXPECT_TRUE(run.ok()) << row.label << ": " << run.error();
  }
}

}  // namespace
}  // namespace qv::test
