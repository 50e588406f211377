// The rendered Rust computes what the evaluator computes: a corpus of expressions is
// evaluated here and, rendered, compiled by the host's rustc into one program whose
// printed results must agree bit for bit (any NaN counts as the same NaN).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "lang/evaluator.h"
#include "lang/operators.h"
#include "lang/lang_test_util.h"
#include "lang/parser.h"
#include "lang/rust_render.h"
#include "lang/rustc_runner.h"
#include "simulation/placement.h"

namespace qv {
namespace {

using K = ExprKind;
using test::bin;
using test::f32_literal;
using test::result_text;
using test::slot;
using test::un;

// ---- The memory both sides read ---------------------------------------------------

MemoryAreas corpus_memory() {
  // The values sit where the two languages could part ways: a NaN, a float far outside the 32-bit
  // integer range, negative zero, the smallest integer, and 40 as a shift count wider than the
  // type. The smallest integer is spelt -2147483647 - 1 because the literal 2147483648 does not
  // fit a 32-bit int.
  MemoryAreas m;
  m.memory_float = {0.75f, -1.5f, 3.0e10f, std::nanf("")};
  m.memory_logic = {1, 0};
  m.memory_q31 = {1073741824, -2147483647 - 1};
  m.memory_integer = {7, -2147483647 - 1, 40};
  m.state_float = {-0.0f, 2.5f};
  m.state_q31_sat = {123456789};
  m.state_q31_wrap = {-5};
  m.work_float = {Value::float_value(1.25f)};
  m.work_logic = {1};
  m.work_q31 = {-1};
  m.work_integer = {3};
  m.commit_float = {Value::float_value(-3.5f)};
  m.commit_logic = {0};
  m.commit_q31 = {2147483647};
  m.commit_integer = {-9};
  return m;
}
// Both sides must see the same time and step: the evaluator gets them as variables, the Rust
// program as the locals t and dt.
constexpr float kT = 1.0f;
constexpr float kStep = 0.01f;

// Builds one array declaration, for example: let memory_logic: [bool; 2] =
// std::hint::black_box([true, false]); The black box hides the values from rustc, so expressions
// that read them are computed when the program runs and not folded while it is built.
template <class T, class F>
std::string rust_array(const char* name, const char* type, const std::vector<T>& values, F element) {
  std::string out = "    let " + std::string(name) + ": [" + type + "; " + std::to_string(values.size()) +
                    "] = std::hint::black_box([";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + element(values[i]);
  return out + "]);\n";
}

// Declares every area as a local array of main. The names here must match those made by
// element_names and those in the bindings table, since the rendered expressions refer to the
// arrays by them.
std::string rust_memory(const MemoryAreas& m) {
  auto f32s = [](float f) { return f32_literal(f); };
  // The work and commit float areas hold Value objects, not plain floats, so they need their own
  // conversion.
  auto values = [](Value v) { return f32_literal(v.as_float()); };
  auto i32s = [](std::int32_t i) { return std::to_string(i) + "i32"; };
  auto bools = [](std::uint8_t b) { return std::string(b ? "true" : "false"); };
  return rust_array("memory_float", "f32", m.memory_float, f32s) +
         rust_array("memory_logic", "bool", m.memory_logic, bools) +
         rust_array("memory_q31", "i32", m.memory_q31, i32s) +
         rust_array("memory_integer", "i32", m.memory_integer, i32s) +
         rust_array("state_float", "f32", m.state_float, f32s) +
         rust_array("state_q31_sat", "i32", m.state_q31_sat, i32s) +
         rust_array("state_q31_wrap", "i32", m.state_q31_wrap, i32s) +
         rust_array("work_float", "f32", m.work_float, values) + rust_array("work_logic", "bool", m.work_logic, bools) +
         rust_array("work_q31", "i32", m.work_q31, i32s) + rust_array("work_integer", "i32", m.work_integer, i32s) +
         rust_array("commit_float", "f32", m.commit_float, values) +
         rust_array("commit_logic", "bool", m.commit_logic, bools) +
         rust_array("commit_q31", "i32", m.commit_q31, i32s) +
         rust_array("commit_integer", "i32", m.commit_integer, i32s) + "    let t: f32 = std::hint::black_box(" +
         f32_literal(kT) + ");\n    let dt: f32 = std::hint::black_box(" + f32_literal(kStep) + ");\n";
}

// Gives the Rust spelling of each slot, such as state_float[0] and state_float[1]. The length of
// the list also tells the renderer how many slots there are.
std::vector<std::string> element_names(const char* array, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::string(array) + "[" + std::to_string(i) + "]");
  return out;
}

// ---- The corpus ------------------------------------------------------------------------

struct DifferentialCase {
  std::string label;
  Expr expr;
  std::optional<Expr> decision;  // bound to _if0 before the expression runs
};

// Block code over this corpus: x1…x4 float memory, l1 l2 logic memory, q1 q2 Q31
// memory, n1…n3 integer memory, s1 s2 float states, qs1 and qs_w1 Q31 states.
const char* const kCodeCorpus[] = {
    // floats
    "x1 + x2", "x1 - x2", "x1 * x2", "x1 / x2", "x1 % x2", "-7.0 % 3.0", "x3 % 0.0", "-x1", "-s1", "x1 / 0.0",
    "sin(x1)", "cos(x2)", "sin(x3)", "sqrt(x1)", "sqrt(-1.0)", "pow(x1, x2)", "pow(2.0, 0.5)", "pow(-8.0, 0.5)",
    "abs(-0.0)", "abs(x2)", "floor(-2.5)", "floor(x3)", "min(x1, x2)", "max(x1, x2)", "min(-0.0, 0.0)",
    "min(0.0, -0.0)", "max(-0.0, 0.0)", "max(0.0, -0.0)", "min(s1, 0.0)", "max(0.0, s1)", "min(x4, 1.0)",
    "max(1.0, x4)", "min(x4, x4)", "clamp(x1, 0.0, 0.5)", "clamp(5.0, 3.0, 1.0)", "clamp(x4, 0.0, 1.0)",
    "clamp(-0.0, 0.0, 1.0)", "0.1", "1e-5", "1.5e-7", "3.4028235e38", "1e16", "123456.0", "0.30000001", "1e-45",
    "t * 2.0 + dt", "x3 * x3 * x3 * x3",
    // integers
    "n1 + n2", "n2 - 1", "-n2", "n1 - n2", "min(n1, n2)", "max(n1, 3)", "clamp(n1, 0, 5)", "clamp(n1, 9, 5)",
    "n1 & 3", "n1 | 8", "n1 ^ n2", "~n1", "n1 << 3", "n1 << 40", "n1 << -3", "n2 >> 1", "-8 >> 1", "n3 >> 40",
    "1 << 31", "n1 << n3", "0xFFFFFFFF", "n1 == 7", "n1 < n2", "n1 != 7", "n1 >= n1",
    // Q31
    "q1 +^ q1", "q2 +^ q2", "q1 +% q1", "q2 -^ q1", "q2 -% q1", "q1 *q q1", "q2 *q q2", "q1 *q q2", "q1 /q q2",
    "q1 /q q1", "q1 /q 0", "q2 /q q1", "q31(0.5)", "q31(x1)", "q31(2.0)", "q31(-3.5)", "q31(x4)", "q31(n1)",
    "q31(l1)", "float(q1)", "float(q2)", "float(qs1)", "float(qs_w1)", "q1 < q2", "q1 == q1", "q1 >> 1",
    "q1 +^ 1", "x1 +^ q1", "l1 +^ q1",
    // float() by the operand's type
    "float(n1)", "float(n2)", "float(x1)", "float(l1)", "float(l2) + 1.0", "float(n1) * 0.5", "float(n1 + 1)",
    "float(q1) + float(n3)",
    // the evaluator's rules for mixed operands
    "n1 + 2.7", "2.7 + n1", "q1 + n1", "l1 + n1", "n1 - x3", "max(2.5, n1)", "min(n1, x2)", "clamp(x1, n1, 9)",
    "n1 < q1", "q1 > n1", "n1 == 7.9", "x1 == l1", "q1 != x1", "q1 == n3", "l1 == true", "x1 < n1", "abs(n2)",
    "sin(n1)", "floor(q1)", "sqrt(l1)", "pow(n1, q1)", "x1 & 3", "l1 | n1", "~l2", "x3 >> 2",
    // logic
    "l1 && l2", "l1 || l2", "!l1", "l1 ^^ l2", "x1 && l1", "!n1", "!x4", "!s1", "q2 || l2", "x1 < 1.0 && n1 > 6",
    "x4 < 1.0", "x4 >= 1.0", "x4 == x4", "x4 != x4",
    // conditionals and bindings
    "if x1 > 0.0 { 1.0 } else { 2.0 }", "if n1 { 1 } else { 2 }", "if x1 { q1 } else { q2 }", "if s1 { 1 } else { 2 }",
    "if l2 { n1 } else { q1 }", "float(if l1 { n1 } else { q1 })", "q31(if l2 { x1 } else { n1 })",
    "if l1 && x1 > 0.5 { x1 } else if l2 { x2 } else { 0.0 }", "let k = 2 in k + n1", "let k = x1 in k * k",
    "let t = 5.0 in t + dt", "let k = n1 in float(k)", "let k = q1 in float(k)", "let a = 1 in let a = a + 1 in a",
};

std::vector<DifferentialCase> corpus() {
  std::vector<DifferentialCase> out;
  // With no inputs, outputs or parameters declared, names such as x1 and n1 can only resolve to
  // memory and state slots.
  const ScriptContext context;
  const BlockLayout origin;  // places the block-local Q31 and integer memories at 0
  for (const char* code : kCodeCorpus) {
    auto e = parse_expression(code, context);
    // A text that does not parse is reported and left out, so the remaining cases still run. The
    // same check guards the dereference below.
    EXPECT_TRUE(e.ok()) << code << ": " << e.error();
    if (!e) continue;
    // Must come before the case is stored: parsing yields block-local Q31 and integer slots, while
    // evaluation and rendering here work on the global areas.
    offset_state(*e, origin);
    out.push_back({code, std::move(*e), std::nullopt});
  }
  // Trees that code does not spell.
  out.push_back({"IntToFloat of an integer", un(K::IntToFloat, slot(K::IntegerMemory, 1)), std::nullopt});
  // The operand is a Q31 value under a node meant for integers, which checks that both sides treat
  // the raw number alike.
  out.push_back({"IntToFloat of a Q31", un(K::IntToFloat, slot(K::Q31Memory, 0)), std::nullopt});
  out.push_back({"global slots",
                 bin(K::Add, bin(K::Add, slot(K::WorkFloat, 0), slot(K::CommitFloat, 0)),
                     un(K::ToFloat, bin(K::AddSat, slot(K::WorkQ31, 0), slot(K::CommitQ31, 0)))),
                 std::nullopt});
  out.push_back({"global integer slots", bin(K::Add, slot(K::WorkInteger, 0), slot(K::CommitInteger, 0)),
                 std::nullopt});
  out.push_back({"global logic slots", bin(K::Xor, slot(K::WorkLogic, 0), slot(K::CommitLogic, 0)), std::nullopt});
  // Index 9 lies past the four float slots and the three integer slots. The evaluator has to give
  // a value and not an error, and the rendered Rust has to compile and print that same value.
  out.push_back({"slots beyond the areas",
                 bin(K::Add, slot(K::FloatMemory, 9), un(K::ToFloat, slot(K::IntegerMemory, 9))), std::nullopt});
  // If-block decisions: the decision holds the condition's value; readers take its truth.
  const Expr decided = test::tri(K::If, Expr::var("_if0"), Expr::constant(Value::float_value(1.0f)),
                                 Expr::constant(Value::float_value(2.0f)));
  out.push_back({"decision on a Bool", decided, bin(K::Gt, slot(K::FloatMemory, 0), test::c(test::F(0.5f)))});
  // This slot holds negative zero, so the case asks whether both sides give it the same truth
  // value.
  out.push_back({"decision on a float", decided, slot(K::StateFloat, 0)});
  out.push_back({"decision on an integer", decided, slot(K::IntegerMemory, 0)});
  // l1 is 1, so the decision takes the float -1.5; its other branch is a Bool, which makes the two
  // branches differ in type.
  out.push_back({"nested decision",
                 decided,
                 test::tri(K::If, slot(K::LogicMemory, 0), slot(K::FloatMemory, 1), test::c(test::B(false)))});
  return out;
}

TEST(RustDifferential, RenderedCodeComputesWhatTheEvaluatorComputes) {
  const auto rustc = test::find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the rendered Rust cannot be compiled on this machine";

  const MemoryAreas memory = corpus_memory();
  const std::vector<DifferentialCase> cases = corpus();
  // Sizes come from the actual memory, so the renderer and the evaluator agree on which slots
  // exist.
  const auto states = element_names("state_float", memory.state_float.size());
  const auto floats = element_names("memory_float", memory.memory_float.size());
  const auto logic = element_names("memory_logic", memory.memory_logic.size());
  const auto integers = element_names("memory_integer", memory.memory_integer.size());
  // Maps the names that rendered code uses for variables and global areas to the locals declared
  // in main. The areas missing here are passed to the renderer as lists of element names instead.
  CodegenBindings bindings = {
      {"t", "t"},
      {"dt", "dt"},
      {"_if0", "_if0"},
      {"SYS_WORK_FLOAT", "work_float"},
      {"SYS_WORK_LOGIC", "work_logic"},
      {"SYS_WORK_Q31", "work_q31"},
      {"SYS_WORK_INTEGER", "work_integer"},
      {"SYS_COMMIT_FLOAT", "commit_float"},
      {"SYS_COMMIT_LOGIC", "commit_logic"},
      {"SYS_COMMIT_Q31", "commit_q31"},
      {"SYS_COMMIT_INTEGER", "commit_integer"},
      {"SYS_Q31_MEMORY", "memory_q31"},
      {"SYS_STATE_Q31_SAT", "state_q31_sat"},
      {"SYS_STATE_Q31_WRAP", "state_q31_wrap"},
  };

  // All cases go into one program, so rustc runs once for the whole corpus. Case i prints line i,
  // and that order is the only link between a result and its case.
  std::string program = test::rust_prelude() + "fn main() {\n" + rust_memory(memory);
  std::vector<std::string> expected;
  for (const DifferentialCase& c : cases) {
    // A fresh environment for each case keeps the _if0 of one decision from being visible to the
    // next case.
    VariableEnv env;
    set_variable(env, "t", Value::float_value(kT));
    set_variable(env, "dt", Value::float_value(kStep));
    std::string rendered = codegen(c.expr, states, floats, logic, integers, bindings, false);
    if (c.decision) {
      // The decision is evaluated first because the expression reads its result through _if0. The
      // Rust text follows the same order.
      auto decided = eval(*c.decision, EvalContext{{}, memory, env});
      ASSERT_TRUE(decided.ok()) << c.label << ": " << decided.error();
      set_variable(env, "_if0", *decided);
      // The braces form a Rust block expression: what the decision declares stays inside this
      // case, and the block's value is that of the expression.
      rendered = "{ " + codegen_decision("_if0", *c.decision, states, floats, logic, integers, bindings, false) +
                 " " + rendered + " }";
    }
    auto value = eval(c.expr, EvalContext{{}, memory, env});
    ASSERT_TRUE(value.ok()) << c.label << ": " << value.error();
    expected.push_back(result_text(*value));
    // Results are printed through bits() and not as decimal numbers, so a difference in the last
    // bit of a float or in the sign of zero shows up. The text has to have the form that
    // result_text gives.
    program += "    println!(\"{}\", (" + rendered + ").bits());\n";
  }
  program += "}\n";

  const Result<std::string> output = test::compile_and_run(*rustc, program);
  // A failed build is hard to understand without its source, so the whole program goes into the
  // message.
  ASSERT_TRUE(output.ok()) << output.error() << "\n--- program ---\n" << program;

  std::stringstream lines(*output);
  std::string line;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Stops at the first missing line, since nothing is left to compare after it. The message
    // tells how far the program got.
    ASSERT_TRUE(std::getline(lines, line)) << "the program printed " << i << " of " << cases.size() << " results";
    EXPECT_EQ(line, expected[i]) << cases[i].label << "\n  rendered: "
                                 << codegen(cases[i].expr, states, floats, logic, integers, bindings, false);
  }
}

