// The constants and methods of a structural block's struct.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "codegen/auditable/structural/block_members.h"
#include "codegen/auditable/structural/block_structs.h"
#include "codegen/auditable/structural_fixture.h"
#include "simulation/generic_block.h"

namespace qv::test {
namespace {

// A generic block of one float output: Spec{code}.with_inputs({"u"}).with(params) …
struct Spec {
  // Takes just the code sections, so a Spec starts as a block with one Float input called in, no
  // parameters, generated state names and no equation; a test then overrides what it is about.
  explicit Spec(CodeSections sections) : code(std::move(sections)) {}

  CodeSections code;
  std::vector<std::string> inputs = {"in"};
  // When given, it needs one entry per input, as members_of indexes it by input position.
  std::vector<SignalType> input_types;  // Float for each input when empty
  ParameterValues parameters;
  // Left empty, the states get generated names: state when there is one, s1, s2 and so on when
  // there are more.
  std::optional<std::vector<std::string>> state_names;
  // Ends up as the comment line above a generated method; without it that line is derived from the
  // body.
  std::optional<std::string> equation;
  std::string type = "Test";

  // The with_ and of_ functions are rvalue-qualified, so they chain on a temporary such as
  // Spec{code}.with_inputs(...). Each moves the Spec out by value, which leaves no reference to a
  // temporary that dies at the end of the expression.
  Spec with_inputs(std::vector<std::string> names) && { inputs = std::move(names); return std::move(*this); }
  Spec of_types(std::vector<SignalType> types) && { input_types = std::move(types); return std::move(*this); }
  Spec with(ParameterValues values) && { parameters = std::move(values); return std::move(*this); }
  Spec with_states(std::vector<std::string> names) && { state_names = std::move(names); return std::move(*this); }
  Spec with_equation(std::string text) && { equation = std::move(text); return std::move(*this); }
  Spec of_type(std::string name) && { type = std::move(name); return std::move(*this); }
};

// Fills in the default, so that callers get one type per input and can index the result by input
// position.
std::vector<SignalType> input_types(const Spec& spec) {
  return spec.input_types.empty() ? std::vector<SignalType>(spec.inputs.size(), SignalType::Float) : spec.input_types;
}

GenericBlock make_block(const Spec& spec) {
  Result<GenericBlock> block = GenericBlock::create(spec.type, spec.inputs, input_types(spec), {"out"},
                                                    {SignalType::Float}, spec.parameters, spec.code, true);
  EXPECT_TRUE(block.ok()) << (block ? "" : block.error());
  // State names and equation are not arguments of create, so they are set on the finished block;
  // an empty optional is handed on as it is.
  block->set_state_field_names(spec.state_names);
  block->set_auditable_equation(spec.equation);
  return std::move(*block);
}

// Pairs a signal type with the work array holding its values. The kind decides how an input is
// typed and computed with in the method, so a wrong pairing would change the expected bodies.
// Float takes the default branch.
InputRef::Kind work_slot_kind(SignalType type) {
  switch (type) {
    case SignalType::Logic: return InputRef::Kind::WorkLogic;
    case SignalType::Q31: return InputRef::Kind::WorkQ31;
    case SignalType::Integer: return InputRef::Kind::WorkInteger;
    default: return InputRef::Kind::WorkFloat;
  }
}

// The members of `spec`, its inputs reading work slots 0, 1, … of their types.
BlockImpl members_of(const Spec& spec) {
  const GenericBlock block = make_block(spec);
  std::vector<InputRef> sources;
  const std::vector<SignalType> types = input_types(spec);
  // The slot number is the input's position over all inputs, not a count per kind: a Float
  // followed by an Integer reads float slot 0 and integer slot 1.
  for (std::size_t j = 0; j < spec.inputs.size(); ++j) sources.push_back(InputRef::slot_ref(work_slot_kind(types[j]), j));
  StructuralBlock record;
  record.block_type = spec.type;
  Result<BlockImpl> members = render_block_evaluate(block, record, sources);
  EXPECT_TRUE(members.ok()) << (members ? "" : members.error());
  // A failed render has been reported by then; the empty BlockImpl lets the test reach its own
  // checks, which is why tests assert that update is there before reading through it.
  return members ? std::move(*members) : BlockImpl{};
}

// The index counts within the kind, so the second input and the second state both have index 1.
// Time and step keep the default 0.
MethodParam param(std::string name, ParamKind kind, std::size_t index = 0, std::string type = "f32") {
  return MethodParam{std::move(name), std::move(type), kind, index};
}

std::string emitted(const StructMethod& method) {
  std::string out;
  emit_struct_method(out, method);
  return out;
}

// The simplest complete case: the parameter gain becomes the constant GAIN, no state means no
// derivative method, and with no equation given the doc line is the body behind "out =".
TEST(BlockMembers, GainGivesConstantAndOneLineUpdate) {
  const BlockImpl members = members_of(Spec{{{"evaluate", "out = in * gain;"}}}.with({{"gain", Value::float_value(2.0f)}}));
  EXPECT_EQ(members.consts, (std::vector<StructConst>{{"GAIN", "2.0f32", "f32"}}));
  EXPECT_TRUE(members.derivatives.empty());
  ASSERT_TRUE(members.update);
  EXPECT_EQ(members.update->params, std::vector<MethodParam>{param("input", ParamKind::Input)});
  EXPECT_EQ(emitted(*members.update),
            "    // out = input * Self::GAIN\n"
            "    pub fn update(&self, input: f32) -> f32 { input * Self::GAIN }\n");
}

// In the block code the states are s and s2, with derivatives ds and ds2. Here ds2 = s, so the
// second derivative takes the first state as its parameter, index 0, while out = s2 makes update
// take index 1.
TEST(BlockMembers, DerivativeNamesFollowTheStates) {
  const CodeSections two = {{"evaluate", "ds = in; ds2 = s; out = s2;"}};
  const BlockImpl unnamed = members_of(Spec{two});
  ASSERT_EQ(unnamed.derivatives.size(), 2u);
  EXPECT_EQ(unnamed.derivatives[0].name, "derivative_s1");
  EXPECT_EQ(unnamed.derivatives[1].name, "derivative_s2");
  EXPECT_EQ(unnamed.derivatives[1].params, std::vector<MethodParam>{param("s1", ParamKind::State, 0)});
  EXPECT_EQ(unnamed.update->params, std::vector<MethodParam>{param("s2", ParamKind::State, 1)});

  // Given names replace the generated ones in the bodies as well as in the method names: ds2 = s
  // now reads pos.
  const BlockImpl named = members_of(Spec{two}.with_states({"pos", "vel"}));
  EXPECT_EQ(named.derivatives[0].name, "derivative_pos");
  EXPECT_EQ(named.derivatives[1].body, "pos");

  // With a single state there is nothing to tell apart, so the number goes from both the method
  // and its parameter.
  const BlockImpl one = members_of(Spec{{{"evaluate", "ds = in; out = s;"}}});
  ASSERT_EQ(one.derivatives.size(), 1u);
  EXPECT_EQ(one.derivatives[0].name, "derivative");
  EXPECT_EQ(one.update->body, "state");
}

TEST(BlockMembers, InputNames) {
  struct Row {
    const char* label;
    std::vector<std::string> given;
    std::vector<std::string> expected;
  };
  // Names that Rust reserves get an underscore, except a lone in, which becomes input. t and dt
  // are changed too, because methods use these names for the time and the step.
  const Row rows[] = {
      {"a single in", {"in"}, {"input"}},
      {"a keyword", {"type"}, {"type_"}},
      {"in beside others", {"a", "in", "self"}, {"a", "in_", "self_"}},
      {"plain names", {"theta"}, {"theta"}},
      {"the time and the step", {"t", "dt"}, {"t_", "dt_"}},
  };
  for (const Row& row : rows) {
    const GenericBlock block = make_block(Spec{{{"evaluate", "out = 1.0;"}}}.with_inputs(row.given));
    EXPECT_EQ(block_field_names(block).inputs, row.expected) << row.label;
  }
  // A memory's default name that an input has already: one method may take both.
  const BlockFieldNames names =
      block_field_names(make_block(Spec{{{"evaluate", "out = float(n1) + x1;"}}}.with_inputs({"n", "prev"})));
  // The inputs keep their names and the memories give way. Two parameters of the same name in one
  // method would not compile in Rust.
  EXPECT_EQ(names.inputs, (std::vector<std::string>{"n", "prev"}));
  EXPECT_EQ(names.float_memories, std::vector<std::string>{"prev_"});
  EXPECT_EQ(names.integer_memories, std::vector<std::string>{"n_"});
  // Blocks that name no inputs take letters.
  const Simulation sim = [] {
    FlatModel model = with_sources();
    model.add("RegisterWrite", 0x10, "", {{"address", ParameterValue::string_value("0x40000024")}});
    return model.simulate();
  }();
  EXPECT_EQ(block_field_names(sim_block_of(sim, 0x10)).inputs, (std::vector<std::string>{"a", "b"}));
}

TEST(BlockMembers, MethodParametersAreWhatTheBodyReads) {
  const BlockImpl members = members_of(Spec{{{"evaluate", "ds = u * dt; out = s + t;"}, {"post_step", "s = s * k;"}}}
                                            .with_inputs({"u", "v"})
                                            .with({{"k", Value::float_value(3.0f)}}));
  ASSERT_EQ(members.derivatives.size(), 1u);
  // The input v is read nowhere and so is missing here, and dt appears because this body
  // multiplies by it. Inputs come before the step.
  EXPECT_EQ(members.derivatives[0].params,
            (std::vector<MethodParam>{param("u", ParamKind::Input, 0), param("dt", ParamKind::Dt)}));
  // The state s is called state, being the only one, and stands before the time.
  EXPECT_EQ(members.update->params,
            (std::vector<MethodParam>{param("state", ParamKind::State), param("t", ParamKind::Time)}));
  // Only the post-step reads k; it is a constant all the same.
  EXPECT_EQ(members.consts, (std::vector<StructConst>{{"K", "3.0f32", "f32"}}));
}

// A name that a `let` of the block code binds is no parameter, though the time or an
// input of the block has that name.
TEST(BlockMembers, LetsAreNoMethodParameters) {
  // in1 is the first input by position, here u, and it is read before the let binds u, so the
  // method still needs that parameter. The t and dt in the result are the bound ones: the body
  // works out as u * 2 + 2, with neither time nor step.
  const BlockImpl members =
      members_of(Spec{{{"evaluate", "out = let t = 2.0 in let u = in1 in let dt = t in u * t + dt;"}}}.with_inputs({"u"}));
  ASSERT_TRUE(members.update);
  EXPECT_EQ(members.update->params, (std::vector<MethodParam>{param("u", ParamKind::Input, 0)}));
}

TEST(BlockMembers, InputTypesFollowTheirSources) {
  const GenericBlock block = make_block(Spec{{{"evaluate", "out = 1.0;"}}}.with_inputs({"a", "b", "c", "d"}));
  const BlockFieldNames names = block_field_names(block);
  const Expr all = Expr::binary(ExprKind::Add, Expr::binary(ExprKind::Add, Expr::var("a"), Expr::var("b")),
                                Expr::binary(ExprKind::Add, Expr::var("c"), Expr::var("d")));
  // Three sources for four inputs: d has none and falls back to f32. All four inputs are declared
  // Float, so bool and i32 can come from the sources alone; a Q31 travels as its raw i32.
  const std::vector<InputRef> sources = {InputRef::slot_ref(InputRef::Kind::CommitLogic, 2),
                                         InputRef::slot_ref(InputRef::Kind::WorkQ31, 0),
                                         InputRef::slot_ref(InputRef::Kind::WorkInteger, 1)};
  EXPECT_EQ(method_params(all, names, sources),
            (std::vector<MethodParam>{param("a", ParamKind::Input, 0, "bool"), param("b", ParamKind::Input, 1, "i32"),
                                      param("c", ParamKind::Input, 2, "i32"), param("d", ParamKind::Input, 3, "f32")}));
}

// A method's names carry the kinds of the slots they stand for, so its body computes
// what the compact program computes from the slots.
TEST(BlockMembers, BodiesFollowTheKindsOfTheirNames) {
  using ST = SignalType;
  // The long min and max texts spell out NaN and signed zero. min(NaN, 0.0) gives 0.0, and
  // min(-0.0, 0.0) gives -0.0 through the sign test. clamp is max with the low bound, then min
  // with the high one: with bounds -1 and 1, an input of 5 gives 1 and NaN gives -1.
  const struct {
    const char* label;
    Spec spec;
    // The expected text is exact, casts and parentheses included. In the row with an integer
    // input, K is an f32 constant, so it is cast to i32 for the wrapping sum, and the sum is cast
    // back for the float output: 3 + 2 is stored as 5.0. The Q31 row divides by 2^31, so raw
    // -1073741824 reads as -0.5.
    const char* body;
  } rows[] = {
      {"float min", Spec{{{"evaluate", "out = min(in, 0.0);"}}},
       "{ let (_a, _b) = (input, 0.0f32); if _a.is_nan() { _b } else if _b.is_nan() || _a < _b || (_a == _b && "
       "_a.is_sign_negative()) { _a } else { _b } }"},
      {"float clamp", Spec{{{"evaluate", "out = clamp(in, lo, 1.0);"}}}.with({{"lo", Value::float_value(-1.0f)}}),
       "{ let (_a, _b) = ({ let (_a, _b) = (input, Self::LO); if _a.is_nan() { _b } else if _b.is_nan() || _a > _b "
       "|| (_a == _b && !_a.is_sign_negative()) { _a } else { _b } }, 1.0f32); if _a.is_nan() { _b } else if "
       "_b.is_nan() || _a < _b || (_a == _b && _a.is_sign_negative()) { _a } else { _b } }"},
      {"integers wrap", Spec{{{"evaluate", "out = float(-a - b);"}}}.with_inputs({"a", "b"}).of_types({ST::Integer, ST::Integer}),
       "((a).wrapping_neg()).wrapping_sub(b) as f32"},
      {"float() of a Q31 scales", Spec{{{"evaluate", "out = float(in);"}}}.of_types({ST::Q31}),
       "input as f32 / 2147483648.0"},
      // The block's parameters are Floats, as its output is.
      {"an integer result stored as a float",
       Spec{{{"evaluate", "out = in + k;"}}}.of_types({ST::Integer}).with({{"k", Value::integer_value(2)}}),
       "(input).wrapping_add((Self::K) as i32) as f32"},
      {"a float condition", Spec{{{"evaluate", "out = if in { 1.0 } else { 2.0 };"}}},
       "if input != 0.0f32 { 1.0f32 } else { 2.0f32 }"},
      {"a logic condition", Spec{{{"evaluate", "out = if in { 1.0 } else { 2.0 };"}}}.of_types({ST::Logic}),
       "if input { 1.0f32 } else { 2.0f32 }"},
  };
  for (const auto& row : rows) {
    const BlockImpl members = members_of(row.spec);
    ASSERT_TRUE(members.update) << row.label;
    EXPECT_EQ(members.update->body, row.body) << row.label;
  }
}

TEST(BlockMembers, BodyLengthDecidesTheLayout) {
  // Sixty characters is the longest body kept on the signature's line; one more moves it to a line
  // of its own.
  const std::string sixty(60, 'x');
  EXPECT_EQ(emitted({"update", {}, sixty, "f32", std::nullopt}), "    pub fn update(&self) -> f32 { " + sixty + " }\n");
  EXPECT_EQ(emitted({"update", {}, sixty + "x", "f32", std::nullopt}),
            "    pub fn update(&self) -> f32 {\n        " + sixty + "x\n    }\n");
  // This body has 25 characters and would fit, yet a conditional is set on its own line. The doc
  // line is not the cause: the gain's update has one and stays on one line.
  EXPECT_EQ(emitted({"update", {param("c", ParamKind::Input, 0, "bool")}, "if c { 1.0 } else { 0.0 }", "f32", "doc"}),
            "    // doc\n    pub fn update(&self, c: bool) -> f32 {\n        if c { 1.0 } else { 0.0 }\n    }\n");
}

// An if used as an expression still gives an update method; it just gets no derived doc line. An
// if statement that assigns the output gives no method at all, as the next test shows.
TEST(BlockMembers, ConditionalOutputHasNoDocLine) {
  const BlockImpl members = members_of(Spec{{{"evaluate", "out = if in > 0.0 { in } else { 0.0 };"}}});
  ASSERT_TRUE(members.update);
  EXPECT_EQ(members.update->doc, std::nullopt);
}

TEST(BlockMembers, EntriesAnIfBlockAssignsGetNoMethod) {
  // The first derivative is conditional, so neither it nor the second gets a method.
  const BlockImpl members = members_of(
      Spec{{{"evaluate", "if s > 1.0 { ds = 0.0 } else { ds = in }; ds2 = s; out = s2;"}}}.with_equation("limited"));
  EXPECT_TRUE(members.derivatives.empty());
  ASSERT_TRUE(members.update);
  // With no derivative method left to carry it, the equation moves to update.
  EXPECT_EQ(members.update->doc, "limited");

  // The reverse case: the plain derivative keeps its method while the conditionally assigned
  // output loses update.
  const BlockImpl limited = members_of(Spec{{{"evaluate", "ds = in; if s > 1.0 { out = 1.0 } else { out = s };"}}});
  EXPECT_EQ(limited.derivatives.size(), 1u);
  EXPECT_FALSE(limited.update);
}

TEST(BlockMembers, EquationDocumentsTheFirstDerivativeElseTheUpdate) {
  const BlockImpl integrator = members_of(Spec{{{"evaluate", "ds = in; out = s;"}}}.with_equation("d(out)/dt = in"));
  EXPECT_EQ(integrator.derivatives[0].doc, "d(out)/dt = in");
  EXPECT_EQ(integrator.update->doc, "out = state");
  // The line break in the equation has to become a space. Otherwise the second line would fall
  // outside the // comment and be compiled as Rust inside the struct.
  const BlockImpl gain = members_of(Spec{{{"evaluate", "out = in * 2.0;"}}}.with_equation("out = 2 in\nfn evil()"));
  EXPECT_EQ(gain.update->doc, "out = 2 in fn evil()");
}

TEST(BlockMembers, GainProbeReadsTheGainConstant) {
  // The catalogue GainProbe seeds its memory from `gain`, so GAIN exists already.
  const BlockImpl probe = members_of(Spec{{{"initialization", "x = gain;"}, {"evaluate", "out = in * x;"}}}
                                          .with({{"gain", Value::float_value(4.0f)}})
                                          .of_type("GainProbe"));
  // One GAIN and not two: the constant is added for a GainProbe when no other use has made it.
  EXPECT_EQ(probe.consts, (std::vector<StructConst>{{"GAIN", "4.0f32", "f32"}}));
  // The memory x is replaced by Self::GAIN in the body, so it does not become a parameter.
  EXPECT_EQ(probe.update->params, std::vector<MethodParam>{param("input", ParamKind::Input)});
  EXPECT_EQ(probe.update->body, "input * Self::GAIN");
  EXPECT_EQ(probe.update->doc, "out = input * Self::GAIN");

  // Without that use, GAIN is put in front; names that merely contain the memory's stay.
  const BlockImpl seeded = members_of(Spec{{{"evaluate", "out = in * x + offset;"}}}
                                           .with({{"gain", Value::float_value(4.0f)}, {"offset", Value::float_value(1.0f)}})
                                           .of_type("GainProbe"));
  EXPECT_EQ(seeded.consts,
            (std::vector<StructConst>{{"GAIN", "4.0f32", "f32"}, {"OFFSET", "1.0f32", "f32"}}));
  // The product keeps its parentheses, since they enclose an operation and not a single operand.
  EXPECT_EQ(seeded.update->body, "(input * Self::GAIN) + Self::OFFSET");
}

TEST(BlockMembers, ConstantLiterals) {
  struct Row {
    const char* label;
    std::optional<Value> value;
    std::string literal, type;
  };
  // Finite numbers carry their Rust type as a suffix. NaN and the infinities have no literal in
  // Rust and use the f32 constants. A Q31 is written as its raw integer, and a missing value as a
  // float zero.
  const Row rows[] = {
      {"whole float", Value::float_value(1.0f), "1.0f32", "f32"},
      {"fraction", Value::float_value(0.25f), "0.25f32", "f32"},
      {"small", Value::float_value(1e-5f), "1e-5f32", "f32"},
      {"large", Value::float_value(1e16f), "1e16f32", "f32"},
      {"negative", Value::float_value(-2.5f), "-2.5f32", "f32"},
      {"NaN", Value::float_value(std::numeric_limits<float>::quiet_NaN()), "f32::NAN", "f32"},
      {"infinity", Value::float_value(INFINITY), "f32::INFINITY", "f32"},
      {"negative infinity", Value::float_value(-INFINITY), "f32::NEG_INFINITY", "f32"},
      {"integer", Value::integer_value(5), "5i32", "i32"},
      {"Q31 raw", Value::q31_value(-1073741824), "-1073741824i32", "i32"},
      {"bool", Value::bool_value(true), "true", "bool"},
      {"no value", std::nullopt, "0.0f32", "f32"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(const_value_literal(row.value), std::make_pair(row.literal, row.type)) << row.label;
}

TEST(BlockMembers, RedundantParentheses) {
  struct Row {
    const char* text;
    const char* expected;
  };
  // A pair goes when it encloses just a name, an indexed name or a method call, or when it doubles
  // another pair. It stays round an operation, a bare number or nothing, and where it is an
  // argument list, directly after a name or a closing bracket. In (a) * (b[(i + 1)]) the outer
  // pairs go and the one round the sum stays. Unbalanced text comes back unchanged.
  const Row rows[] = {
      {"((a + b))", "(a + b)"},
      {"-(a * b)", "-(a * b)"},
      {"f(a)", "f(a)"},
      {"(work_float[3])", "work_float[3]"},
      {"(x)", "x"},
      {"(5)", "(5)"},
      {"()", "()"},
      {"(a) * (b[(i + 1)])", "a * b[(i + 1)]"},
      {"(a.min(b)) + (c)", "a.min(b) + c"},
      {"x[0](y)", "x[0](y)"},
      {"((a + b) * (c))", "((a + b) * c)"},
      {"(a + (b", "(a + (b"},
  };
  for (const Row& row : rows) EXPECT_EQ(strip_redundant_parens(row.text), row.expected) << row.text;
}

TEST(BlockMembers, UsesVarMatchesWholeNames) {
  // The parameter t is a different kind of node from a variable, so asking for the variable t must
  // fail, although a parameter has that name and dt contains the letter.
  const Expr e = Expr::binary(ExprKind::Add, Expr::var("dt"), Expr::parameter("t"));
  EXPECT_TRUE(expr_uses_var(e, "dt"));
  EXPECT_FALSE(expr_uses_var(e, "t"));
  EXPECT_FALSE(expr_uses_var(e, "d"));
}

}  // namespace
}  // namespace qv::test
