/*
 * Parses block code against a ScriptContext, which supplies the input, output and parameter names,
 * and compares the printed tree or the error text with a table entry. The helper parsed folds both
 * outcomes into one string, and check runs a table of them under one context. Name resolution
 * depends on that context, so the tests on names build their own instead of using the default one.
 * The last tests call the token cursor, the brace splitter and the name resolvers directly.
 */
#include <gtest/gtest.h>

#include "lang/debug_print.h"
#include "lang/parser.h"

namespace qv {
namespace {

// Takes outputs as pairs so that the name list and the type list stay in step: entry i of both
// describes the same output.
ScriptContext context(std::vector<std::string> inputs, std::vector<std::pair<std::string, SignalType>> outputs,
                      std::set<std::string, std::less<>> parameters = {}) {
  ScriptContext cx;
  cx.input_names = std::move(inputs);
  for (auto& [name, type] : outputs) {
    cx.output_names.push_back(name);
    cx.output_types.push_back(type);
  }
  cx.parameter_names = std::move(parameters);
  return cx;
}

// Inputs a to d, one Float output y, parameters gain and limit.
const ScriptContext& basic() {
  // Static because the function returns a reference, which the default arguments of parsed and
  // check hold on to.
  static const ScriptContext cx = context({"a", "b", "c", "d"}, {{"y", SignalType::Float}}, {"gain", "limit"});
  return cx;
}

std::string parsed(std::string_view text, const ScriptContext& cx = basic()) {
  auto e = parse_expression(text, cx);
  return e ? print_expr(*e) : "error: " + e.error();
}

struct ParseCase {
  const char* label;
  const char* text;
  const char* tree;
};

void check(const std::vector<ParseCase>& cases, const ScriptContext& cx = basic()) {
  for (const ParseCase& c : cases) EXPECT_EQ(parsed(c.text, cx), c.tree) << c.label << ": " << c.text;
}

TEST(Parser, LiteralsAndPrecedence) {
  // Operators of one level group from the left: with a=5, b=3, c=1, a - b - c is (5-3)-1 = 1 and
  // not 5-(3-1) = 3. Minus before a numeric constant yields a constant, but before a slot or a
  // Bool it stays a Neg node. The smallest integer works because 2147483648 already has the low 32
  // bits of -2147483648, and negating that value in 32 bits gives it back.
  check({
      {"product with a Q31 memory", "a*q1", "Mul(BlockInput(0), LocalQ31Memory(0))"},
      {"hexadecimal", "0x10", "Const(Integer(16))"},
      {"low 32 bits of a hexadecimal literal", "0xFFFFFFFF", "Const(Integer(-1))"},
      {"low 32 bits of a decimal literal", "4294967295", "Const(Integer(-1))"},
      {"the smallest integer", "-2147483648", "Const(Integer(-2147483648))"},
      {"minus folds into a float", "-1.5", "Const(Float(-1.5))"},
      {"minus flips the sign of zero", "-0.0", "Const(Float(-0.0))"},
      {"minus folds twice", "--3", "Const(Integer(3))"},
      {"minus folds into a parenthesised constant", "-(2)", "Const(Integer(-2))"},
      {"minus before a slot", "-x1", "Neg(FloatMemory(0))"},
      {"minus before a Bool builds Neg", "-true", "Neg(Const(Bool(true)))"},
      {"float literal rounded to 32 bits", "0.1", "Const(Float(0.1))"},
      {"infinite literal", "1e39", "Const(Float(inf))"},
      {"product binds tighter", "a + b * c", "Add(BlockInput(0), Mul(BlockInput(1), BlockInput(2)))"},
      {"left associative", "a - b - c", "Sub(Sub(BlockInput(0), BlockInput(1)), BlockInput(2))"},
      {"^^ shares the comparison level", "a == b ^^ c", "Xor(Eq(BlockInput(0), BlockInput(1)), BlockInput(2))"},
      {"prefix before &&", "!a && b", "And(Not(BlockInput(0)), BlockInput(1))"},
      {"comparisons chain", "a < b < c", "Lt(Lt(BlockInput(0), BlockInput(1)), BlockInput(2))"},
      {"|| below &&", "a || b && c", "Or(BlockInput(0), And(BlockInput(1), BlockInput(2)))"},
      {"bitwise levels", "a | b ^ c & d",
       "BitOr(BlockInput(0), BitXor(BlockInput(1), BitAnd(BlockInput(2), BlockInput(3))))"},
      {"shift below sum", "a << 1 + 2", "Shl(BlockInput(0), Add(Const(Integer(1)), Const(Integer(2))))"},
      {"Q31 operators", "a +^ b -% c *q d",
       "SubWrap(AddSat(BlockInput(0), BlockInput(1)), MulQ31(BlockInput(2), BlockInput(3)))"},
      {"division forms", "a /q b / c % d",
       "Mod(Div(DivQ31(BlockInput(0), BlockInput(1)), BlockInput(2)), BlockInput(3))"},
      {"bitwise not", "~a >> 2", "Shr(BitNot(BlockInput(0)), Const(Integer(2)))"},
      {"parentheses", "(a + b) * c", "Mul(Add(BlockInput(0), BlockInput(1)), BlockInput(2))"},
  });
}

TEST(Parser, CallsLetAndIf) {
  // The long and short conversion names build the same node kinds, so to_q31 and q31 cannot be
  // told apart in the tree. In the shadowing row, a is also input 0, yet the body holds Var(a):
  // the binding is looked up before the inputs.
  check({
      {"one-argument built-ins", "sqrt(abs(floor(a)))", "Sqrt(Abs(Floor(BlockInput(0))))"},
      {"conversions", "float(q31(to_q31(to_float(a))))", "ToFloat(ToQ31(ToQ31(ToFloat(BlockInput(0)))))"},
      {"trigonometry", "sin(a) + cos(b)", "Add(Sin(BlockInput(0)), Cos(BlockInput(1)))"},
      {"two arguments", "pow(a, 2.0)", "Pow(BlockInput(0), Const(Float(2.0)))"},
      {"min and max", "min(a, max(b, c))", "Min(BlockInput(0), Max(BlockInput(1), BlockInput(2)))"},
      {"clamp keeps value, lower, upper", "clamp(a, b, c)", "Clamp(BlockInput(0), BlockInput(1), BlockInput(2))"},
      {"let", "let k = 2 in k * x1", "Let(k, Const(Integer(2)), Mul(Var(k), FloatMemory(0)))"},
      {"let shadows", "let a = 1 in a", "Let(a, Const(Integer(1)), Var(a))"},
      {"else-if chains nest as the else branch", "if c { 1 } else if d { 2 } else { 3 }",
       "If(BlockInput(2), Const(Integer(1)), If(BlockInput(3), Const(Integer(2)), Const(Integer(3))))"},
      {"t, dt, true, false", "t + dt > 0.0 && true || false",
       "Or(And(Gt(Add(Var(t), Var(dt)), Const(Float(0.0))), Const(Bool(true))), Const(Bool(false)))"},
      {"parameters", "gain * limit", "Mul(Parameter(gain), Parameter(limit))"},
  });
}

TEST(Parser, SlotNames) {
  // Brackets count from 0 and bare digits from 1, so x[2] and x3 name the same slot,
  // FloatMemory(2). A Bool index selects slot 0 even when it is true.
  check({
      {"index form counts from 0", "x[2]", "FloatMemory(2)"},
      {"digit form counts from 1", "x3", "FloatMemory(2)"},
      {"prefix alone", "x", "FloatMemory(0)"},
      {"Bool index is 0", "x[true]", "FloatMemory(0)"},
      {"Q31 saturating state", "qs2", "StateQ31Sat(1)"},
      {"Q31 saturating state, long form", "qs_s", "StateQ31Sat(0)"},
      {"Q31 wrapping state", "qs_w", "StateQ31Wrap(0)"},
      {"Q31 memory", "q[4]", "LocalQ31Memory(4)"},
      {"integer memory", "n1", "LocalIntegerMemory(0)"},
      {"float state", "s2", "StateFloat(1)"},
      {"logic memory", "l[3]", "LogicMemory(3)"},
      {"output by y", "y", "LocalWorkFloat(0)"},
  });
}

TEST(Parser, InputAndOutputNames) {
  const ScriptContext inputs = context({"u", "e"}, {});
  // The lexer makes the word in a keyword, but where an operand is expected the parser still
  // accepts it as an input name.
  check({{"exact input name", "e", "BlockInput(1)"},
         {"numbered input", "in1", "BlockInput(0)"},
         {"the word in", "in", "BlockInput(0)"}},
        inputs);
  check({{"the word in is the input called in", "in", "BlockInput(1)"}}, context({"a", "in"}, {}));
  const ScriptContext outputs =
      context({}, {{"y", SignalType::Logic}, {"z", SignalType::Float}, {"w", SignalType::Float}});
  // A slot number is the output's rank among outputs of its own area, not its place in the list.
  // Here y is Logic and takes logic slot 0, z takes float slot 0, and w, third in the list, takes
  // float slot 1.
  check({{"rank among Float outputs", "w", "LocalWorkFloat(1)"},
         {"y1 is the first output", "y1", "LocalWorkLogic(0)"},
         {"out is the first output", "out", "LocalWorkLogic(0)"},
         {"Out too", "Out", "LocalWorkLogic(0)"}},
        outputs);
  const ScriptContext mixed = context({}, {{"i", SignalType::Integer},
                                           {"f", SignalType::Any},
                                           {"g", SignalType::Float},
                                           {"q", SignalType::Q31},
                                           {"j", SignalType::Integer}});
  // Ranks for this context are i: integer 0, f: float 0, g: float 1, q: Q31 0, j: integer 1. The
  // name y4 picks the fourth output, q, and then uses its rank. With only five outputs y7 has no
  // type to rank by, so it becomes a float slot with the plain index 6.
  check({{"Any counts with Float", "g", "LocalWorkFloat(1)"},
         {"Q31 output", "y4", "LocalWorkQ31(0)"},
         {"second Integer output", "j", "LocalWorkInteger(1)"},
         {"an output without a type", "y7", "LocalWorkFloat(6)"}},
        mixed);
}

// A block that declares a parameter whose name is also a slot name gets the
// parameter: ShiftLeft and ShiftRight declare `n`.
TEST(Parser, ParametersComeBeforeSlotNames) {
  const ScriptContext shift = context({"a"}, {{"out", SignalType::Integer}}, {"n"});
  check({{"shift left by the parameter", "a << n", "Shl(BlockInput(0), Parameter(n))"},
         {"shift right by the parameter", "a >> n", "Shr(BlockInput(0), Parameter(n))"},
         {"other slot names are untouched", "n1 + x", "Add(LocalIntegerMemory(0), FloatMemory(0))"}},
        shift);
  check({{"without the parameter n is integer memory 0", "a << n", "Shl(BlockInput(0), LocalIntegerMemory(0))"}},
        context({"a"}, {{"out", SignalType::Integer}}));
  // Together with the rows above this fixes the lookup order for n: let-binding, then parameter,
  // then slot name.
  check({{"a let-bound name still wins", "let n = 1 in n", "Let(n, Const(Integer(1)), Var(n))"}}, shift);
}

TEST(Parser, ErrorTexts) {
  const char* unknown = "` — not an input, output, state, memory slot, parameter, let-binding, or t/dt";
  // The name k is unknown inside its own value, because a let-binding is visible only in the body
  // after in.
  const std::string k = std::string("error: Unknown identifier `k") + unknown;
  // Several rows depend on how the text was divided into tokens. In a*q the q belongs to the
  // operator, so the right operand is missing. A built-in such as sin is a function only before an
  // opening parenthesis and otherwise an ordinary, unknown name. Digit forms count from 1, which
  // leaves x0, in0 and y0 without a slot. A negative index is reported as an unknown name, while a
  // float index gets a type message.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a*q", "error: Unexpected end of the expression"},
      {"1.2.3 + 1", "error: Invalid number literal `1.2.3`"},
      {"x1 ; y", "error: Unexpected character `;`"},
      {"x[1+1]", "error: Expected constant index"},
      {"x[1.0]", "error: Expected integer index, got Float(1.0)"},
      {"x[-1]", std::string("error: Unknown identifier `x[-1]") + unknown},
      {"let k = k in k", k},
      {"if c { 1 }", "error: Expected `else`, got the end of the expression"},
      {"if c { 1 } else 2", "error: Expected '{' or 'if' after else"},
      {"if c { 1 } 2", "error: Expected `else`, got `2`"},
      {"sin", std::string("error: Unknown identifier `sin") + unknown},
      {"sin + 1", std::string("error: Unknown identifier `sin") + unknown},
      {"let 5 = 1 in 2", "error: Expected identifier after `let`, found `5`"},
      {"let k 1 in 2", "error: Expected `=`, got `1`"},
      {"let k = 1 k", "error: Expected `in`, got `k`"},
      {"pow(a)", "error: Expected `,`, got `)`"},
      {"min(a, b, c)", "error: Expected `)`, got `,`"},
      {"(a", "error: Expected `)`, got the end of the expression"},
      {")", "error: Unexpected token: `)`"},
      {"", "error: Unexpected end of the expression"},
      {"a b", "error: Unexpected token after expression: `b`"},
      // Tokens are named as they are written.
      {"a 0x1F", "error: Unexpected token after expression: `0x1F`"},
      {"a 1.50", "error: Unexpected token after expression: `1.50`"},
      {"a *q *q b", "error: Unexpected token: `*q`"},
      {"(a in", "error: Expected `)`, got `in`"},
      {"a = b", "error: Unexpected token after expression: `=`"},
      {"x0", std::string("error: Unknown identifier `x0") + unknown},
      {"in0", std::string("error: Unknown identifier `in0") + unknown},
      {"y0", std::string("error: Unknown identifier `y0") + unknown},
      {"zz", std::string("error: Unknown identifier `zz") + unknown},
      {"ds1", std::string("error: Unknown identifier `ds1") + unknown},
      {"xor", std::string("error: Unknown identifier `xor") + unknown},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(parsed(text), error) << text;
}

// A failure names the line its token stands on, counted from the line the text begins
// on; the end of the text stands on its last token's line. Without a first line it
// names none.
TEST(Parser, FailuresNameTheLineOfTheirToken) {
  const struct {
    const char* text;
    std::uint32_t line;  // the text begins on line 5
    const char* error;
  } cases[] = {
      {"a +\n  b c", 6, "Unexpected token after expression: `c`"},
      {"a +\n  b *\n\n", 6, "Unexpected end of the expression"},
      {"(a\n  + b\n  ]", 7, "Expected `)`, got `]`"},
      {"a +\n\n  zz", 7,
       "Unknown identifier `zz` — not an input, output, state, memory slot, parameter, let-binding, or t/dt"},
      {"a +\n  @", 6, "Unexpected character `@`"},
      {"a +\n  1.2.3", 6, "Invalid number literal `1.2.3`"},
      {"let k =\n  1 k", 6, "Expected `in`, got `k`"},
  };
  for (const auto& c : cases) {
    const auto e = parse_expression(c.text, basic(), 5);
    // The next checks read the error and its line, which exist only on a failed result, so a text
    // that parses has to end the test here.
    ASSERT_FALSE(e.ok()) << c.text;
    EXPECT_EQ(e.error(), c.error) << c.text;
    EXPECT_EQ(e.failure().line, c.line) << c.text;
    // The same failure without a first line reports 0, which stands for no line.
    EXPECT_EQ(parse_expression(c.text, basic()).failure().line, 0u) << c.text;
  }
}

TEST(Parser, NestingIsBounded) {
  auto repeat = [](std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string too_deep = "error: Expression nested too deeply (more than 256 levels)";
  // The limits are approached from both sides: 200 parentheses parse and leave no trace in the
  // tree, 300 are refused. Prefix operators and else-if chains are held to the same bound.
  EXPECT_EQ(parsed(repeat("(", 200) + "1" + repeat(")", 200)), "Const(Integer(1))");
  EXPECT_EQ(parsed(repeat("(", 300) + "1" + repeat(")", 300)), too_deep);
  EXPECT_EQ(parsed(repeat("!", 300) + "a"), too_deep);
  // 255 additions over the first operand make a tree of 256 levels, the deepest allowed; one more
  // addition makes 257. Only the start of the tree is compared, as the full text would be very
  // long.
  EXPECT_EQ(parsed("a" + repeat(" + a", 255)).substr(0, 4), "Add(");
  EXPECT_EQ(parsed("a" + repeat(" + a", 256)), too_deep) << "a left-deep chain is as deep as it is long";
  EXPECT_EQ(parsed(repeat("if a { 1 } else ", 300) + "{ 2 }"), too_deep);
}

TEST(Parser, ExpectAndPeek) {
  auto p = tokenize("a +", basic());
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->peek().text(), "Ident(\"a\")");
  // The token is consumed even though it does not match, which is why the next one read is Plus.
  EXPECT_FALSE(p->expect(Token::identifier("b")).ok());  // advances anyway
  EXPECT_EQ(p->next().text(), "Plus");
  EXPECT_EQ(p->next().text(), "Eof");
  // The cursor stays on Eof once it gets there, so reading past the end is harmless and
  // repeatable.
  EXPECT_EQ(p->peek().text(), "Eof");
  auto q = tokenize("a 1", basic());
  ASSERT_TRUE(q.ok());
  // Unlike parse_expression, which refuses trailing tokens, this call stops after the first
  // complete expression and leaves the 1 for the caller.
  auto e = q->parse_expr();  // leaves the rest unread
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(q->peek().text(), "IntNumber(1)");
}

TEST(Parser, SplitBracedBlock) {
  // Shows the body and the remainder in separate brackets, so an empty part stays visible, and
  // prints none when there is no balanced block at the very start of the text.
  auto split = [](std::string_view text) -> std::string {
    auto r = split_braced_block(text);
    return r ? "[" + std::string(r->first) + "][" + std::string(r->second) + "]" : "none";
  };
  EXPECT_EQ(split("{a{b}c}rest"), "[a{b}c][rest]");
  EXPECT_EQ(split("{}"), "[][]");
  EXPECT_EQ(split("{a"), "none");
  EXPECT_EQ(split("a{b}"), "none");
  // The block ends where the depth returns to zero; the second closing brace is simply the first
  // character of the remainder.
  EXPECT_EQ(split("{a}}b"), "[a][}b]");
}

TEST(Parser, NameForms) {
  // The result counts from 0 whichever form was written: x+2 is the digit form and gives 1, x[+2]
  // is the index form and gives 2. A digit run too large for the index type gives no slot instead
  // of a wrapped number.
  EXPECT_EQ(parse_slot_name("x", "x"), 0u);
  EXPECT_EQ(parse_slot_name("x+2", "x"), 1u);
  EXPECT_EQ(parse_slot_name("x[+2]", "x"), 2u);
  EXPECT_EQ(parse_slot_name("x0", "x"), std::nullopt);
  EXPECT_EQ(parse_slot_name("x[]", "x"), std::nullopt);
  EXPECT_EQ(parse_slot_name("x-1", "x"), std::nullopt);
  EXPECT_EQ(parse_slot_name("x99999999999999999999999", "x"), std::nullopt);
  const std::vector<std::string> inputs = {"u", "w"};
  EXPECT_EQ(resolve_input_name("w", inputs), 1u);
  EXPECT_EQ(resolve_input_name("in", inputs), 0u);
  EXPECT_EQ(resolve_input_name("in2", inputs), 1u);
  EXPECT_EQ(resolve_input_name("in+", inputs), std::nullopt);
  EXPECT_EQ(resolve_input_name("input", inputs), std::nullopt);
  const std::vector<std::string> outputs = {"y", "z"};
  EXPECT_EQ(resolve_output_name("z", outputs), 1u);
  // There are only two outputs, yet the numbered form yields index 6. The resolver does not check
  // the range, so a caller must do so before it indexes the list.
  EXPECT_EQ(resolve_output_name("y7", outputs), 6u);
  EXPECT_EQ(resolve_output_name("y+2", outputs), 1u);
  EXPECT_EQ(resolve_output_name("Out", outputs), 0u);
  EXPECT_EQ(resolve_output_name("OUT", outputs), std::nullopt);
  EXPECT_EQ(resolve_output_name("y-", outputs), std::nullopt);
}

}  // namespace
}  // namespace qv