// Pow rendered and built with rustc -O, where the optimiser rewrites the exponents 2,
// −1, 0.5, ±0 and 1 into arithmetic, against the evaluator: every float of [0.5, 2)
// (hashed), and a table of edge values bit for bit, each exponent a constant and a
// value only the run knows, the table's bases also as constants.
TEST(RustDifferential, PowAgreesForEveryExponentTheOptimiserRewrites) {
  const auto rustc = test::find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the rendered Rust cannot be compiled on this machine";
  const float inf = std::numeric_limits<float>::infinity();
  // Zero appears with both signs because they are different bit patterns to the optimiser. The
  // exponents 3, -2 and 1.5 are there besides the rewritten ones.
  const float exponents[] = {2.0f, -1.0f, 0.5f, 0.0f, -0.0f, 1.0f, 3.0f, -2.0f, 1.5f};
  // Besides ordinary values the table has both zeros, numbers below the smallest normal float
  // (1e-40), both infinities, NaN, negative bases, and magnitudes whose square overflows (3.4e38)
  // or underflows (1e-20).
  const float bases[] = {41.84512329f, 0.5522290468f, 0.0f,  -0.0f, 1e-40f, -1e-40f, inf,     -inf,
                         std::nanf(""), -2.5f,        -8.0f, 2.0f,  0.75f,  3.4e38f, 1e-20f, 1.0f};
  const CodegenBindings bindings = {{"x", "x"}, {"e", "e"}};
  // These variables become the Rust locals x and e, whose values are set through black_box or a
  // loop and so are unknown to the optimiser.
  const Expr x = Expr::var("x"), dynamic = Expr::var("e");
  const auto pow = [](const Expr& b, const Expr& e) { return bin(K::Pow, b, e); };
  const auto constant = [](float f) { return Expr::constant(Value::float_value(f)); };
  const auto rendered = [&](const Expr& e) { return codegen(e, {}, {}, {}, {}, bindings, false); };
  // Goes straight to the operator without building a tree, which matters because it is called for
  // millions of floats per exponent. It dereferences the result unchecked, relying on Pow of two
  // floats to succeed.
  const auto expected_pow = [](float b, float e) {
    return apply_binary(K::Pow, Value::float_value(b), Value::float_value(e))->as_float();
  };
  // Neighbouring floats of one sign have neighbouring bit patterns, so counting from 0x3f000000 up
  // to but not including 0x40000000 visits each float of the range once. That is 0x01000000, or
  // 16777216, values.
  constexpr std::uint32_t kFirst = 0x3f000000u, kEnd = 0x40000000u;  // [0.5, 2)

  // The hash of the powers of every float of [0.5, 2), the same whether the program
  // knows the exponent or not: once per exponent, the exponents side by side.
  const std::vector<std::uint32_t> hashes = test::side_by_side(std::size(exponents), [&](std::size_t k) {
    // Multiplication binds tighter than ^, so each step is (h * 16777619) ^ bits, and the Rust
    // loop must repeat exactly that. Unsigned overflow wraps here, as wrapping_mul does there. The
    // hash depends on order and on every bit, and no NaN can occur, because the bases are positive
    // and finite and so are the exponents in magnitude.
    std::uint32_t h = 0;
    for (std::uint32_t bits = kFirst; bits < kEnd; ++bits)
      h = h * 16777619u ^ std::bit_cast<std::uint32_t>(expected_pow(std::bit_cast<float>(bits), exponents[k]));
    return h;
  });

  std::string program = test::rust_prelude() + "fn main() {\n";
  std::vector<std::string> expected;
  for (std::size_t k = 0; k < std::size(exponents); ++k) {
    const float y = exponents[k];
    // Hides the exponent from the optimiser, so the form that reads e really takes it at run time.
    const std::string e = "std::hint::black_box(" + f32_literal(y) + ")";
    // The first pass writes the exponent into the expression as a constant, which is what lets
    // rustc rewrite the power; the second reads it from e. Both must give the hash computed above,
    // so the same expectation is added twice.
    for (const bool known : {true, false}) {
      // The Rust y is the power, not the exponent. The trailing let _ = e uses the variable in the
      // pass where the constant replaces it, which would otherwise draw an unused-variable
      // warning.
      program += "    { let e: f32 = " + e + "; let mut h: u32 = 0; for bits in " + std::to_string(kFirst) + "u32.." +
                 std::to_string(kEnd) + "u32 { let x = f32::from_bits(bits); let y: f32 = " +
                 rendered(pow(x, known ? constant(y) : dynamic)) +
                 "; h = h.wrapping_mul(16777619) ^ y.to_bits(); } let _ = e; println!(\"h:{}\", h); }\n";
      expected.push_back("h:" + std::to_string(hashes[k]));
    }
    for (const float b : bases) {
      const std::string base = "std::hint::black_box(" + f32_literal(b) + ")";
      const std::string value = result_text(Value::float_value(expected_pow(b, y)));
      // Three degrees of knowledge at build time: only the exponent, nothing, and both operands.
      // In the last form rustc can work out the whole power while building.
      for (const Expr& form : {pow(x, constant(y)), pow(x, dynamic), pow(constant(b), constant(y))}) {
        program += "    { let x: f32 = " + base + "; let e: f32 = " + e + "; let _ = (x, e); println!(\"{}\", (" +
                   rendered(form) + ").bits()); }\n";
        // Added once per form, so that expected keeps one entry for each line printed. Each
        // exponent adds 2 hashes and 16 × 3 table results, 450 lines in all for the nine
        // exponents.
        expected.push_back(value);
      }
    }
  }
  program += "}\n";
  // The optimisation flag is the point of this test: without it the rewrites under examination
  // need not happen.
  const Result<std::string> output = test::compile_and_run(*rustc, program, {"-O"});
  ASSERT_TRUE(output.ok()) << output.error() << "\n--- program ---\n" << program;
  std::stringstream lines(*output);
  std::string line;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << "the program printed " << i << " of " << expected.size() << " results";
    differing += line != expected[i];
    EXPECT_EQ(line, expected[i]) << "result " << i;
  }
  EXPECT_EQ(differing, 0u);
  // The reproduction: 41.84512329² is 1751.01434, whose nearest float the engine gives.
  EXPECT_EQ(expected_pow(41.84512329f, 2.0f), 41.84512329f * 41.84512329f);
  // The comparison is exact, so a power one float away from the rounded reciprocal fails.
  EXPECT_EQ(expected_pow(0.5522290468f, -1.0f), 1.0f / 0.5522290468f);
}

