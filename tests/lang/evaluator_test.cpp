// The evaluator's rules, checked on both engines: the tree walker and the
// compiled program must give the same value or the same message for every row.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lang/debug_print.h"
#include "lang/evaluator.h"
#include "lang/lang_test_util.h"

namespace qv {
namespace {

using namespace qv::test;
using K = ExprKind;
using S = StatementKind;
// Expression trees and phase programs are built by hand and run through the tree walker and the
// compiled program, and the results are compared with fixed expectations. Single expressions go
// through the tables given to check(), which compares texts, so the kind of a value and the
// wording of an error both count. Programs go through run_both(), which starts the two engines
// from equal copies of one memory and returns what each left behind. Further tests pin properties
// of the compiled form, such as its instruction count and its check of area sizes, and the printed
// form of trees and statements.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// One table row. Since want is text, Integer(7) and Float(7.0) are different results, and a row
// fixes the kind that an operator returns as well as the number.
struct Case {
  const char* label;
  Expr e;
  std::string want;  // a value's text, or "error: " and the message
};

// Uses EXPECT, so a row that fails on one engine still reports the other and the remaining rows.
// Rows that read particular slots need a memory prepared by the caller; the default serves
// expressions made of constants.
void check(const std::vector<Case>& cases, const MemoryAreas& m = memory(4)) {
  for (const Case& c : cases) {
    EXPECT_EQ(walk(c.e, m), c.want) << "tree walker: " << c.label;
    EXPECT_EQ(compiled(c.e, m), c.want) << "compiled: " << c.label;
  }
}

// Takes the operands as they are printed, for example "Q31(1)" and "Float(1.0)", in the order in
// which they stand in the expression.
std::string add_error(const char* a, const char* b) {
  return std::string("error: Strict Type Error: Add (+) operator requires two Float or Integer operands. Got ") + a +
         " and " + b + ". Use explicit conversion or Q31-specific operators (+^, +%).";
}
// The product of Integer(1) with Integer(1) serves as a probe in several tests. If it is
// evaluated, this message appears; if the engine passes over it, nothing shows. That is how the
// tests tell evaluated operands and statements from skipped ones.
const std::string kMulError =
    "error: Strict Type Error: Mul (*) operator requires two Float operands. Got Integer(1) and Integer(1). Use "
    "explicit conversion or Q31-specific operator (*q).";

// An Integer operand pulls a Float down to Integer for +, min, max and clamp, truncating it first:
// 5 + 2.7 becomes 5 + 2 = 7. Division and * accept no such mix and stop with an error. Q31 may be
// added to an Integer by raw value, but not to a Float.
TEST(Evaluator, ArithmeticTypeRules) {
  // In the clamp row with crossed bounds, 5.0 is first raised to at least 3.0, which leaves 5.0,
  // and then cut to 1.0; the other order would give 3.0. In the Integer row, 7.9 and 5.5 truncate
  // to 7 and 5, so the result is 5. Q31(-1) stands for -2^-31, whose floor is -1.0. Negating the
  // smallest integer wraps back to itself.
  check({
      {"Integer + Float truncates the float", bin(K::Add, c(I(5)), c(F(2.7f))), "Integer(7)"},
      {"Float + Integer", bin(K::Add, c(F(2.7f)), c(I(5))), "Integer(7)"},
      {"Float + Float", bin(K::Add, c(F(1.0f)), c(F(2.0f))), "Float(3.0)"},
      {"Q31 + Float stops", bin(K::Add, c(Q(1)), c(F(1.0f))), add_error("Q31(1)", "Float(1.0)")},
      {"Q31 + Float names both operands", bin(K::Add, c(Q(1073741824)), c(F(1.0f))),
       add_error("Q31(1073741824)", "Float(1.0)")},
      {"Q31 + Integer adds the raw value", bin(K::Add, c(Q(5)), c(I(1))), "Integer(6)"},
      {"Bool + Integer", bin(K::Add, c(B(true)), c(I(1))), "Integer(2)"},
      {"Integer + Integer wraps", bin(K::Add, c(I(2147483647)), c(I(1))), "Integer(-2147483648)"},
      {"Integer - Integer wraps", bin(K::Sub, c(I(-2147483647 - 1)), c(I(1))), "Integer(2147483647)"},
      {"Bool - Q31 stops", bin(K::Sub, c(B(true)), c(Q(1))),
       "error: Strict Type Error: Sub (-) operator requires two Float or Integer operands. Got Bool(true) and "
       "Q31(1). Use explicit conversion or Q31-specific operators (-^, -%)."},
      {"Integer * Integer stops", bin(K::Mul, c(I(2)), c(I(3))),
       "error: Strict Type Error: Mul (*) operator requires two Float operands. Got Integer(2) and Integer(3). Use "
       "explicit conversion or Q31-specific operator (*q)."},
      {"1.0 / 0.0", bin(K::Div, c(F(1.0f)), c(F(0.0f))), "Float(inf)"},
      {"Div with an Integer stops", bin(K::Div, c(F(1.0f)), c(I(2))),
       "error: Strict Type Error: Div (/) operator requires two Float operands. Got Float(1.0) and Integer(2). Use "
       "explicit conversion or Q31-specific operator (/q)."},
      {"Mod truncates toward zero", bin(K::Mod, c(F(-7.0f)), c(F(3.0f))), "Float(-1.0)"},
      {"Mod by zero", bin(K::Mod, c(F(1.0f)), c(F(0.0f))), "Float(NaN)"},
      {"Mod with a Q31 stops", bin(K::Mod, c(Q(1)), c(F(3.0f))),
       "error: Strict Type Error: Mod (%) operator requires two Float operands. Got Q31(1) and Float(3.0). Use "
       "explicit conversion."},
      {"min with NaN", bin(K::Min, c(F(kNaN)), c(F(2.0f))), "Float(2.0)"},
      {"max with an Integer", bin(K::Max, c(F(2.5f)), c(I(1))), "Integer(2)"},
      {"min of two Bools stops", bin(K::Min, c(B(true)), c(B(false))),
       "error: Strict Type Error: min() requires two Float or Integer operands. Got Bool(true) and Bool(false)."},
      {"max of Q31s stops", bin(K::Max, c(Q(1)), c(Q(2))),
       "error: Strict Type Error: max() requires two Float or Integer operands. Got Q31(1) and Q31(2)."},
      {"clamp applies the lower bound first", tri(K::Clamp, c(F(5.0f)), c(F(3.0f)), c(F(1.0f))), "Float(1.0)"},
      {"clamp in range", tri(K::Clamp, c(F(2.0f)), c(F(1.0f)), c(F(3.0f))), "Float(2.0)"},
      {"clamp with an Integer", tri(K::Clamp, c(F(7.9f)), c(I(0)), c(F(5.5f))), "Integer(5)"},
      {"clamp of Q31s stops", tri(K::Clamp, c(Q(1)), c(Q(0)), c(F(1.0f))),
       "error: Strict Type Error: clamp() requires Float or Integer operands. Got Q31(1), Q31(0) and Float(1.0)."},
      {"abs of an Integer is a Float", un(K::Abs, c(I(-3))), "Float(3.0)"},
      {"floor of the smallest negative Q31", un(K::Floor, c(Q(-1))), "Float(-1.0)"},
      {"sqrt of a negative number", un(K::Sqrt, c(F(-1.0f))), "Float(NaN)"},
      {"pow converts both", bin(K::Pow, c(I(2)), c(F(3.0f))), "Float(8.0)"},
      {"sin", un(K::Sin, c(F(0.0f))), "Float(0.0)"},
      {"cos", un(K::Cos, c(B(false))), "Float(1.0)"},
      {"minus the smallest integer", un(K::Neg, c(I(-2147483647 - 1))), "Integer(-2147483648)"},
      {"minus zero", un(K::Neg, c(F(0.0f))), "Float(-0.0)"},
      {"minus a Q31 stops", un(K::Neg, c(Q(5))),
       "error: Strict Type Error: unary minus requires a Float or Integer operand. Got Q31(5). Use Q31 ops (0 -^ x "
       "/ 0 -% x)."},
      {"to Q31", un(K::ToQ31, c(F(0.5f))), "Q31(1073741824)"},
      {"to float", un(K::ToFloat, c(Q(-2147483647 - 1))), "Float(-1.0)"},
      {"integer to float", un(K::IntToFloat, c(I(7))), "Float(7.0)"},
  });
}

// Q31 operators convert their operands instead of refusing them, and each kind converts in its own
// way: a Float is scaled by 2^31, an Integer is taken as the raw value, and true becomes the
// largest raw value. So 0.5 +^ 1 is 1073741824 + 1 = 1073741825.
TEST(Evaluator, Q31AndIntegerOperators) {
  // The product is the 64-bit raw product shifted right by 31: 2^30 * 2^30 gives 2^29 = 536870912.
  // For -1.0 times itself this yields 2^31, which wraps to -2147483648 and is not saturated. A
  // zero divisor gives the largest Q31 even for a negative dividend. A shift count of 40 acts as
  // 31; masking it to five bits would shift by 8 and give 256. The count 1.9 truncates to 1, so -8
  // becomes -4.
  check({
      {"saturating sum", bin(K::AddSat, c(Q(2147483647)), c(Q(1))), "Q31(2147483647)"},
      {"wrapping sum", bin(K::AddWrap, c(Q(2147483647)), c(Q(1))), "Q31(-2147483648)"},
      {"saturating difference", bin(K::SubSat, c(Q(-2147483647 - 1)), c(Q(1))), "Q31(-2147483648)"},
      {"wrapping difference", bin(K::SubWrap, c(Q(-2147483647 - 1)), c(Q(1))), "Q31(2147483647)"},
      {"operands convert: Float 0.5 +^ Integer 1", bin(K::AddSat, c(F(0.5f)), c(I(1))), "Q31(1073741825)"},
      {"Bool true is the largest Q31", bin(K::AddSat, c(B(true)), c(Q(0))), "Q31(2147483647)"},
      {"product of -1.0 with itself", bin(K::MulQ31, c(Q(-2147483647 - 1)), c(Q(-2147483647 - 1))),
       "Q31(-2147483648)"},
      {"0.5 * 0.5", bin(K::MulQ31, c(Q(1073741824)), c(Q(1073741824))), "Q31(536870912)"},
      {"quotient by zero", bin(K::DivQ31, c(Q(-5)), c(Q(0))), "Q31(2147483647)"},
      {"0.5 / -1.0", bin(K::DivQ31, c(Q(1073741824)), c(Q(-2147483647 - 1))), "Q31(-1073741824)"},
      {"shift left by 40", bin(K::Shl, c(I(1)), c(I(40))), "Integer(-2147483648)"},
      {"shift right arithmetic", bin(K::Shr, c(I(-8)), c(F(1.9f))), "Integer(-4)"},
      {"bitwise and of a Q31", bin(K::BitAnd, c(Q(0xF0)), c(I(0x3C))), "Integer(48)"},
      {"bitwise or", bin(K::BitOr, c(B(true)), c(I(2))), "Integer(3)"},
      {"bitwise xor", bin(K::BitXor, c(I(5)), c(I(3))), "Integer(6)"},
      {"bitwise not", un(K::BitNot, c(I(0))), "Integer(-1)"},
  });
}

// Equality and ordering treat mixed kinds differently. A Float never equals a Bool or a Q31 in
// these rows, even when the numbers match, while ordering converts the operands and compares them.
// NaN counts as true wherever a truth value is needed, because it is not zero.
TEST(Evaluator, LogicAndComparisons) {
  // The large numbers are chosen where floats lose precision. 16777217 rounds to 16777216 as a
  // float, so the mixed row holds with <=, while the Integer pair must be compared exactly to be
  // less. The raw values 2147483646 and 2147483647 would likewise both become 1.0. Both && and ||
  // evaluate their right operand even when the left one decides the result, so an error there
  // still surfaces; only If leaves a branch out.
  check({
      {"Float 1.0 == Bool true is unequal", bin(K::Eq, c(F(1.0f)), c(B(true))), "Bool(false)"},
      {"Float != Bool", bin(K::Neq, c(F(1.0f)), c(B(true))), "Bool(true)"},
      {"Float == Integer compares as integers", bin(K::Eq, c(F(2.9f)), c(I(2))), "Bool(true)"},
      {"Q31 == Float is unequal", bin(K::Eq, c(Q(0)), c(F(0.0f))), "Bool(false)"},
      {"NaN is unequal to itself", bin(K::Eq, c(F(kNaN)), c(F(kNaN))), "Bool(false)"},
      {"NaN != NaN", bin(K::Neq, c(F(kNaN)), c(F(kNaN))), "Bool(true)"},
      {"-0.0 == 0.0", bin(K::Eq, c(F(-0.0f)), c(F(0.0f))), "Bool(true)"},
      {"Q31 == Q31 by raw value", bin(K::Eq, c(Q(7)), c(Q(7))), "Bool(true)"},
      {"Integer 1 < Q31 1 compares 1.0 with 2^-31", bin(K::Lt, c(I(1)), c(Q(1))), "Bool(false)"},
      {"Q31 pairs by raw value", bin(K::Lt, c(Q(2147483646)), c(Q(2147483647))), "Bool(true)"},
      {"Integer pairs exactly", bin(K::Lt, c(I(16777216)), c(I(16777217))), "Bool(true)"},
      {"Integer and Float as floats", bin(K::Lte, c(I(16777217)), c(F(16777216.0f))), "Bool(true)"},
      {"NaN < 1.0", bin(K::Lt, c(F(kNaN)), c(F(1.0f))), "Bool(false)"},
      {"NaN >= 1.0", bin(K::Gte, c(F(kNaN)), c(F(1.0f))), "Bool(false)"},
      {"Bool > Bool as floats", bin(K::Gt, c(B(true)), c(B(false))), "Bool(true)"},
      {"and", bin(K::And, c(F(2.0f)), c(Q(1))), "Bool(true)"},
      {"or of zeros", bin(K::Or, c(F(-0.0f)), c(I(0))), "Bool(false)"},
      {"xor", bin(K::Xor, c(B(true)), c(F(kNaN))), "Bool(false)"},
      {"not", un(K::Not, c(F(0.0f))), "Bool(true)"},
      {"both operands of && are evaluated", bin(K::And, c(B(false)), bin(K::Mul, c(I(1)), c(I(1)))), kMulError},
      {"both operands of || are evaluated", bin(K::Or, c(B(true)), bin(K::Mul, c(I(1)), c(I(1)))), kMulError},
      {"only the taken branch of if is evaluated",
       tri(K::If, c(B(false)), bin(K::Mul, c(I(1)), c(I(1))), c(F(1.0f))), "Float(1.0)"},
      {"the condition's truth picks", tri(K::If, c(F(kNaN)), c(I(1)), c(I(2))), "Integer(1)"},
  });
}

// Reads that find nothing give Float(0.0), whatever kind the area holds: an unbound name, a slot
// beyond its area, or a block input when no inputs are supplied. Nodes that should have been
// replaced before evaluation, namely parameters and block-local slots, stop with an error instead,
// but only if evaluation reaches them.
TEST(Evaluator, NamesSlotsAndInvariants) {
  MemoryAreas m = memory(2);
  m.work_float[1] = Q(99);  // the work-float area gives back whatever is stored
  m.state_q31_wrap[0] = -5;
  m.memory_logic[1] = 1;
  // With t bound to 1.0 outside, the first let gives 5.0 inside its body and the second operand
  // reads 1.0 again, hence 6.0. In the next row the bound value is worked out before the new t
  // exists, so it is 1.0 + 1.0 = 2.0.
  check(
      {
          {"unbound variable", Expr::var("nothing"), "Float(0.0)"},
          {"t", Expr::var("t"), "Float(1.0)"},
          {"let binds in its body only", bin(K::Add, Expr::let("t", c(F(5.0f)), Expr::var("t")), Expr::var("t")),
           "Float(6.0)"},
          {"let value sees the outer binding", Expr::let("t", bin(K::Add, Expr::var("t"), c(F(1.0f))), Expr::var("t")),
           "Float(2.0)"},
          {"nested lets shadow", Expr::let("k", c(I(1)), Expr::let("k", c(I(2)), Expr::var("k"))), "Integer(2)"},
          {"work float keeps the stored kind", slot(K::WorkFloat, 1), "Q31(99)"},
          {"Q31 wrapping state", slot(K::StateQ31Wrap, 0), "Q31(-5)"},
          {"logic memory", slot(K::LogicMemory, 1), "Bool(true)"},
          {"integer memory", slot(K::IntegerMemory, 0), "Integer(0)"},
          {"beyond the work-float area", slot(K::WorkFloat, 7), "Float(0.0)"},
          {"beyond the logic memory", slot(K::LogicMemory, 2), "Float(0.0)"},
          {"a block input while a phase runs", slot(K::BlockInput, 0), "Float(0.0)"},
          {"parameter", Expr::parameter("gain"),
           "error: Expr::Parameter(\"gain\") reached eval(); compiler must fold parameters to Const before "
           "evaluation (sub-plan 25/05b)"},
          {"local work float", slot(K::LocalWorkFloat, 0),
           "error: LocalWorkFloat/Logic variants must be turned into WorkFloat/WorkLogic by offset_state before "
           "evaluation"},
          {"local work logic", slot(K::LocalWorkLogic, 0),
           "error: LocalWorkFloat/Logic variants must be turned into WorkFloat/WorkLogic by offset_state before "
           "evaluation"},
          {"local Q31 state", slot(K::LocalStateQ31Wrap, 0),
           "error: LocalStateQ31 variant must be turned into StateQ31 by offset_state before evaluation"},
          {"local work Q31", slot(K::LocalWorkQ31, 0),
           "error: LocalWorkQ31 variant must be turned into WorkQ31 by offset_state before evaluation"},
          {"local Q31 memory", slot(K::LocalQ31Memory, 0),
           "error: LocalQ31Memory variant must be turned into Q31Memory by offset_state before evaluation"},
          {"local work integer", slot(K::LocalWorkInteger, 0),
           "error: LocalWorkInteger variant must be turned into WorkInteger by offset_state before evaluation"},
          {"local integer memory", slot(K::LocalIntegerMemory, 0),
           "error: LocalIntegerMemory variant must be turned into IntegerMemory by offset_state before evaluation"},
          {"an untaken branch may hold an unplaced node", tri(K::If, c(B(true)), c(I(1)), Expr::parameter("p")),
           "Integer(1)"},
      },
      m);
  // Block inputs are read when a context supplies them.
  const Value inputs[] = {F(2.5f)};
  VariableEnv env;
  // The single input has index 0. Index 1 lies beyond the supplied inputs and reads as zero, like
  // a slot outside its area.
  EXPECT_EQ(eval(slot(K::BlockInput, 0), EvalContext{inputs, m, env})->text(), "Float(2.5)");
  EXPECT_EQ(eval(slot(K::BlockInput, 1), EvalContext{inputs, m, env})->text(), "Float(0.0)");
}

TEST(Evaluator, TooDeepTreesAreRefused) {
  Expr e = c(F(1.0f));
  // Moves the tree into the new node each time, as copying it in each of the 100000 rounds would
  // make the work grow with the square of the depth.
  for (int i = 0; i < 100000; ++i) e = un(K::Neg, std::move(e));
  const Expr copy = e;  // copying, comparing and destroying such a tree must not recurse
  EXPECT_TRUE(copy == e);
  // The walker refuses the tree when it evaluates it, the other engine already when it compiles
  // it, which is why the second text starts with "compile error: ". The limit keeps deep trees
  // from exhausting the call stack.
  EXPECT_EQ(walk(e, memory(1)), "error: Expression nested too deeply to evaluate (more than 1024 levels)");
  EXPECT_EQ(compiled(e, memory(1)), "compile error: Expression nested too deeply to evaluate (more than 1024 levels)");
  // Printing has to cope with the full depth too, though just the first eight characters are
  // compared.
  EXPECT_EQ(print_expr(e).substr(0, 8), "Neg(Neg(");
}

// ---- Statements -------------------------------------------------------------------

// Runs the program on both engines from the same memory and returns both results.
struct BothRuns {
  // Separate copies, so that writes of one engine cannot be seen by the other.
  MemoryAreas walked, compiled;
  DerivativeAreas walked_d, compiled_d;
  // Holds "ok" or the bare message. The prefix "error: " is missing here, so tests add it before
  // comparing with kMulError or add_error().
  std::string walked_status, compiled_status;
};

// Both engines get the same memory, override and time arguments. The walker takes the override
// when it runs, while the compiled program has it built in at compile time.
BothRuns run_both(const PhaseProgram& p, const MemoryAreas& m, std::optional<WorkFloatOverride> ov = std::nullopt) {
  BothRuns r{m, m, derivatives(2), derivatives(2), "", ""};
  auto st = execute_program(p, r.walked, r.walked_d, ov, 1.0f, 0.5f);
  r.walked_status = st ? "ok" : st.error();
  auto program = CompiledProgram::compile(p, area_sizes(r.compiled, r.compiled_d), ov);
  // When compilation is refused, the compiled memory stays as it was given and the status is the
  // fixed text "compile error" without the reason. A test that expects "ok" then fails on the
  // status.
  if (!program) {
    r.compiled_status = "compile error";
    return r;
  }
  auto st2 = program->run(r.compiled, r.compiled_d, 1.0f, 0.5f);
  r.compiled_status = st2 ? "ok" : st2.error();
  return r;
}

// Each area converts what is stored in it to its own kind, and the statements cover the cases
// where that changes the value. The statement that writes integer memory 5 aims past the end and
// must leave the area as it was.
TEST(Evaluator, AssignmentsConvertForTheirArea) {
  const PhaseProgram p = {
      Statement::comment("--- Test ---"),
      Statement::assign(S::AssignWorkLogic, 0, c(F(-0.0f))),
      Statement::assign(S::AssignWorkLogic, 1, c(F(kNaN))),
      Statement::assign(S::AssignWorkInteger, 0, c(F(-2.5f))),
      Statement::assign(S::AssignQ31Memory, 0, c(B(true))),
      Statement::assign(S::AssignCommitFloat, 0, c(Q(7))),
      Statement::assign(S::AssignWorkFloat, 0, c(Q(1073741824))),
      Statement::assign(S::AssignCommitInteger, 1, slot(K::CommitFloat, 0)),
      Statement::assign(S::AssignDerivative, 1, c(I(3))),
      Statement::assign(S::AssignDerivativeQ31Sat, 0, c(F(0.5f))),
      Statement::assign(S::AssignStateQ31Wrap, 1, c(F(-1.0f))),
      Statement::assign(S::AssignIntegerMemory, 5, c(I(9))),  // beyond the area: skipped
      Statement::assign(S::AssignLogicMemory, 0, slot(K::WorkLogic, 1)),
  };
  MemoryAreas m = memory(2);
  // Set beforehand, so that storing -0.0 as false visibly changes the slot.
  m.work_logic[0] = 1;
  const BothRuns r = run_both(p, m);
  for (const auto* out : {&r.walked, &r.compiled}) {
    EXPECT_EQ(out->work_logic[0], 0);
    EXPECT_EQ(out->work_logic[1], 1);
    // Truncation goes toward zero: -2.5 becomes -2, where rounding down would give -3.
    EXPECT_EQ(out->work_integer[0], -2);
    // True becomes the largest raw Q31 value, as for an operand of a Q31 operator.
    EXPECT_EQ(out->memory_q31[0], 2147483647);
    EXPECT_EQ(out->commit_float[0].text(), "Q31(7)") << "commit float stores the value unchanged";
    EXPECT_EQ(out->work_float[0].text(), "Float(0.5)") << "work float stores the float conversion";
    EXPECT_EQ(out->commit_integer[1], 7) << "a later statement sees the earlier write";
    // -1.0 scaled by 2^31 is exactly the smallest 32-bit integer, the one end of the range that a
    // Float can reach without being limited.
    EXPECT_EQ(out->state_q31_wrap[1], -2147483647 - 1);
    EXPECT_EQ(out->memory_logic[0], 1);
    EXPECT_EQ(out->memory_integer, (std::vector<std::int32_t>{0, 0}));
  }
  // The same conversions hold for derivatives: Integer 3 is stored as 3.0, and 0.5 as the raw
  // value 2^30.
  for (const auto* d : {&r.walked_d, &r.compiled_d}) {
    EXPECT_EQ(d->state_float[1], 3.0f);
    EXPECT_EQ(d->state_q31_sat[0], 1073741824);
  }
  EXPECT_EQ(r.walked_status, "ok");
  EXPECT_EQ(r.compiled_status, "ok");
}

TEST(Evaluator, TargetBeyondItsAreaStillEvaluatesTheValue) {
  // Slot 99 does not exist, so the write would be skipped, yet the probe must still report its
  // error. Dropping such a statement at compile time would make the engines differ.
  const PhaseProgram p = {Statement::assign(S::AssignIntegerMemory, 99, bin(K::Mul, c(I(1)), c(I(1))))};
  const BothRuns r = run_both(p, memory(2));
  EXPECT_EQ("error: " + r.walked_status, kMulError);
  EXPECT_EQ("error: " + r.compiled_status, kMulError);
}

// A Decide stores the truth of its condition under a name, so that statements in between may
// change the memory it was read from. The test also fixes what an error leaves behind: earlier
// writes stay and later statements do not run.
TEST(Evaluator, IfDecideAndStopping) {
  const PhaseProgram p = {
      Statement::decide("_if0", bin(K::Gt, slot(K::FloatMemory, 0), c(F(0.0f)))),
      Statement::assign(S::AssignFloatMemory, 0, c(F(0.0f))),
      Statement::branch(Expr::var("_if0"), {Statement::assign(S::AssignFloatMemory, 1, c(F(1.0f)))},
                        {Statement::assign(S::AssignFloatMemory, 1, c(F(2.0f)))}),
      Statement::assign(S::AssignWorkFloat, 0, bin(K::Add, c(Q(1)), c(F(1.0f)))),  // stops here
      Statement::assign(S::AssignWorkFloat, 1, c(F(9.0f))),
  };
  MemoryAreas m = memory(2);
  // With 3.0 in slot 0 the decision is true. The next statement clears that slot, so a branch that
  // tested the condition afresh would find 0.0 > 0.0 false and store 2.0 instead of 1.0.
  m.memory_float[0] = 3.0f;
  const BothRuns r = run_both(p, m);
  for (const auto* out : {&r.walked, &r.compiled}) {
    EXPECT_EQ(out->memory_float[1], 1.0f) << "the decision was taken before x1 changed";
    EXPECT_EQ(out->work_float[1].text(), "Float(0.0)") << "nothing runs after the error";
  }
  EXPECT_EQ("error: " + r.walked_status, add_error("Q31(1)", "Float(1.0)"));
  EXPECT_EQ(r.walked_status, r.compiled_status);
}

// The override names a work-float slot and a float-memory slot. An assignment to the first then
// stores the content of the second, and the assigned expression is not evaluated, which the probe
// in the first statement shows. Assignments to other slots run as usual.
TEST(Evaluator, WorkFloatOverrideOpensTheLoop) {
  const PhaseProgram p = {
      Statement::assign(S::AssignWorkFloat, 0, bin(K::Mul, c(I(1)), c(I(1)))),  // replaced: never evaluated
      Statement::assign(S::AssignWorkFloat, 1, c(F(4.0f))),
  };
  MemoryAreas m = memory(2);
  m.memory_float[1] = 0.25f;
  // Work float 0 takes its value from float memory 1, which holds 0.25.
  const BothRuns r = run_both(p, m, WorkFloatOverride{0, 1});
  EXPECT_EQ(r.walked_status, "ok");
  EXPECT_EQ(r.compiled_status, "ok");
  EXPECT_EQ(r.walked.work_float[0].text(), "Float(0.25)");
  EXPECT_EQ(r.compiled.work_float[0].text(), "Float(0.25)");
  EXPECT_EQ(r.compiled.work_float[1].text(), "Float(4.0)");
  // Float memory 9 does not exist here, so the override supplies 0.0, the same as any read beyond
  // an area.
  const BothRuns out_of_range = run_both(p, m, WorkFloatOverride{0, 9});
  EXPECT_EQ(out_of_range.walked.work_float[0].text(), "Float(0.0)");
  EXPECT_EQ(out_of_range.compiled.work_float[0].text(), "Float(0.0)");
}

TEST(Evaluator, SlotsStoredBackIntoThemselves) {
  // Kept values compile to nothing; work float (converting) and logic (normalising)
  // self-assignments still run and agree with the walker.
  const PhaseProgram keeps = {
      Statement::assign(S::AssignStateFloat, 0, slot(K::StateFloat, 0)),
      Statement::assign(S::AssignFloatMemory, 1, slot(K::FloatMemory, 1)),
      Statement::assign(S::AssignStateQ31Sat, 0, slot(K::StateQ31Sat, 0)),
      Statement::assign(S::AssignIntegerMemory, 1, slot(K::IntegerMemory, 1)),
      Statement::assign(S::AssignCommitFloat, 0, slot(K::CommitFloat, 0)),
      Statement::assign(S::AssignStateFloat, 5, slot(K::StateFloat, 5)),  // beyond the area
  };
  MemoryAreas m = memory(2);
  auto program = CompiledProgram::compile(keeps, area_sizes(m, derivatives(2)));
  ASSERT_TRUE(program.ok());
  // Each of the six statements either writes back what the slot already holds or aims beyond its
  // area, so none needs an instruction.
  EXPECT_EQ(program->instruction_count(), 1u) << "only the end of the program";

  const PhaseProgram converts = {
      Statement::assign(S::AssignWorkFloat, 0, slot(K::WorkFloat, 0)),
      Statement::assign(S::AssignStateFloat, 1, slot(K::StateFloat, 0)),  // another slot: runs
  };
  // A work-float slot can hold a Q31 until it is assigned. Storing it back converts it to
  // Float(0.5), so this self-assignment changes the slot and may not be dropped.
  m.work_float[0] = Q(1073741824);
  // A copy between two slots has to carry NaN over. It is checked with isnan because NaN compares
  // unequal to itself.
  m.state_float[0] = kNaN;
  const BothRuns r = run_both(converts, m);
  for (const auto* out : {&r.walked, &r.compiled}) {
    EXPECT_EQ(out->work_float[0].text(), "Float(0.5)");
    EXPECT_TRUE(std::isnan(out->state_float[1]));
  }
}

// The same Q31 slot is read into both kinds of target: a commit slot keeps Q31(1073741824), while
// a work-float slot receives 0.5. Loading directly into the target must not lose that difference.
TEST(Evaluator, SlotReadsLoadStraightIntoValueTargets) {
  const PhaseProgram p = {
      Statement::assign(S::AssignWorkFloat, 0, slot(K::StateFloat, 0)),
      Statement::assign(S::AssignCommitFloat, 0, slot(K::WorkQ31, 0)),     // keeps the Q31 value
      Statement::assign(S::AssignCommitFloat, 1, slot(K::LogicMemory, 0)),
      Statement::assign(S::AssignWorkFloat, 1, slot(K::WorkQ31, 0)),       // converts to Float
  };
  MemoryAreas m = memory(2);
  m.state_float[0] = 1.5f;
  m.work_q31[0] = 1073741824;
  m.memory_logic[0] = 1;
  const BothRuns r = run_both(p, m);
  for (const auto* out : {&r.walked, &r.compiled}) {
    EXPECT_EQ(out->work_float[0].text(), "Float(1.5)");
    EXPECT_EQ(out->commit_float[0].text(), "Q31(1073741824)");
    EXPECT_EQ(out->commit_float[1].text(), "Bool(true)");
    EXPECT_EQ(out->work_float[1].text(), "Float(0.5)");
  }
  // Takes the first three statements and leaves out the one that converts a Q31 on its way into
  // work float, so the count covers plain loads.
  const PhaseProgram three(p.begin(), p.begin() + 3);
  auto program = CompiledProgram::compile(three, area_sizes(m, derivatives(2)));
  ASSERT_TRUE(program.ok());
  EXPECT_EQ(program->instruction_count(), 4u) << "one load per statement, then the end";
}

// The shapes a simulation runs most take fewer instructions (the fuzz tests check that
// they still agree with the walker).
TEST(Evaluator, CommonShapesCompileToFewInstructions) {
  // Note the order of the arguments: the target area and slot come first, the source second.
  const auto copy = [](S to, std::size_t target, K from, std::size_t source) {
    return Statement::assign(to, target, slot(from, source));
  };
  // The form (input - state) / constant, which is expected to fit into one instruction together
  // with its store.
  const Expr lag = bin(K::Div, bin(K::Sub, slot(K::WorkFloat, 0), slot(K::StateFloat, 0)), c(F(0.05f)));
  // Neighbouring copies join into one instruction, and a repeated copy is dropped if neither its
  // source nor its target was written in between. In the row with five statements, the two copies
  // make one instruction, the product a second and the end a third, while the last two copies
  // vanish. The two rows expecting 4 are the counterparts: a write to the source or to the target
  // forces the copy to run again, giving three instructions and the end.
  const struct {
    const char* label;
    PhaseProgram program;
    std::size_t instructions;  // with the end
  } cases[] = {
      {"first-order lag into a derivative", {Statement::assign(S::AssignDerivative, 0, lag)}, 2},
      {"sum stored as work float",
       {Statement::assign(S::AssignWorkFloat, 0, bin(K::Add, slot(K::WorkFloat, 1), slot(K::CommitFloat, 1)))},
       2},
      {"state read in place",
       {Statement::assign(S::AssignFloatMemory, 0, bin(K::Mul, slot(K::StateFloat, 1), c(F(2.0f))))},
       2},
      {"outputs primed from states, then copied again",
       {copy(S::AssignWorkFloat, 0, K::StateFloat, 0), copy(S::AssignWorkFloat, 1, K::StateFloat, 1),
        Statement::assign(S::AssignWorkFloat, 2, bin(K::Mul, slot(K::WorkFloat, 0), c(F(2.0f)))),
        copy(S::AssignWorkFloat, 0, K::StateFloat, 0), copy(S::AssignWorkFloat, 1, K::StateFloat, 1)},
       3},
      {"a copy again after its source changed",
       {copy(S::AssignWorkFloat, 0, K::StateFloat, 0), copy(S::AssignStateFloat, 0, K::WorkFloat, 1),
        copy(S::AssignWorkFloat, 0, K::StateFloat, 0)},
       4},
      {"a copy again after its target changed",
       {copy(S::AssignCommitFloat, 0, K::WorkFloat, 0),
        Statement::assign(S::AssignCommitFloat, 0, bin(K::Add, slot(K::WorkFloat, 1), slot(K::WorkFloat, 1))),
        copy(S::AssignCommitFloat, 0, K::WorkFloat, 0)},
       4},
      {"commits in one run",
       {copy(S::AssignCommitFloat, 0, K::WorkFloat, 0), copy(S::AssignCommitFloat, 1, K::WorkFloat, 1)},
       2},
  };
  for (const auto& k : cases) {
    auto program = CompiledProgram::compile(k.program, area_sizes(memory(2), derivatives(2)));
    ASSERT_TRUE(program.ok()) << k.label;
    EXPECT_EQ(program->instruction_count(), k.instructions) << k.label;
  }
}

// A compiled program is tied to the area sizes it was compiled for, but not to one memory or one
// time, so it can be run again with new values.
TEST(Evaluator, CompiledProgramChecksTheAreas) {
  MemoryAreas m = memory(2);
  DerivativeAreas d = derivatives(2);
  auto program = CompiledProgram::compile({Statement::assign(S::AssignWorkFloat, 0, Expr::var("t"))}, area_sizes(m, d));
  ASSERT_TRUE(program.ok());
  ASSERT_TRUE(program->run(m, d, 2.5f, 0.1f).ok());
  EXPECT_EQ(m.work_float[0].text(), "Float(2.5)");
  ASSERT_TRUE(program->run(m, d, 3.5f, 0.1f).ok()) << "a program runs any number of times";
  EXPECT_EQ(m.work_float[0].text(), "Float(3.5)");
  // One extra slot is enough for run() to refuse, even though the slot that the program writes
  // still exists.
  m.work_float.push_back(Value());
  EXPECT_FALSE(program->run(m, d, 0, 0).ok());
}

// Places a block-local tree at base 0: LocalIntegerMemory(k) becomes IntegerMemory(k).
Expr placed(Expr e) {
  // Replaces this one kind of local node. Any other block-local kind would pass through unchanged
  // and stop the evaluation with an error.
  if (e.kind() == K::LocalIntegerMemory) return slot(K::IntegerMemory, e.index());
  // Replaces the children in place, so nodes above them keep their kind and their order of
  // operands.
  for (Expr& child : e.args()) child = placed(std::move(child));
  return e;
}

TEST(Evaluator, FlashTransferFragment) {
  // Builds the expressions anew on each call, because the cases below move them out of the vector.
  const auto fragment = [] {
    return flash_transfer_update_ir(slot(K::WorkLogic, 0), slot(K::WorkInteger, 0),
                                    slot(K::LocalIntegerMemory, 1));
  };
  // Slot 0 is set to zero on a trigger or when it is not zero already, and otherwise keeps its
  // value, so it is zero after one update in each case.
  EXPECT_EQ(print_expr(fragment()[0]),
            "If(Or(WorkLogic(0), Neq(LocalIntegerMemory(0), Const(Integer(0)))), Const(Integer(0)), "
            "LocalIntegerMemory(0))");
  EXPECT_EQ(print_expr(fragment()[3]), "LocalIntegerMemory(3)");
  // With the trigger set, slot 0 goes from 5 to 0 and slot 2 takes the 42 from work integer 0.
  // Without it, slot 2 keeps its 7, and a 3 in slot 0 is cleared.
  const struct {
    const char* label;
    bool trigger;
    std::vector<std::int32_t> before, after;
  } cases[] = {
      {"a trigger starts a transfer", true, {5, 6, 7, 8, 9}, {0, 6, 42, 8, 9}},
      {"no trigger and idle: nothing changes", false, {0, 6, 7, 8, 9}, {0, 6, 7, 8, 9}},
      {"no trigger while busy: the busy flag clears", false, {3, 6, 7, 8, 9}, {0, 6, 7, 8, 9}},
  };
  for (const auto& c : cases) {
    PhaseProgram p;
    std::vector<Expr> exprs = fragment();
    // The position of an expression in the vector is the integer-memory slot it updates. The
    // assignments run in this order, so a later expression reads slots that were already written.
    for (std::size_t k = 0; k < exprs.size(); ++k)
      p.push_back(Statement::assign(S::AssignIntegerMemory, k, placed(std::move(exprs[k]))));
    MemoryAreas m = memory(5);
    m.work_logic[0] = c.trigger;
    m.work_integer[0] = 42;
    // Replaces the whole area. Its five values match memory(5), and run_both() takes the sizes
    // from this memory when it compiles.
    m.memory_integer = c.before;
    const BothRuns r = run_both(p, m);
    EXPECT_EQ(r.walked_status, "ok") << c.label;
    EXPECT_EQ(r.walked.memory_integer, c.after) << c.label;
    EXPECT_EQ(r.compiled.memory_integer, c.after) << c.label;
  }
}

// Fixes the exact layout: two spaces per nesting level, and an else part even where the list is
// empty. Printing does not simplify anything, so a branch on a constant condition appears with
// both of its lists.
TEST(Evaluator, ProgramsPrintOneStatementPerLine) {
  const PhaseProgram p = {
      Statement::comment("--- Update Phase ---"),
      Statement::decide("_if0", bin(K::Gt, slot(K::FloatMemory, 0), c(F(0.0f)))),
      Statement::branch(Expr::var("_if0"),
                        {Statement::assign(S::AssignFloatMemory, 1, Expr::let("k", c(I(2)), Expr::var("k"))),
                         Statement::branch(c(B(true)), {}, {Statement::comment("inner")})},
                        {}),
      Statement::assign(S::AssignCommitQ31, 2, bin(K::MulQ31, slot(K::WorkQ31, 1), c(Q(-5)))),
  };
  EXPECT_EQ(print_statements(p),
            "Comment(\"--- Update Phase ---\")\n"
            "Decide(_if0, Gt(FloatMemory(0), Const(Float(0.0))))\n"
            "If(Var(_if0)) {\n"
            "  AssignFloatMemory(1, Let(k, Const(Integer(2)), Var(k)))\n"
            "  If(Const(Bool(true))) {\n"
            "  } else {\n"
            "    Comment(\"inner\")\n"
            "  }\n"
            "} else {\n"
            "}\n"
            "AssignCommitQ31(2, MulQ31(WorkQ31(1), Const(Q31(-5))))\n");
}

}  // namespace
}  // namespace qv
