// Rendering of expressions as Rust source: the exact texts, and the tree
// operations of the code generators.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lang/debug_print.h"
#include "lang/rust_render.h"
#include "lang/lang_test_util.h"

namespace qv {
namespace {

using K = ExprKind;
using test::B;
using test::bin;
using test::c;
using test::F;
using test::I;
using test::Q;
using test::slot;
using test::tri;
using test::un;

// Pins the exact Rust text that the renderer gives for expression trees, and the tree rewrites
// that run before rendering. A test builds an Expr, passes it with name lists, bindings and
// sometimes kinds through codegen, codegen_store or codegen_decision, and compares strings; the
// folding and binding tests compare the printed tree instead. Operand types steer much of the
// output: slots and constants carry a type, while a bound name has none unless a kind is given.
// Local slots and parameters have to be replaced before codegen, which otherwise ends the process.
Expr var(const char* name) { return Expr::var(name); }

// Names that render as themselves and whose Rust types the renderer does not know.
CodegenBindings names_bound(std::initializer_list<const char*> names, CodegenBindings base = {}) {
  // Binding a name to itself is what makes it appear in the output, since an unbound name renders
  // as 0.0f32. An entry already in base under the same name is overwritten, and because base is
  // taken by value the caller's map stays as it was.
  for (const char* n : names) base[n] = n;
  return base;
}

// Stands for an empty name list in the codegen calls. With no name at a slot's index, a float
// state or a float, logic or integer memory slot renders as the zero of its type.
const std::vector<std::string> kNoNames;

// Shortens codegen for the common case. The two lists it exposes name the float states and the
// integer memory; tests that need names for float or logic memory, or that pass kinds, call
// codegen directly.
std::string render(const Expr& e, const CodegenBindings& bindings, bool micromath = false,
                   const std::vector<std::string>& states = kNoNames,
                   const std::vector<std::string>& integers = kNoNames) {
  // The four lists are positional and share one type, so a swap would still compile: float states,
  // float memory, logic memory, integer memory.
  return codegen(e, states, kNoNames, kNoNames, integers, bindings, micromath);
}

// One table entry: the tree to render and the complete text expected for it.
struct Row {
  const char* label;
  Expr expr;
  const char* text;
};

// Renders each row under the same bindings. EXPECT_EQ lets the loop go on after a mismatch, so one
// run reports all failing rows, and the label tells which they are.
void expect_rows(const std::vector<Row>& rows, const CodegenBindings& bindings, bool micromath = false) {
  for (const Row& row : rows) EXPECT_EQ(render(row.expr, bindings, micromath), row.text) << row.label;
}

// Floats are written in plain decimals from 1e-4 up to just below 1e16 and with an exponent
// outside that range, so 1e15f is spelled out with its zeros while 1e16f becomes 1e16f32. Zero is
// plain and keeps its sign. Plain forms carry a decimal point even for whole values. Q31 constants
// are written as their raw i32: 1073741824 is 2^30, which over 2^31 is 0.5.
TEST(RustRender, Constants) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The bindings are empty because constants need no names.
  expect_rows(
      {
          {"one", c(F(1.0f)), "1.0f32"},
          {"tenth", c(F(0.1f)), "0.1f32"},
          {"quarter", c(F(0.25f)), "0.25f32"},
          {"negative", c(F(-2.5f)), "-2.5f32"},
          {"negative zero", c(F(-0.0f)), "-0.0f32"},
          {"zero", c(F(0.0f)), "0.0f32"},
          {"small", c(F(0.00001f)), "1e-5f32"},
          {"smaller", c(F(1.5e-7f)), "1.5e-7f32"},
          {"lower bound is plain", c(F(1e-4f)), "0.0001f32"},
          {"large", c(F(123456.0f)), "123456.0f32"},
          {"below 1e16", c(F(1e15f)), "1000000000000000.0f32"},
          {"1e16", c(F(1e16f)), "1e16f32"},
          {"largest", c(F(3.4028235e38f)), "3.4028235e38f32"},
          {"smallest subnormal", c(F(1e-45f)), "1e-45f32"},
          {"NaN", c(F(nan)), "f32::NAN"},
          {"infinity", c(F(inf)), "f32::INFINITY"},
          {"minus infinity", c(F(-inf)), "f32::NEG_INFINITY"},
          {"integer", c(I(-3)), "-3i32"},
          {"Q31 minimum", c(Q(-2147483647 - 1)), "-2147483648i32"},
          {"Q31 half", c(Q(1073741824)), "1073741824i32"},
          {"false", c(B(false)), "false"},
          {"true", c(B(true)), "true"},
      },
      {});
}

// The text of a slot comes from one of two places. Work, commit and Q31 slots are elements of an
// array whose name the bindings may replace; float states and float, logic and integer memory take
// whole texts from the name lists, indexed by slot number.
TEST(RustRender, SlotsAndNames) {
  // One tree under three sets of bindings shows that the array's name changes while the index and
  // the constant stay.
  const Expr sum = bin(K::Add, slot(K::WorkFloat, 3), c(F(2.0f)));
  EXPECT_EQ(render(sum, sys_bindings()), "(sys.work_float[3]) + (2.0f32)");
  EXPECT_EQ(render(sum, derivative_bindings()), "(work_float[3]) + (2.0f32)");
  EXPECT_EQ(render(sum, {}), "(work[3]) + (2.0f32)");

  // A list entry is inserted as it stands, so it can be a path with an index of its own.
  const std::vector<std::string> states = {"sys.state[0]", "sys.state[1]", "sys.state[2]"};
  EXPECT_EQ(render(slot(K::StateFloat, 1), {}, false, states), "sys.state[1]");
  // Index 5 lies past the three names, which yields the default of the slot's type instead of a
  // read outside the list.
  EXPECT_EQ(render(slot(K::StateFloat, 5), {}, false, states), "0.0f32");
  EXPECT_EQ(render(slot(K::LogicMemory, 0), {}), "false");
  EXPECT_EQ(render(slot(K::IntegerMemory, 2), {}), "0i32");
  EXPECT_EQ(render(slot(K::FloatMemory, 0), {}), "0.0f32");
  EXPECT_EQ(render(slot(K::BlockInput, 0), {}), "0.0f32");
  // Called directly because render has no argument for the float memory list, the second of the
  // four; the logic list, the third, follows below.
  EXPECT_EQ(codegen(slot(K::FloatMemory, 1), kNoNames, std::vector<std::string>{"a", "b"}, kNoNames, kNoNames, {},
                    false),
            "b");
  EXPECT_EQ(codegen(slot(K::LogicMemory, 0), kNoNames, kNoNames, std::vector<std::string>{"l"}, kNoNames, {}, false),
            "l");

  // These kinds need neither a list nor a binding: each has a default array name, to which the
  // slot number is added as index.
  const std::pair<ExprKind, const char*> arrays[] = {
      {K::WorkFloat, "work[4]"},         {K::WorkLogic, "logic_work[4]"},      {K::WorkQ31, "work_q31[4]"},
      {K::WorkInteger, "work_integer[4]"}, {K::CommitFloat, "commit[4]"},      {K::CommitLogic, "logic_commit[4]"},
      {K::CommitQ31, "commit_q31[4]"},   {K::CommitInteger, "commit_integer[4]"},
      {K::StateQ31Sat, "state_q31_sat[4]"}, {K::StateQ31Wrap, "state_q31_wrap[4]"},
      {K::Q31Memory, "q31_memory[4]"},
  };
  // The table has no labels, so the kind's name identifies a failing entry.
  for (const auto& [kind, text] : arrays) EXPECT_EQ(render(slot(kind, 4), {}), text) << expr_kind_name(kind);
  // A binding can change more than the prefix: the array is q31_memory by default and
  // sys.memory_q31 here.
  EXPECT_EQ(render(slot(K::Q31Memory, 4), sys_bindings()), "sys.memory_q31[4]");
  EXPECT_EQ(render(slot(K::StateQ31Wrap, 4), derivative_bindings()), "state_q31_wrap[4]");

  // The let brings k into scope for its body without any binding, while t has to be bound by the
  // caller. The next check reads k outside a let, where it counts as unbound and falls back to
  // 0.0f32.
  EXPECT_EQ(render(Expr::let("k", c(I(2)), bin(K::Mul, var("k"), var("t"))), names_bound({"t"})),
            "{ let k = 2i32; (k) * (t) }");
  EXPECT_EQ(render(var("k"), names_bound({"t"})), "0.0f32");
  // A let's name shadows a binding of the same name inside its body only; in Rust it
  // takes a name of its own, which hides nothing the caller binds.
  EXPECT_EQ(render(bin(K::Add, Expr::let("t", c(F(1)), var("t")), var("t")), {{"t", "time"}}),
            "({ let _t_1 = 1.0f32; _t_1 }) + (time)");
}

// A `let` keeps its name where rustc takes it as a local that hides nothing its body
// reads; else it takes "_{letters}_{n}", which no name of the tree holds. A `let` its
// body's text does not read binds nothing.
TEST(RustRender, LetNames) {
  // A slot as the bound value makes it visible in the text whether the value is still evaluated
  // when the let binds nothing.
  const Expr x = slot(K::WorkFloat, 0);
  // Takes value and body by value and moves them into the node, so x can be reused in every row.
  const auto let = [](const char* name, Expr value, Expr body) { return Expr::let(name, std::move(value), std::move(body)); };
  // A new name is built from the old one: letters go to lower case, runs of underscores shrink to
  // one, and characters outside ASCII drop out, with v standing in when nothing is left. The
  // number then rises until the name is free. In the last row Kp gives kp, but the inner let
  // already holds _kp_1, so the outer one becomes _kp_2 and the inner value reads _kp_2.
  expect_rows(
      {
          {"a plain name", let("gain_2", x, var("gain_2")), "{ let gain_2 = work[0]; gain_2 }"},
          {"hidden by another of its name", let("u", x, let("u", c(F(3)), var("u"))),
           "{ let _ = work[0]; { let u = 3.0f32; u } }"},
          {"read in the other's value", let("u", x, let("u", var("u"), var("u"))),
           "{ let u = work[0]; { let u = u; u } }"},
          {"not read", let("u", x, c(F(1))), "{ let _ = work[0]; 1.0f32 }"},
          {"t, which the caller binds", let("t", x, var("t")), "{ let _t_1 = work[0]; _t_1 }"},
          {"an array the body reads", let("work", c(F(2)), bin(K::Mul, var("work"), x)),
           "{ let _work_1 = 2.0f32; (_work_1) * (work[0]) }"},
          {"the system state", let("sys", x, var("sys")), "{ let _sys_1 = work[0]; _sys_1 }"},
          {"a keyword", let("fn", x, var("fn")), "{ let _fn_1 = work[0]; _fn_1 }"},
          {"upper case", let("Kp", x, var("Kp")), "{ let _kp_1 = work[0]; _kp_1 }"},
          {"two underscores inside", let("x__y", x, var("x__y")), "{ let _x_y_1 = work[0]; _x_y_1 }"},
          {"an underscore", let("_", x, var("_")), "{ let _v_1 = work[0]; _v_1 }"},
          {"not ASCII", let("u\u00aa", x, var("u\u00aa")), "{ let _u_1 = work[0]; _u_1 }"},
          {"a new name the tree holds", let("Kp", x, let("_kp_1", var("Kp"), var("_kp_1"))),
           "{ let _kp_2 = work[0]; { let _kp_1 = _kp_2; _kp_1 } }"},
      },
      names_bound({"t"}));
}

// Where a whole expression stands (the result, a call's argument, a condition, a
// branch, a let's value and body) its enclosing parentheses go, which rustc warns of;
// a text that starts with a block keeps them, as Rust needs them there.
TEST(RustRender, NoParenthesesAroundAWholeExpression) {
  // The Q31 and integer slots bring conversions and register reads into the positions under test,
  // and the logic slot serves as a condition that needs no comparison.
  const Expr q = slot(K::WorkQ31, 0), l = slot(K::WorkLogic, 3), n = slot(K::IntegerMemory, 0);
  // This text stands in for IntegerMemory 0. Without the outer parentheses, Rust would take the
  // unsafe block at the start of a branch as a finished statement and fail on the "as i32" after
  // it.
  const std::vector<std::string> registers = {"(unsafe { core::ptr::read_volatile(0x40000020 as *const u16) } as i32)"};
  // A leading and a closing parenthesis are not enough to strip a pair; they have to enclose the
  // whole text. In "(work_q31[0]) as f32 / 2147483648.0" the first pair closes early and has to
  // stay.
  const struct {
    const char* label;
    Expr expr;
    const char* text;
  } rows[] = {
      {"a conversion as the result", un(K::ToFloat, q), "(work_q31[0]) as f32 / 2147483648.0"},
      {"a function's argument", un(K::Sqrt, un(K::ToFloat, q)), "libm::sqrtf((work_q31[0]) as f32 / 2147483648.0)"},
      {"a method's argument", bin(K::AddSat, q, un(K::ToQ31, c(F(0.5f)))),
       "(work_q31[0]).saturating_add(((0.5f32) * 2147483648.0) as i32)"},
      {"a condition and the branches", tri(K::If, un(K::Not, l), un(K::ToFloat, q), c(F(1.0f))),
       "if !(logic_work[3]) { (work_q31[0]) as f32 / 2147483648.0 } else { 1.0f32 }"},
      {"a let's value and body", Expr::let("k", un(K::ToFloat, q), bin(K::Mul, var("k"), var("k"))),
       "{ let k = (work_q31[0]) as f32 / 2147483648.0; (k) * (k) }"},
      {"a register read in a branch", tri(K::If, l, n, c(I(0))),
       "if logic_work[3] { (unsafe { core::ptr::read_volatile(0x40000020 as *const u16) } as i32) } else { 0i32 }"},
      {"a register read as the result", n, "(unsafe { core::ptr::read_volatile(0x40000020 as *const u16) } as i32)"},
  };
  // The registers go in as the integer memory names, the last argument of render.
  for (const auto& row : rows) EXPECT_EQ(render(row.expr, {}, false, kNoNames, registers), row.text) << row.label;
}

// Converting the name dt to Q31 is a special case: when the bindings hold DT_Q31, its text
// replaces the whole conversion, so the generated code does no float arithmetic for it. Without
// that binding dt goes through the ordinary conversion.
TEST(RustRender, TimeStepInQ31) {
  EXPECT_EQ(render(un(K::ToQ31, var("dt")), {{"dt", "dt"}, {"DT_Q31", "2147484i32"}}), "2147484i32");
  EXPECT_EQ(render(un(K::ToQ31, var("dt")), {{"dt", "dt"}}), "((dt) * 2147483648.0) as i32");
  EXPECT_EQ(render(un(K::ToQ31, var("dt")), sys_bindings()), "0i32");
  // Anything other than plain dt takes the ordinary template. The sum gets its own parentheses
  // because the multiplication would otherwise bind to (b) alone.
  EXPECT_EQ(render(un(K::ToQ31, bin(K::Add, var("a"), var("b"))), names_bound({"a", "b"})),
            "(((a) + (b)) * 2147483648.0) as i32");
}

// The operator templates, over names of no known type.
TEST(RustRender, OperatorTemplates) {
  // Without known types the renderer cannot choose between integer, float and Q31 forms, so each
  // operator falls back to one fixed template. The parentheses around operands keep the tree's
  // grouping whatever Rust's precedence is.
  const Expr a = var("a"), b = var("b"), x = var("x");
  // DivQ31 works in i64, where a raw i32 shifted left by 31 still fits; 0.5 / 0.5 is 2^61 / 2^30 =
  // 2^31, which the clamp brings down to i32::MAX. Shift counts are held to 0..31 because Rust
  // rejects or masks larger ones. Pow with 0.5 tests for minus infinity, whose root is NaN though
  // pow gives infinity, and fabsf turns the root of -0 into +0. Pow 0 still evaluates its base.
  expect_rows(
      {
          {"Add", bin(K::Add, a, b), "(a) + (b)"},
          {"Sub", bin(K::Sub, a, b), "(a) - (b)"},
          {"Mul", bin(K::Mul, a, b), "(a) * (b)"},
          {"Div", bin(K::Div, a, b), "(a) / (b)"},
          {"Mod", bin(K::Mod, a, b), "(a) % (b)"},
          {"AddSat", bin(K::AddSat, a, b), "(a).saturating_add(b)"},
          {"AddWrap", bin(K::AddWrap, a, b), "(a).wrapping_add(b)"},
          {"SubSat", bin(K::SubSat, a, b), "(a).saturating_sub(b)"},
          {"SubWrap", bin(K::SubWrap, a, b), "(a).wrapping_sub(b)"},
          {"MulQ31", bin(K::MulQ31, a, b), "(((a) as i64 * (b) as i64) >> 31) as i32"},
          {"DivQ31", bin(K::DivQ31, a, b),
           "{ let (_l, _r) = ((a) as i64, (b) as i64); if _r == 0 { i32::MAX } else { (((_l << 31) / "
           "_r).clamp(i32::MIN as i64, i32::MAX as i64)) as i32 } }"},
          {"ToFloat", un(K::ToFloat, x), "(x) as f32 / 2147483648.0"},
          {"ToQ31", un(K::ToQ31, x), "((x) * 2147483648.0) as i32"},
          {"IntToFloat", un(K::IntToFloat, x), "(x) as f32"},
          {"Min", bin(K::Min, a, b), "(a).min(b)"},
          {"Max", bin(K::Max, a, b), "(a).max(b)"},
          {"Clamp", tri(K::Clamp, x, var("lo"), var("hi")), "(x).max(lo).min(hi)"},
          {"Neg", un(K::Neg, x), "-(x)"},
          {"And", bin(K::And, a, b), "(a) && (b)"},
          {"Or", bin(K::Or, a, b), "(a) || (b)"},
          {"Not", un(K::Not, x), "!(x)"},
          {"Xor", bin(K::Xor, a, b), "(a) ^ (b)"},
          {"BitAnd", bin(K::BitAnd, a, b), "(a) & (b)"},
          {"BitOr", bin(K::BitOr, a, b), "(a) | (b)"},
          {"BitXor", bin(K::BitXor, a, b), "(a) ^ (b)"},
          {"BitNot", un(K::BitNot, x), "!(x)"},
          {"Shl", bin(K::Shl, a, b), "(a) << (b).clamp(0, 31)"},
          {"Shr", bin(K::Shr, a, b), "(a) >> (b).clamp(0, 31)"},
          {"Eq", bin(K::Eq, a, b), "(a) == (b)"},
          {"Neq", bin(K::Neq, a, b), "(a) != (b)"},
          {"Lt", bin(K::Lt, a, b), "(a) < (b)"},
          {"Lte", bin(K::Lte, a, b), "(a) <= (b)"},
          {"Gte", bin(K::Gte, a, b), "(a) >= (b)"},
          {"Gt", bin(K::Gt, a, b), "(a) > (b)"},
          {"If", tri(K::If, var("c"), a, b), "if c { a } else { b }"},
          {"Let", Expr::let("k", a, bin(K::Add, var("k"), b)), "{ let k = a; (k) + (b) }"},
          {"Sin", un(K::Sin, x), "libm::sinf(x)"},
          {"Cos", un(K::Cos, x), "libm::cosf(x)"},
          {"Sqrt", un(K::Sqrt, x), "libm::sqrtf(x)"},
          {"Pow", bin(K::Pow, a, c(F(3))), "libm::powf(a, 3.0f32)"},
          // The exponents an optimiser rewrites, written rewritten; one only the run knows
          // chosen at run time.
          {"Pow 2", bin(K::Pow, a, c(F(2))), "{ let _p: f32 = a; _p * _p }"},
          {"Pow of integer 2", bin(K::Pow, a, c(I(2))), "{ let _p: f32 = a; _p * _p }"},
          {"Pow -1", bin(K::Pow, a, c(F(-1))), "1.0f32 / (a)"},
          {"Pow 0.5", bin(K::Pow, a, c(F(0.5f))),
           "{ let _p: f32 = a; if _p == f32::NEG_INFINITY { f32::INFINITY } else { libm::fabsf(libm::sqrtf(_p)) } }"},
          {"Pow 0", bin(K::Pow, a, c(F(-0.0f))), "{ let _ = a; 1.0f32 }"},
          {"Pow 1", bin(K::Pow, a, c(F(1))), "a"},
          {"Pow at run time", bin(K::Pow, a, b),
           "{ let (_p, _e): (f32, f32) = (a, b); if _e == 2.0f32 { _p * _p } else if _e == -1.0f32 { 1.0f32 / _p } "
           "else if _e == 0.5f32 { if _p == f32::NEG_INFINITY { f32::INFINITY } else { libm::fabsf(libm::sqrtf(_p)) } "
           "} else if _e == 0.0f32 { 1.0f32 } else if _e == 1.0f32 { _p } else { libm::powf(_p, _e) } }"},
          {"Abs", un(K::Abs, x), "libm::fabsf(x)"},
          {"Floor", un(K::Floor, x), "libm::floorf(x)"},
      },
      names_bound({"a", "b", "c", "x", "lo", "hi"}));
  // The micromath flag swaps the function names and leaves the rest alone, including the rewritten
  // exponents: Pow 0.5 keeps its test for minus infinity. Calling through the path F32Ext:: works
  // in Rust without the trait being imported by name, though the crate has to be available.
  expect_rows(
      {
          {"Sin", un(K::Sin, x), "micromath::F32Ext::sin(x)"},
          {"Cos", un(K::Cos, x), "micromath::F32Ext::cos(x)"},
          {"Sqrt", un(K::Sqrt, x), "micromath::F32Ext::sqrt(x)"},
          {"Pow", bin(K::Pow, a, c(F(3))), "micromath::F32Ext::powf(a, 3.0f32)"},
          {"Pow 0.5", bin(K::Pow, a, c(F(0.5f))),
           "{ let _p: f32 = a; if _p == f32::NEG_INFINITY { f32::INFINITY } else { "
           "micromath::F32Ext::abs(micromath::F32Ext::sqrt(_p)) } }"},
          {"Abs", un(K::Abs, x), "micromath::F32Ext::abs(x)"},
          {"Floor", un(K::Floor, x), "micromath::F32Ext::floor(x)"},
      },
      names_bound({"a", "b", "x"}), true);
}

// Where the language converts implicitly, the text converts as the evaluator does.
TEST(RustRender, ConversionsFollowTheOperandTypes) {
  // One slot of each type; the kind of the slot tells the renderer the type, which the bound names
  // of the operator table lack.
  const Expr q = slot(K::WorkQ31, 0), n = slot(K::WorkInteger, 1), f = slot(K::WorkFloat, 2), l = slot(K::WorkLogic, 3);
  // Scaling is what makes types matter. Integer 1 against Q31 raw 1073741824 is compared as 1.0 <
  // 0.5, which is false, whereas the raw numbers would say true. An integer operand pulls float
  // arithmetic to i32, so 2.7 enters the subtraction as 2. A true Bool becomes i32::MAX because
  // Q31 cannot hold 1.0. An if with branches of different types is converted inside each branch,
  // since Rust wants one type for both and each needs its own formula. Float min and max return
  // the other operand when one is NaN.
  expect_rows(
      {
          {"float() of a Q31 scales", un(K::ToFloat, q), "(work_q31[0]) as f32 / 2147483648.0"},
          {"float() of an integer does not", un(K::ToFloat, n), "(work_integer[1]) as f32"},
          {"float() of a float is itself", un(K::ToFloat, f), "work[2]"},
          {"float() of a Bool", un(K::ToFloat, l), "if logic_work[3] { 1.0f32 } else { 0.0f32 }"},
          {"int-to-float of a Q31 scales", un(K::IntToFloat, q), "(work_q31[0]) as f32 / 2147483648.0"},
          {"q31() of an integer keeps the raw value", un(K::ToQ31, n), "work_integer[1]"},
          {"q31() of a float", un(K::ToQ31, f), "((work[2]) * 2147483648.0) as i32"},
          {"q31() of a Bool", un(K::ToQ31, l), "if logic_work[3] { i32::MAX } else { 0i32 }"},
          {"integers add wrapping", bin(K::Add, n, c(I(1))), "(work_integer[1]).wrapping_add(1i32)"},
          {"an integer sum takes the float truncated", bin(K::Sub, c(F(2.7f)), n),
           "(((2.7f32) as i32)).wrapping_sub(work_integer[1])"},
          {"integer negation wraps", un(K::Neg, n), "(work_integer[1]).wrapping_neg()"},
          {"shift counts are clamped", bin(K::Shl, n, c(I(40))), "(work_integer[1]) << (40i32).clamp(0, 31)"},
          {"shifting a float truncates it", bin(K::Shr, f, c(I(1))), "(((work[2]) as i32)) >> (1i32).clamp(0, 31)"},
          {"bitwise on Bools", bin(K::BitAnd, l, l), "(((logic_work[3]) as i32)) & (((logic_work[3]) as i32))"},
          {"integer min", bin(K::Min, n, c(I(2))), "(work_integer[1]).min(2i32)"},
          {"float min orders -0 below +0",
           bin(K::Min, f, c(F(0))),
           "{ let (_a, _b) = (work[2], 0.0f32); if _a.is_nan() { _b } else if _b.is_nan() || _a < _b || (_a == _b && "
           "_a.is_sign_negative()) { _a } else { _b } }"},
          {"float max",
           bin(K::Max, f, c(F(0))),
           "{ let (_a, _b) = (work[2], 0.0f32); if _a.is_nan() { _b } else if _b.is_nan() || _a > _b || (_a == _b && "
           "!_a.is_sign_negative()) { _a } else { _b } }"},
          {"integer clamp", tri(K::Clamp, n, c(I(0)), c(F(9.5f))), "(work_integer[1]).max(0i32).min((9.5f32) as i32)"},
          {"Q31 and integer order as floats", bin(K::Lt, n, q),
           "(((work_integer[1]) as f32)) < (((work_q31[0]) as f32 / 2147483648.0))"},
          {"Q31 pairs order raw", bin(K::Lt, q, q), "(work_q31[0]) < (work_q31[0])"},
          {"mixed pairs with an integer compare as integers", bin(K::Eq, f, n),
           "(((work[2]) as i32)) == (work_integer[1])"},
          {"other mixed pairs are unequal", bin(K::Eq, f, l), "false"},
          {"and are not equal", bin(K::Neq, q, f), "true"},
          {"conditions test against zero", tri(K::If, f, c(F(1)), c(F(2))),
           "if (work[2]) != 0.0f32 { 1.0f32 } else { 2.0f32 }"},
          {"logic of numbers", bin(K::And, n, un(K::Not, q)), "(((work_integer[1]) != 0i32)) && (!(((work_q31[0]) != 0i32)))"},
          {"Q31 operators take floats as Q31", bin(K::AddSat, f, q),
           "((((work[2]) * 2147483648.0) as i32)).saturating_add(work_q31[0])"},
          {"maths of an integer", un(K::Sqrt, n), "libm::sqrtf((work_integer[1]) as f32)"},
          {"an if of two types converts branch by branch", un(K::ToFloat, tri(K::If, l, n, q)),
           "if logic_work[3] { (work_integer[1]) as f32 } else { (work_q31[0]) as f32 / 2147483648.0 }"},
          {"let-bound names keep their type", Expr::let("k", n, un(K::ToFloat, var("k"))),
           "{ let k = work_integer[1]; (k) as f32 }"},
      },
      {});
}

// Names bound with their kinds render as slots of those kinds do; the same names
// without kinds keep the templates as they stand.
TEST(RustRender, BoundKindsTypeTheNames) {
  // The letters match the kinds given below; x is bound but gets no kind, to show that one untyped
  // operand is enough to fall back to the template.
  const Expr f = var("f"), g = var("g"), n = var("n"), q = var("q"), l = var("l"), x = var("x");
  // Shared by both columns of the table, so that a difference between them can come from the kinds
  // alone.
  const CodegenBindings bindings = names_bound({"f", "g", "n", "q", "l", "x"});
  // z has a kind but no binding. A kind does not bring a name into scope, so z still renders as
  // 0.0f32, and its negation is not the wrapping integer form.
  const BoundKinds kinds = {{"f", Value::Kind::Float},   {"g", Value::Kind::Float}, {"n", Value::Kind::Integer},
                            {"q", Value::Kind::Q31},     {"l", Value::Kind::Bool},  {"z", Value::Kind::Integer}};
  // The expected text for min(f, g). NaN is tested first because comparisons with it are false;
  // the sign test then decides between equal values, so that min(+0, -0) gives -0 in either order.
  const std::string min_fg =
      "{ let (_a, _b) = (f, g); if _a.is_nan() { _b } else if _b.is_nan() || _a < _b || (_a == _b && "
      "_a.is_sign_negative()) { _a } else { _b } }";
  // Each row holds two expected texts, one without kinds and one with them. For the float clamp
  // the typed text nests a max inside a min; both blocks use _a and _b, which works because the
  // inner block is evaluated before the outer names are bound.
  const struct {
    const char* label;
    Expr expr;
    std::string untyped, typed;
  } rows[] = {
      {"float min orders -0 and NaN", bin(K::Min, f, g), "(f).min(g)", min_fg},
      {"float max", bin(K::Max, f, c(F(0))), "(f).max(0.0f32)",
       "{ let (_a, _b) = (f, 0.0f32); if _a.is_nan() { _b } else if _b.is_nan() || _a > _b || (_a == _b && "
       "!_a.is_sign_negative()) { _a } else { _b } }"},
      {"float clamp", tri(K::Clamp, f, g, c(F(1))), "(f).max(g).min(1.0f32)",
       "{ let (_a, _b) = ({ let (_a, _b) = (f, g); if _a.is_nan() { _b } else if _b.is_nan() || _a > _b || (_a == "
       "_b && !_a.is_sign_negative()) { _a } else { _b } }, 1.0f32); if _a.is_nan() { _b } else if _b.is_nan() || "
       "_a < _b || (_a == _b && _a.is_sign_negative()) { _a } else { _b } }"},
      {"integer add wraps", bin(K::Add, n, n), "(n) + (n)", "(n).wrapping_add(n)"},
      {"integer sub wraps, a Q31 taken raw", bin(K::Sub, n, q), "(n) - (q)", "(n).wrapping_sub(q)"},
      {"integer negation wraps", un(K::Neg, n), "-(n)", "(n).wrapping_neg()"},
      {"a float with an integer adds as integers", bin(K::Add, f, n), "(f) + (n)", "(((f) as i32)).wrapping_add(n)"},
      {"float() of an integer does not scale", un(K::ToFloat, n), "(n) as f32 / 2147483648.0", "(n) as f32"},
      {"float() of a Q31 scales", un(K::ToFloat, q), "(q) as f32 / 2147483648.0", "(q) as f32 / 2147483648.0"},
      {"float() of a float is itself", un(K::ToFloat, f), "(f) as f32 / 2147483648.0", "f"},
      {"a float condition is tested against zero", tri(K::If, f, c(F(1)), c(F(2))),
       "if f { 1.0f32 } else { 2.0f32 }", "if (f) != 0.0f32 { 1.0f32 } else { 2.0f32 }"},
      {"a Bool condition stands", tri(K::If, l, f, g), "if l { f } else { g }", "if l { f } else { g }"},
      {"an integer equals a float truncated", bin(K::Eq, f, n), "(f) == (n)", "(((f) as i32)) == (n)"},
      {"Q31 and float order as floats", bin(K::Lt, q, f), "(q) < (f)", "(((q) as f32 / 2147483648.0)) < (f)"},
      {"a name without a kind keeps the template", bin(K::Min, f, x), "(f).min(x)", "(f).min(x)"},
      {"a kind of a name the caller does not bind counts for nothing", un(K::Neg, var("z")), "-(0.0f32)",
       "-(0.0f32)"},
  };
  // The same tree is rendered twice with the same lists and bindings.
  for (const auto& row : rows) {
    EXPECT_EQ(codegen(row.expr, kNoNames, kNoNames, kNoNames, kNoNames, bindings, false), row.untyped) << row.label;
    // kinds is the trailing argument and can be left out, as the call before does; names then
    // count as untyped.
    EXPECT_EQ(codegen(row.expr, kNoNames, kNoNames, kNoNames, kNoNames, bindings, false, kinds), row.typed)
        << row.label;
  }
  // A store converts a name of a known kind to the slot's type.
  EXPECT_EQ(codegen_store(f, StatementKind::AssignWorkInteger, kNoNames, kNoNames, kNoNames, kNoNames, bindings, false,
                          kinds),
            "(f) as i32");
  // An integer goes into a Q31 slot as its raw value, the same rule as q31() of an integer, so no
  // scaling and no cast appears.
  EXPECT_EQ(codegen_store(n, StatementKind::AssignWorkQ31, kNoNames, kNoNames, kNoNames, kNoNames, bindings, false,
                          kinds),
            "n");
  // A decision on a float name tests it against zero.
  EXPECT_EQ(codegen_decision("_if0", f, kNoNames, kNoNames, kNoNames, kNoNames, bindings, false), "let _if0 = f;");
  // The kind is what adds the comparison: Rust's if takes a bool, and the f32 held by _if0 would
  // not do as a condition.
  EXPECT_EQ(codegen_decision("_if0", f, kNoNames, kNoNames, kNoNames, kNoNames, bindings, false, kinds),
            "let _if0 = (f) != 0.0f32;");
}

// A decision is emitted as a let statement that holds a condition under a name, which later
// expressions can read.
TEST(RustRender, Decisions) {
  const std::vector<std::string> none;
  // A comparison already yields a Bool, so it is used as it stands. The name x comes from the
  // float memory list, not from a binding.
  EXPECT_EQ(codegen_decision("_if0", bin(K::Gt, slot(K::FloatMemory, 0), c(F(0))), none,
                             std::vector<std::string>{"x"}, none, none, {}, false),
            "let _if0 = (x) > (0.0f32);");
  // A float slot is no condition by itself, so the text compares it with zero; any nonzero value
  // counts as true.
  EXPECT_EQ(codegen_decision("_if1", slot(K::WorkFloat, 0), none, none, none, none, sys_bindings(), false),
            "let _if1 = (sys.work_float[0]) != 0.0f32;");
  // A nested decision reads its parent's; a branch of another type is tested too.
  EXPECT_EQ(codegen_decision("_if2", tri(K::If, var("_if0"), slot(K::WorkFloat, 0), c(B(false))), none, none, none,
                             none, names_bound({"_if0"}), false),
            "let _if2 = if _if0 { (work[0]) != 0.0f32 } else { false };");
}

// A store converts its value to the slot's type as the evaluator does: a RegisterWrite
// whose value input is open stores the Float default into integer memory.
TEST(RustRender, StoresConvertToTheSlotType) {
  using SK = StatementKind;
  // The values cover a float constant, an integer slot and a Bool slot; f is the Float default
  // that an open input supplies.
  const Expr f = c(F(0.0f)), n = slot(K::WorkInteger, 1), l = slot(K::WorkLogic, 3);
  const std::vector<std::string> none;
  // The statement kind gives the target type and the expression gives the source type. Equal types
  // add no conversion. For an if whose branches differ, the cast goes inside the branch that needs
  // it, so the integer branch stays bare while 0.0f32 is cast. A kind that stores nothing, such as
  // If, has no target type and leaves the text alone.
  const struct {
    const char* label;
    SK kind;
    Expr expr;
    const char* text;
  } rows[] = {
      {"Float into integer memory", SK::AssignIntegerMemory, f, "(0.0f32) as i32"},
      {"an if of two types, branch by branch", SK::AssignIntegerMemory, tri(K::If, l, f, n),
       "if logic_work[3] { (0.0f32) as i32 } else { work_integer[1] }"},
      {"integer into a float state", SK::AssignStateFloat, n, "(work_integer[1]) as f32"},
      {"Float into a logic output", SK::AssignWorkLogic, f, "(0.0f32) != 0.0f32"},
      {"Float into a Q31 state", SK::AssignStateQ31Sat, f, "((0.0f32) * 2147483648.0) as i32"},
      {"same type as it stands", SK::AssignWorkInteger, n, "work_integer[1]"},
      {"no store: as codegen writes it", SK::If, n, "work_integer[1]"},
  };
  // Bindings are empty, so slots appear under their default array names.
  for (const auto& row : rows)
    EXPECT_EQ(codegen_store(row.expr, row.kind, none, none, none, none, {}, false), row.text) << row.label;
}

// Local slots and parameters have no Rust text of their own, so codegen ends the process with a
// message that names the missing step instead of emitting a default. EXPECT_DEATH runs the call in
// a child process and matches its error output against a regular expression.
TEST(RustRenderDeath, UnplacedNodesStopTheProgram) {
  EXPECT_DEATH(render(slot(K::LocalWorkQ31, 0), {}),
               "Local Work variants must be turned into global variants by offset_state before codegen");
  EXPECT_DEATH(render(slot(K::LocalStateQ31Wrap, 0), {}),
               "LocalStateQ31 variants must be turned into StateQ31Sat/Wrap by offset_state before codegen");
  EXPECT_DEATH(render(slot(K::LocalIntegerMemory, 0), {}),
               "Local Memory variants must be turned into global variants by offset_state before codegen");
  // The parameter's name contains a quote, which the message prints escaped. The pattern has to
  // escape that backslash for the regular expression and again for the C++ string, hence the run
  // of backslashes. Parentheses are escaped too, or they would form groups.
  EXPECT_DEATH(render(un(K::Neg, Expr::parameter("g\"ain")), {}),
               "Expr::Parameter\\(\"g\\\\\"ain\"\\) reached codegen\\(\\); compiler must fold parameters to Const "
               "before Compact codegen \\(sub-plan 25/05b\\)");
}

// The search looks for Sin and Cos at any depth, through conversions, other functions and both
// parts of a let. Other maths functions do not count, so sqrt alone gives false although it also
// renders as a library call.
TEST(RustRender, UsesTrig) {
  const Expr x = var("x"), y = var("y");
  const struct {
    const char* label;
    Expr e;
    bool trig;
  } rows[] = {
      {"sqrt of sin", un(K::Sqrt, un(K::Sin, x)), true},
      {"pow of cos", bin(K::Pow, un(K::Cos, x), c(F(2))), true},
      {"inside a conversion", bin(K::AddSat, un(K::ToQ31, un(K::Sin, x)), y), true},
      {"in a let body", Expr::let("k", x, un(K::Cos, var("k"))), true},
      {"in a let value", Expr::let("k", un(K::Sin, x), var("k")), true},
      {"sqrt", un(K::Sqrt, x), false},
      {"floor of abs", un(K::Floor, un(K::Abs, x)), false},
      {"leaf", x, false},
  };
  for (const auto& row : rows) EXPECT_EQ(uses_trig(row.e), row.trig) << row.label;
}

// A parameter's name is put in upper case and looked up in the tunable set. If found, it becomes a
// variable qualified by the type name; if not, its value is inserted as a constant. Thus gain
// gives Gain::GAIN or 2.0.
TEST(RustRender, FoldParametersQualified) {
  const ParameterValues values = {{"gain", F(2.0f)}};
  // The parameter other has neither a value nor a tunable entry and stays a Parameter in every
  // row. Rendering such a tree would end the process, so callers need a value or a tunable name
  // for each parameter first.
  const struct {
    const char* label;
    std::set<std::string, std::less<>> tunable;
    const char* folded;
  } rows[] = {
      {"tunable", {"GAIN"}, "Mul(Var(Gain::GAIN), Parameter(other))"},
      {"not tunable", {}, "Mul(Const(Float(2.0)), Parameter(other))"},
      {"other names tunable", {"OFFSET"}, "Mul(Const(Float(2.0)), Parameter(other))"},
      {"lower-case tunable names do not match", {"gain"}, "Mul(Const(Float(2.0)), Parameter(other))"},
  };
  // The tree is built anew for each row because folding rewrites it in place, and a second pass
  // would find no gain left.
  for (const auto& row : rows) {
    Expr e = bin(K::Mul, Expr::parameter("gain"), Expr::parameter("other"));
    fold_parameters_qualified(e, values, "Gain", row.tunable);
    EXPECT_EQ(print_expr(e), row.folded) << row.label;
  }
  // Upper case covers letters outside ASCII: ö becomes Ö, while ß stays one character and does not
  // turn into SS, so the tunable set has to spell it that way. The empty value map shows that a
  // tunable name needs no value.
  Expr unicode = Expr::parameter("größe");
  fold_parameters_qualified(unicode, {}, "T", {"GRÖßE"});
  EXPECT_EQ(print_expr(unicode), "Var(T::GRÖßE)");

  // The list form applies the same folding to a whole update record. Outputs and decisions are
  // both filled, since a parameter left in either would reach codegen.
  UpdateExprs r;
  r.outputs.push_back(Expr::parameter("gain"));
  r.decisions.push_back({"_if0", Expr::parameter("gain")});
  fold_parameters_qualified_lists(r, values, "Gain", {"GAIN"});
  EXPECT_EQ(print_record(r), "outputs[0]: Var(Gain::GAIN)\ndecide _if0: Var(Gain::GAIN)\n");
}

// Names are appended in the order they are first met, and one already in the vector is not added
// again. Starting from c, the first tree meets b, a, b and gives c, b, a; the let then meets c,
// which is known, and d in its body.
TEST(RustRender, CollectParameterNames) {
  // Starts with an entry to show that collecting adds to the caller's vector instead of clearing
  // it, so several trees can share one list.
  std::vector<std::string> names = {"c"};
  collect_parameter_names(bin(K::Add, Expr::parameter("b"), bin(K::Mul, Expr::parameter("a"), Expr::parameter("b"))),
                          names);
  collect_parameter_names(Expr::let("k", Expr::parameter("c"), Expr::parameter("d")), names);
  EXPECT_EQ(names, (std::vector<std::string>{"c", "b", "a", "d"}));
}

// Replaces slots by the field names at their index and parameters by Self:: plus the upper-case
// name. A slot loses its type when it becomes a plain name, so a conversion around it has to be
// settled in the same step.
TEST(RustRender, BindFieldNames) {
  // One name per type, so index 0 is named and a higher index is not.
  const std::vector<std::string> state = {"integral"}, floats = {"prev"}, logic = {"latched"}, q31 = {"acc"},
                                 integers = {"count"};
  // StateFloat 1 has no name in the list and has to survive as a slot. The local memory kinds are
  // used here, which this rewrite accepts although codegen does not.
  Expr e = Expr::binary(
      K::Add, bin(K::Add, bin(K::Add, slot(K::StateFloat, 0), slot(K::StateFloat, 1)), Expr::parameter("gain")),
      bin(K::Add, un(K::ToFloat, slot(K::LocalIntegerMemory, 0)), un(K::ToFloat, slot(K::LocalQ31Memory, 0))));
  // The lists are positional and of one type: states, float memory, logic memory, Q31 memory,
  // integer memory. This order differs from that of codegen, which has no Q31 list.
  bind_field_names(e, state, floats, logic, q31, integers);
  // float() of the integer memory is pinned to the integer conversion before the
  // slot becomes a name; the Q31 memory keeps float(), which renders as the Q31 form.
  EXPECT_EQ(print_expr(e),
            "Add(Add(Add(Var(integral), StateFloat(1)), Var(Self::GAIN)), Add(IntToFloat(Var(count)), "
            "ToFloat(Var(acc))))");
  // The remaining slot takes its text from the states list, so s1 has to stand at index 1; the
  // entry before it fills index 0, which no slot reads any more. The integer cast has no division
  // while the Q31 one has, though both names are untyped by now.
  EXPECT_EQ(render(e, names_bound({"integral", "Self::GAIN", "count", "acc"}), false, {"0.0f32", "s1"}),
            "(((integral) + (s1)) + (Self::GAIN)) + ((((count) as f32)) + (((acc) as f32 / 2147483648.0)))");

  // The other conversions: float() of a logic slot has to become an if between 1.0 and 0.0,
  // because the untyped template would cast and scale the name, and float() of a float slot
  // vanishes. StateQ31Sat has no list here and is kept.
  Expr others = bin(K::Add, un(K::ToFloat, slot(K::LogicMemory, 0)),
                    bin(K::Add, un(K::ToFloat, slot(K::FloatMemory, 0)), slot(K::StateQ31Sat, 0)));
  bind_field_names(others, state, floats, logic, q31, integers);
  EXPECT_EQ(print_expr(others),
            "Add(If(Var(latched), Const(Float(1.0)), Const(Float(0.0))), Add(Var(prev), StateQ31Sat(0)))");
}

}  // namespace
}  // namespace qv