// Every maths function of constant arguments, rendered and built with rustc -O, which
// knows the arguments when it compiles, against the evaluator, which calls the C
// library: bit for bit.
TEST(RustDifferential, MathsOfConstantsAgreeWithTheRunTimeCall) {
  const auto rustc = test::find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the rendered Rust cannot be compiled on this machine";
  // The negative arguments make sqrt give NaN, which is compared as a NaN of any kind. -1e-40 lies
  // below the smallest normal float, so flushing such numbers to zero would show.
  const float arguments[] = {-2.909f, 0.3f, 1000.0f, 2.5f, -0.7f, 1e-3f, 3.14159f, 1e6f, -1e-40f, 123.456f};
  const auto constant = [](float f) { return Expr::constant(Value::float_value(f)); };
  std::string program = test::rust_prelude() + "fn main() {\n";
  // The two lists grow together; labels[i] names the function and argument behind expected[i].
  std::vector<std::string> expected, labels;
  // Seven expressions for each argument. The first Pow keeps the sign, so a negative base with the
  // exponent 3.3 gives NaN; the second takes the absolute value, so that the exponent -0.7 gives a
  // real number for every argument.
  for (const float a : arguments)
    for (const Expr& e : {un(K::Sin, constant(a)), un(K::Cos, constant(a)), un(K::Sqrt, constant(a)),
                          un(K::Abs, constant(a)), un(K::Floor, constant(a)), bin(K::Pow, constant(a), constant(3.3f)),
                          bin(K::Pow, constant(std::fabs(a)), constant(-0.7f))}) {
      // No slot names or bindings are needed, as the trees hold only constants. For the same
      // reason the evaluator gets empty memory and no variables.
      program += "    println!(\"{}\", (" + codegen(e, {}, {}, {}, {}, {}, false) + ").bits());\n";
      const Result<Value> value = eval(e, EvalContext{{}, MemoryAreas{}, VariableEnv{}});
      ASSERT_TRUE(value.ok()) << value.error();
      expected.push_back(result_text(*value));
      labels.push_back(std::string(expr_kind_name(e.kind())) + " of " + std::to_string(a));
    }
  program += "}\n";
  const Result<std::string> output = test::compile_and_run(*rustc, program, {"-O"});
  ASSERT_TRUE(output.ok()) << output.error() << "\n--- program ---\n" << program;
  std::stringstream lines(*output);
  std::string line;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << "the program printed " << i << " of " << expected.size() << " results";
    EXPECT_EQ(line, expected[i]) << labels[i];
  }
}

// An integer literal of any width is its low 32 bits (0xFFFFFFFF and 4294967295 are -1,
// 0x80000000 is -2147483648), wherever it stands: alone, under a minus, as either
// operand of the integer and bitwise operators, in calls, comparisons, conversions,
// `let` and `if`. The evaluator and the rendered Rust, built with -D warnings, give the
// values worked out by hand. n1 is 7, n2 is -2147483648, n3 is 40.
TEST(RustDifferential, IntegerLiteralsAreTheirLow32BitsWhereverTheyStand) {
  // Some rows by hand: 0x100000005 is 2^32 + 5, which leaves 5. n1 - 0x80000000 is 7 + 2147483648
  // = 2147483655, which wraps to -2147483641. 0x80000000 >> 4 keeps the sign and gives -134217728.
  // In n3 << 0xFFFFFFFF the count is -1, which leaves 40 unshifted. cf000000 is the float
  // -2147483648 and bf800000 is -1.
  const struct {
    const char* code;
    const char* value;  // as printed: i: an i32, f: an f32's bits, b: a Bool
  } cases[] = {
      {"0xFFFFFFFF", "i:-1"},
      {"4294967295", "i:-1"},
      {"0x80000000", "i:-2147483648"},
      {"2147483648", "i:-2147483648"},
      {"-2147483648", "i:-2147483648"},
      {"-0x80000000", "i:-2147483648"},
      {"-(0x80000000)", "i:-2147483648"},
      {"-4294967295", "i:1"},
      {"0x100000005", "i:5"},
      {"0x7FFFFFFFFFFFFFFF", "i:-1"},
      {"n1 & 0xFF000000", "i:0"},
      {"n2 & 0x80000000", "i:-2147483648"},
      {"n1 | 0x80000000", "i:-2147483641"},
      {"0xFFFFFFFF ^ n1", "i:-8"},
      {"~0x80000000", "i:2147483647"},
      {"0x80000000 + n1", "i:-2147483641"},
      {"n1 - 0x80000000", "i:-2147483641"},
      {"n1 + -2147483648", "i:-2147483641"},
      {"0x80000000 >> 4", "i:-134217728"},
      {"0xFFFFFFFF << 31", "i:-2147483648"},
      {"n3 << 0xFFFFFFFF", "i:40"},
      {"min(n1, 0x80000000)", "i:-2147483648"},
      {"max(0xFFFFFFFF, n2)", "i:-1"},
      {"clamp(n3, 0x80000000, 0xFFFFFFFF)", "i:-1"},
      {"let k = 0x80000000 in k + n1", "i:-2147483641"},
      {"if n1 > 0 { 0x80000000 } else { 4294967295 }", "i:-2147483648"},
      {"float(0x80000000)", "f:cf000000"},
      {"float(0xFFFFFFFF)", "f:bf800000"},
      {"0x80000000 == n2", "b:1"},
      {"0xFFFFFFFF < n1", "b:1"},
  };
  const MemoryAreas memory = corpus_memory();
  const auto integers = element_names("memory_integer", memory.memory_integer.size());
  const ScriptContext context;
  // Only integer memory is declared, because the slots in these rows are all n1 to n3; an array
  // that no row reads would be an unused variable.
  std::string program = test::rust_prelude() + "fn main() {\n" +
                        rust_array("memory_integer", "i32", memory.memory_integer,
                                   [](std::int32_t i) { return std::to_string(i) + "i32"; });
  for (const auto& c : cases) {
    auto e = parse_expression(c.code, context);
    ASSERT_TRUE(e.ok()) << c.code << ": " << e.error();
    // Makes the block-local integer slots global, so that both the evaluator and the names in
    // integers can serve them.
    offset_state(*e, BlockLayout{});
    const Result<Value> value = eval(*e, EvalContext{{}, memory, VariableEnv{}});
    ASSERT_TRUE(value.ok()) << c.code << ": " << value.error();
    // The evaluator is held to the hand-worked value here, not merely to agreement with Rust, so
    // an error shared by both sides would still be seen.
    EXPECT_EQ(result_text(*value), c.value) << c.code;
    program += "    println!(\"{}\", (" + codegen(*e, {}, {}, {}, integers, {}, false) + ").bits());\n";
  }
  program += "}\n";

  // Looked up only now, after the loop, so the evaluator's half of the test runs even on a machine
  // without rustc.
  const auto rustc = test::find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the rendered Rust cannot be compiled on this machine";
  const Result<std::string> output = test::compile_and_run(*rustc, program);
  ASSERT_TRUE(output.ok()) << output.error() << "\n--- program ---\n" << program;
  std::stringstream lines(*output);
  std::string line;
  // Walks the same table in the same order as the loop that wrote the program, which pairs each
  // printed line with its row.
  for (const auto& c : cases) {
    ASSERT_TRUE(std::getline(lines, line)) << "the program stopped before " << c.code;
    EXPECT_EQ(line, c.value) << c.code;
  }
}

}  // namespace
}  // namespace qv
