// Generic blocks: construction from code sections, the compiled records, and the
// SimBlock operations.
#include <gtest/gtest.h>

#include "lang/debug_print.h"
#include "lang/lang_test_util.h"
#include "simulation/generic_block.h"

namespace qv {
namespace {

using test::B;
using test::F;
using test::I;
using test::Q;
using ST = SignalType;

// The ports most tests use. Expected records refer to them by position: `a` is BlockInput(0), `b`
// BlockInput(1), the logic input `c` BlockInput(2), and `y` is outputs[0].
struct CodePorts {
  std::vector<std::string> inputs = {"a", "b", "c"};
  std::vector<SignalType> input_types = {ST::Float, ST::Float, ST::Logic};
  std::vector<std::string> outputs = {"y"};
  std::vector<SignalType> output_types = {ST::Float};
};

Result<GenericBlock> make(const CodeSections& code, CodePorts ports = {}, ParameterValues parameters = {}) {
  // Errors stay in the Result, for tests that expect a refusal; `made` is the counterpart for code
  // that must compile. The type name "Test" appears in the expected messages.
  return GenericBlock::create("Test", ports.inputs, ports.input_types, ports.outputs, ports.output_types,
                              std::move(parameters), code, true);
}

GenericBlock made(const CodeSections& code, CodePorts ports = {}, ParameterValues parameters = {}) {
  auto b = make(code, std::move(ports), std::move(parameters));
  // The failed expectation prints the error first; the abort follows because there is no block to
  // return, and moving out of a failed Result would be invalid.
  EXPECT_TRUE(b.ok()) << b.error();
  if (!b) std::abort();
  return std::move(*b);
}

// One class is chosen for the whole block: Q31 if an output has it, otherwise integer if an output
// has that, otherwise float. A float is scaled by 2^31, so 0.5 becomes 1073741824 and 2.0 stops at
// 2147483647. An integer turned into Q31 keeps just its sign: 3 gives the largest value, -1 the
// smallest, 0 stays 0. As a float, 16777217 = 2^24 + 1 rounds to 2^24.
TEST(GenericBlock, CoercesParametersToTheClassOfItsOutputs) {
  const struct {
    const char* label;
    std::vector<SignalType> outputs;
    Value in;
    Value out;
  } rows[] = {
      {"float to Q31", {ST::Float, ST::Q31}, F(0.5f), Q(1073741824)},
      {"float to Q31 saturates", {ST::Q31}, F(2.0f), Q(2147483647)},
      {"NaN to Q31", {ST::Q31}, F(std::nanf("")), Q(0)},
      {"integer to Q31, positive", {ST::Float, ST::Q31}, I(3), Q(2147483647)},
      {"integer to Q31, negative", {ST::Q31}, I(-1), Q(-2147483647 - 1)},
      {"integer to Q31, zero", {ST::Q31}, I(0), Q(0)},
      {"float to integer truncates", {ST::Float, ST::Integer}, F(-2.7f), I(-2)},
      {"float to integer saturates", {ST::Integer}, F(3.0e10f), I(2147483647)},
      {"Q31 stays Q31 in an integer block", {ST::Float, ST::Integer}, Q(5), Q(5)},
      {"Q31 to float", {ST::Float}, Q(1073741824), F(0.5f)},
      {"integer to float", {ST::Float}, I(3), F(3.0f)},
      {"integer to float rounds", {ST::Float}, I(16777217), F(16777216.0f)},
      {"Q31 beats integer", {ST::Integer, ST::Q31}, I(-5), Q(-2147483647 - 1)},
      {"Any counts as float", {ST::Any}, I(2), F(2.0f)},
      {"Bool never changes", {ST::Q31}, B(true), B(true)},
  };
  for (const auto& row : rows) {
    CodePorts ports;
    ports.outputs.assign(row.outputs.size(), "");
    for (std::size_t i = 0; i < ports.outputs.size(); ++i) ports.outputs[i] = "o" + std::to_string(i);
    ports.output_types = row.outputs;
    // The code is empty, so the conversion can depend on nothing but the parameter and the output
    // types.
    const GenericBlock b = made({}, ports, {{"p", row.in}});
    EXPECT_EQ(b.parameter_values().at("p").text(), row.out.text()) << row.label;
  }
}

// Which targets are known depends on the section: derivatives are accepted in evaluate but refused
// in update_output. A name is judged by its form, so `y7` passes although the block has one
// output; StartsEachSectionFromItsDefaults shows that such an assignment has no effect.
TEST(GenericBlock, RefusesTargetsTheBlockDoesNotOwn) {
  const struct {
    const char* label;
    CodeSections code;
    const char* message;  // empty: accepted
  } rows[] = {
      {"unknown in initialization", {{"initialization", "zz = 1"}},
       "Block `Test`: `initialization` script assigns unknown target `zz` — not an output, state, or memory slot; "
       "the assignment would be silently dropped"},
      {"unknown in evaluate", {{"evaluate", "zz = 1"}},
       "Block `Test`: `evaluate` script assigns unknown target `zz` — not an output, state, derivative, or memory "
       "slot; the assignment would be silently dropped"},
      {"unknown inside an evaluate if-block", {{"evaluate", "if c { y = 1 } else { zz = 2 }"}},
       "Block `Test`: `evaluate` script assigns unknown target `zz` — not an output, state, derivative, or memory "
       "slot; the assignment would be silently dropped"},
      {"derivative in update_output", {{"update_output", "ds1 = 0.0"}},
       "Block `Test`: `update_output` script assigns unknown target `ds1` — not an output, state, or memory slot; "
       "the assignment would be silently dropped"},
      {"derivative in evaluate", {{"evaluate", "ds1 = 0.0"}}, ""},
      {"Q31 derivatives in evaluate", {{"evaluate", "dqs_s[0] = 0; dqs_w2 = 0"}}, ""},
      {"every slot form", {{"post_step", "s = 0.0; qs_s2 = 0; qs[1] = 0; qs_w = 0; q1 = 0; x[3] = 0.0; l+2 = true; n = 0"}},
       ""},
      {"output forms", {{"pre_step", "y = 1.0; y1 = 1.0; out = 1.0; Out = 1.0; y7 = 1.0"}}, ""},
      {"a target over two lines, named on one", {{"update_output", "x1\n  y9 = 1.0"}},
       "Block `Test`: `update_output` script assigns unknown target `x1 y9` — not an output, state, or memory slot; "
       "the assignment would be silently dropped"},
      {"a slot named from 0 is unknown", {{"update_output", "x0 = 1.0"}},
       "Block `Test`: `update_output` script assigns unknown target `x0` — not an output, state, or memory slot; "
       "the assignment would be silently dropped"},
      // All sections parse before any target is checked: the parse error of a later
      // section wins over an unknown target of an earlier one.
      {"parse errors first", {{"initialization", "zz = 1"}, {"update_output", "x1 = )"}},
       "Parse error in script ')': Unexpected token: `)`"},
      {"rewriting errors first", {{"initialization", "zz = 1"}, {"pre_step", "if c { y = 1 }"}},
       "if-block in `pre_step` assigns output `y` — outputs have phase-specific defaults, so the untaken branch has no "
       "well-defined passthrough. Write the output as a ternary (`y = if cond { ... } else { ... };`) instead."},
  };
  for (const auto& row : rows) {
    // Uses `make`, since most rows need the error itself. The message is compared whole, so the
    // section name and the list of permitted targets are pinned as well.
    auto b = make(row.code);
    if (*row.message == '\0') {
      EXPECT_TRUE(b.ok()) << row.label << ": " << b.error();
    } else {
      ASSERT_FALSE(b.ok()) << row.label;
      EXPECT_EQ(b.error(), row.message) << row.label;
    }
  }
}

TEST(GenericBlock, NumbersTheSlotsThatCodeReadsDensely) {
  // Gaps in the numbering close up while the order stays: s2 and s7 become states 0 and 1; x, x1
  // and x[0] share memory 0, x2 becomes 1 and x5 becomes 2. An assignment alone does not give a
  // slot a place.
  const GenericBlock b = made({{"evaluate", "ds7 = -s7; y = s2 + x5 + x2 + x + x1 + x[0]"},
                               {"update_output", "x9 = 1.0; l3 = !l3"}});
  EXPECT_EQ(b.num_float_states(), 2u);     // s2, s7
  EXPECT_EQ(b.float_memory_count(), 3u);   // x = x1 = x[0], x2, x5; x9 is never read
  EXPECT_EQ(b.logic_memory_count(), 1u);
  EXPECT_EQ(b.q31_memory_count(), 0u);
  // The entry for ds7 moves to derivatives[1] along with its state s7. Nothing assigns ds2, so
  // derivatives[0], which belongs to s2, holds the constant 0.0.
  EXPECT_EQ(print_record(*b.evaluate()),
            "outputs[0]: Add(Add(Add(Add(Add(StateFloat(0), FloatMemory(2)), FloatMemory(1)), FloatMemory(0)), "
            "FloatMemory(0)), FloatMemory(0))\n"
            "derivatives[0]: Const(Float(0.0))\n"
            "derivatives[1]: Neg(StateFloat(1))\n");
  // x9 has no place: its assignment is dropped, the other slots keep their values.
  EXPECT_EQ(print_record(*b.update_output()),
            "float_states[0]: StateFloat(0)\n"
            "float_states[1]: StateFloat(1)\n"
            "float_memory[0]: FloatMemory(0)\n"
            "float_memory[1]: FloatMemory(1)\n"
            "float_memory[2]: FloatMemory(2)\n"
            "logic_memory[0]: Not(LogicMemory(0))\n"
            "outputs[0]: LocalWorkFloat(0)\n");
}

// Messages name a memory as its block type's fields do, else as the code's first
// assignment to it spells it, else by the language's name of its slot.
TEST(GenericBlock, NamesItsMemoriesAsItsCodeDoes) {
  // x2 and x[1] are one slot, counted from 1 and from 0. The assignment's spelling wins over the
  // earlier read, so the name is x[1], and `q` is reported as q1. n3 is never assigned and takes
  // the language's name. The names are asked for by dense index, 0 for each kind here.
  GenericBlock b = made({{"evaluate", "y = x2 + float(n3) + float(q)"}, {"post_step", "q1 = q31(a); x[1] = a"}});
  EXPECT_EQ(b.memory_name(MemoryKind::Float, 0), "x[1]");
  EXPECT_EQ(b.memory_name(MemoryKind::Q31, 0), "q1");
  EXPECT_EQ(b.memory_name(MemoryKind::Integer, 0), "n3");
  // Field names given by the block type take precedence over the spelling found in the code, so
  // the same memory changes from q1 to sum.
  b.set_q31_memory_field_names(std::vector<std::string>{"sum"});
  EXPECT_EQ(b.memory_name(MemoryKind::Q31, 0), "sum");
  EXPECT_EQ(b.output_name(0), "y");
}

TEST(GenericBlock, StartsEachSectionFromItsDefaults) {
  CodePorts ports;
  ports.outputs = {"u", "k", "v", "w"};
  // One output of each class, plus Any, which is stored with the floats: `u` and `w` are work
  // floats 0 and 1, while `k` and `v` are number 0 of their own classes.
  ports.output_types = {ST::Float, ST::Integer, ST::Logic, ST::Any};
  const GenericBlock b = made({{"initialization", "x1 = 3.0"},
                               {"update_output", "w = x1 + float(n1) + float(q1) + float(qs_w1)"},
                               {"evaluate", "y9 = 1.0; x1 = 2.0"}},
                              ports);
  // Before initialization there is nothing to carry over, so a state or memory without an
  // assignment starts at zero; update_output below passes the present value on instead.
  EXPECT_EQ(print_record(*b.initialization()),
            "q31_wrap_states[0]: Const(Float(0.0))\n"
            "float_memory[0]: Const(Float(3.0))\n"
            "q31_memory[0]: Const(Float(0.0))\n"
            "integer_memory[0]: Const(Integer(0))\n"
            "outputs[0]: LocalWorkFloat(0)\n"
            "outputs[1]: LocalWorkInteger(0)\n"
            "outputs[2]: LocalWorkLogic(0)\n"
            "outputs[3]: LocalWorkFloat(1)\n");
  // Unassigned entries repeat their current value, and unassigned outputs repeat their work value.
  // Without these defaults a section that sets one output would lose the others.
  EXPECT_EQ(print_record(*b.update_output()),
            "q31_wrap_states[0]: StateQ31Wrap(0)\n"
            "float_memory[0]: FloatMemory(0)\n"
            "q31_memory[0]: LocalQ31Memory(0)\n"
            "integer_memory[0]: LocalIntegerMemory(0)\n"
            "outputs[0]: LocalWorkFloat(0)\n"
            "outputs[1]: LocalWorkInteger(0)\n"
            "outputs[2]: LocalWorkLogic(0)\n"
            "outputs[3]: Add(Add(Add(FloatMemory(0), ToFloat(LocalIntegerMemory(0))), ToFloat(LocalQ31Memory(0))), "
            "ToFloat(StateQ31Wrap(0)))\n");
  // y9 names an output that does not exist and x1 is not stored by evaluate: no effect.
  EXPECT_EQ(print_record(*b.evaluate()),
            "outputs[0]: LocalWorkFloat(0)\n"
            "outputs[1]: LocalWorkInteger(0)\n"
            "outputs[2]: LocalWorkLogic(0)\n"
            "outputs[3]: LocalWorkFloat(1)\n"
            "q31_wrap_derivatives[0]: Const(Float(0.0))\n");
  // A section without code yields no record at all, rather than one filled with defaults.
  EXPECT_FALSE(b.pre_step());
  EXPECT_FALSE(b.post_step());
}

// An output whose name has the form of a slot name is the output where outputs are
// recognised first (update_output, pre_step) and the slot elsewhere.
TEST(GenericBlock, OrderOfTargetRecognitionPerSection) {
  CodePorts ports;
  ports.outputs = {"x1"};
  // The evaluate code is here for its read of x[0]: it gives slot x1 a place, without which the
  // assignments that mean the slot would be dropped.
  const CodeSections code = {{"initialization", "x1 = 1.0"}, {"update_output", "x1 = 2.0"},
                             {"post_step", "x1 = 3.0"},      {"pre_step", "x1 = 4.0"},
                             {"evaluate", "y = x[0]"}};
  const GenericBlock b = made(code, ports);
  // Initialization takes x1 as the memory, so 1.0 goes there and the output keeps its default;
  // update_output, next, does the reverse with 2.0.
  EXPECT_EQ(print_record(*b.initialization()), "float_memory[0]: Const(Float(1.0))\noutputs[0]: LocalWorkFloat(0)\n");
  EXPECT_EQ(print_record(*b.update_output()), "float_memory[0]: FloatMemory(0)\noutputs[0]: Const(Float(2.0))\n");
  // In post_step the name means the memory again, and the write appears twice: as the full entry
  // and in the sparse list.
  EXPECT_EQ(print_record(*b.post_step()),
            "float_memory[0]: Const(Float(3.0))\noutputs[0]: LocalWorkFloat(0)\n"
            "sparse_float_memory[0]: Const(Float(3.0))\n");
  EXPECT_EQ(print_record(*b.pre_step()), "float_memory[0]: FloatMemory(0)\noutputs[0]: Const(Float(4.0))\n");
}

TEST(GenericBlock, PostStepKeepsSparseMemoryWrites) {
  // The full entry for x2 holds the last assignment alone, while the sparse list keeps both in the
  // order written. The second one reads x2 itself, so that order matters: with x1 = 3, taking them
  // in turn gives 4 and then 8.
  const GenericBlock b = made({{"post_step", "x2 = x1 + 1.0; l1 = !l1; x2 = x2 * 2.0"}});
  EXPECT_EQ(print_record(*b.post_step()),
            "float_memory[0]: FloatMemory(0)\n"
            "float_memory[1]: Mul(FloatMemory(1), Const(Float(2.0)))\n"
            "logic_memory[0]: Not(LogicMemory(0))\n"
            "outputs[0]: LocalWorkFloat(0)\n"
            "sparse_float_memory[1]: Add(FloatMemory(0), Const(Float(1.0)))\n"
            "sparse_float_memory[1]: Mul(FloatMemory(1), Const(Float(2.0)))\n"
            "sparse_logic_memory[0]: Not(LogicMemory(0))\n");
}

TEST(GenericBlock, EvaluateIfBlocksBecomeStatements) {
  CodePorts ports;
  ports.outputs = {"u", "v"};
  ports.output_types = {ST::Float, ST::Logic};
  // `c` guards both outputs and ds2, and the nested if sits in its else branch. The assignment to
  // x1 leaves no trace in the expected record, because evaluate does not store memories.
  const GenericBlock b = made({{"evaluate",
                                "if c { u = 1.0; v = true; ds2 = s2; x1 = 5.0 } "
                                "else { if a > 0.0 { ds1 = -s1 } }; ds1 = s1"}},
                              ports);
  // The claimed entries hold placeholders, except ds1, which a later top-level
  // assignment sets again (it stays claimed).
  EXPECT_EQ(print_record(*b.evaluate()),
            "outputs[0]: Const(Float(0.0))\n"
            "outputs[1]: Const(Float(0.0))\n"
            "derivatives[0]: StateFloat(0)\n"
            "derivatives[1]: Const(Float(0.0))\n"
            "conditional_outputs: {0, 1}\n"
            "conditional_derivatives: {0, 1}\n"
            "extra:\n"
            "  If(BlockInput(2)) {\n"
            "    AssignWorkFloat(0, Const(Float(1.0)))\n"
            "    AssignWorkLogic(0, Const(Bool(true)))\n"
            "    AssignDerivative(1, StateFloat(1))\n"
            "  } else {\n"
            "    If(Gt(BlockInput(0), Const(Float(0.0)))) {\n"
            "      AssignDerivative(0, Neg(StateFloat(0)))\n"
            "    } else {\n"
            "    }\n"
            "  }\n");
}

TEST(GenericBlock, EmptyIfBlocks) {
  const GenericBlock evaluate = made({{"evaluate", "if c { }"}});
  // Within evaluate the empty if-block remains as a statement, so a record exists, and with
  // nothing claimed the output keeps its default.
  EXPECT_EQ(print_record(*evaluate.evaluate()),
            "outputs[0]: LocalWorkFloat(0)\nextra:\n  If(BlockInput(2)) {\n  } else {\n  }\n");
  // Outside evaluate it assigns nothing, so the section has no record.
  EXPECT_FALSE(made({{"update_output", "if c { }"}}).update_output());
}

TEST(GenericBlock, NoCodeNoRecords) {
  const GenericBlock b = made({});
  EXPECT_FALSE(b.initialization());
  EXPECT_FALSE(b.evaluate());
  EXPECT_FALSE(b.update_output());
  // Asking with substituted inputs does not create a record either, so callers have to test the
  // result before using it.
  EXPECT_FALSE(b.evaluate_ir({}));
  // The counts are unsigned and cannot cancel each other, so one sum of zero shows that there are
  // no states or memories of these kinds.
  EXPECT_EQ(b.num_float_states() + b.num_q31_states() + b.float_memory_count() + b.logic_memory_count() +
                b.q31_memory_count() + b.integer_memory_count(),
            0u);
}

// An if-block with several targets decides its condition once; the record keeps the
// decision beside the entries that read it.
TEST(GenericBlock, KeepsTheDecisionsOfIfBlocks) {
  // The condition reads x1 and the body overwrites it. With x1 = 5 the decision is true, x1
  // becomes 0 and x2 becomes 1; testing the condition again for x2 after x1 had changed would skip
  // it. x2 has a place although the code does not mention a read of it, because the untaken branch
  // keeps its old value.
  const GenericBlock b = made({{"update_output", "if x1 > 0.0 { x1 = 0.0; x2 = 1.0 }"}});
  EXPECT_EQ(print_record(*b.update_output()),
            "float_memory[0]: If(Var(_if0), Const(Float(0.0)), FloatMemory(0))\n"
            "float_memory[1]: If(Var(_if0), Const(Float(1.0)), FloatMemory(1))\n"
            "outputs[0]: LocalWorkFloat(0)\n"
            "decide _if0: Gt(FloatMemory(0), Const(Float(0.0)))\n");
}

TEST(GenericBlock, PortsAndFlags) {
  CodePorts ports;
  ports.inputs = {"u", "w"};
  ports.input_types = {ST::Integer, ST::Logic};
  ports.outputs = {"y", "z"};
  ports.output_types = {ST::Float, ST::Q31};
  const GenericBlock b = made({}, ports);
  const struct {
    const char* name;
    // Where a row has {} or nullopt, the name must not be recognised in that role.
    std::optional<std::size_t> input, output;
  } names[] = {
      {"w", 1, std::nullopt}, {"in", 0, std::nullopt}, {"in1", 0, std::nullopt},      {"in2", 1, std::nullopt},
      {"in+", {}, {}},        {"input", {}, {}},      {"x", {}, {}},                  {"z", {}, 1},
      {"y", {}, 0},           {"y1", {}, 0},          {"y2", {}, 1},                  {"y7", {}, 6},
      {"out", {}, 0},         {"Out", {}, 0},         {"OUT", {}, {}},                {"y+", {}, {}},
  };
  // Positional names count from 1, so `in2` is input 1 and `y2` is output 1, the port also called
  // `z`. The index of `y7` is 6 although there are two outputs: the lookup does not check the
  // count, so callers must do so before using it.
  for (const auto& n : names) {
    EXPECT_EQ(b.input_index(n.name), n.input) << n.name;
    EXPECT_EQ(b.output_index(n.name), n.output) << n.name;
  }
  EXPECT_EQ(b.output_signal_type(1), ST::Q31);
  // Beyond the two outputs the type falls back to Float, and beyond the two inputs the default
  // below falls back to 0.0.
  EXPECT_EQ(b.output_signal_type(2), ST::Float);
  EXPECT_EQ(b.input_default(0), I(0));
  EXPECT_EQ(b.input_default(1), B(false));
  EXPECT_EQ(b.input_default(2), F(0.0f));
  EXPECT_EQ(b.role(), BlockRole::Normal);
  EXPECT_TRUE(b.register_bindings().empty());
  EXPECT_FALSE(b.flash_request());

  // The flags follow from the type name, which has to match exactly: neither another case nor a
  // trailing digit makes a unit delay.
  for (const auto& [type, delay, gain, frequency] :
       std::vector<std::tuple<const char*, bool, bool, bool>>{{"UnitDelay", true, false, false},
                                                              {"unitdelay", false, false, false},
                                                              {"UnitDelay2", false, false, false},
                                                              {"GainProbe", false, true, false},
                                                              {"FrequencyProbe", false, false, true}}) {
    // No ports and no code, so the type name is all that differs between the rows. The final false
    // is the argument behind the feedthrough check below.
    auto t = GenericBlock::create(type, {}, {}, {}, {}, {}, {}, false);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->is_unit_delay(), delay) << type;
    EXPECT_EQ(t->is_gain_probe(), gain) << type;
    EXPECT_EQ(t->is_frequency_probe(), frequency) << type;
    EXPECT_FALSE(t->has_direct_feedthrough());
  }
}

TEST(GenericBlock, InitialValuesAreZeros) {
  // Two saturating states and one wrapping state make three Q31 states in total. The full list of
  // initial values covers all three, the saturating list just its own two.
  const GenericBlock b = made({{"evaluate", "y = float(qs1) + float(qs2) + float(qs_w1) + s1 + x1 + float(n2)"}});
  EXPECT_EQ(b.num_q31_sat_states(), 2u);
  EXPECT_EQ(b.num_q31_states(), 3u);
  EXPECT_EQ(b.initial_q31_states(), (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_EQ(b.initial_q31_sat_states(), (std::vector<std::int32_t>{0, 0}));
  EXPECT_EQ(b.initial_float_states(), (std::vector<float>{0.0f}));
  EXPECT_EQ(b.initial_integer_memory(), (std::vector<std::int32_t>{0}));
  EXPECT_TRUE(b.initial_logic_memory().empty());
}

TEST(GenericBlock, PhaseRecordsTakeTheCallersInputs) {
  // `in3` is the third input, `c`, but the callers' lists below have two entries, so it falls back
  // to the constant 0.0 instead of failing.
  const GenericBlock b = made({{"evaluate", "y = a + in3 + a"}, {"update_output", "x1 = b + x1"}});
  const std::vector<Expr> inputs = {Expr::slot(ExprKind::WorkFloat, 7), Expr::slot(ExprKind::CommitFloat, 2)};
  const auto first = b.evaluate_ir(inputs);
  ASSERT_TRUE(first);
  // Each use gets its own copy; an input beyond the list reads 0.0.
  EXPECT_EQ(print_expr(first->outputs[0]), "Add(Add(WorkFloat(7), Const(Float(0.0))), WorkFloat(7))");
  // Equal inputs must give an equal record, while the other list below must show up in its result:
  // a record built for one list may not be returned for another.
  EXPECT_EQ(b.evaluate_ir(inputs), first);
  const std::vector<Expr> other = {Expr::slot(ExprKind::WorkFloat, 8), Expr::slot(ExprKind::CommitFloat, 2)};
  EXPECT_EQ(print_expr(b.evaluate_ir(other)->outputs[0]), "Add(Add(WorkFloat(8), Const(Float(0.0))), WorkFloat(8))");
  EXPECT_EQ(print_record(*b.update_ir(inputs)),
            "float_memory[0]: Add(CommitFloat(2), FloatMemory(0))\noutputs[0]: LocalWorkFloat(0)\n");
  // The substitution works on a copy. The block's own record still has its BlockInput places,
  // ready for the next caller.
  EXPECT_EQ(print_expr(b.evaluate()->outputs[0]), "Add(Add(BlockInput(0), BlockInput(2)), BlockInput(0))");
  EXPECT_FALSE(b.pre_step_ir(inputs));
}

TEST(GenericBlock, SubstitutesInsideStatementsAndDecisions) {
  const GenericBlock b = made({{"evaluate", "if c { y = a }"}, {"pre_step", "if a > b { x1 = 1.0; x2 = c }"}});
  // Constants stand in for `a`, `b` and `c`, so the expected records show each place an input was
  // used: the if condition, the assigned values and the decision.
  const std::vector<Expr> inputs = {test::c(F(1.0f)), test::c(F(2.0f)), test::c(B(true))};
  EXPECT_EQ(print_record(*b.evaluate_ir(inputs)),
            "outputs[0]: Const(Float(0.0))\nconditional_outputs: {0}\nextra:\n  If(Const(Bool(true))) {\n"
            "    AssignWorkFloat(0, Const(Float(1.0)))\n  } else {\n  }\n");
  // The comparison of 1.0 with 2.0 stays as written, since substitution replaces inputs and does
  // not fold constants. The logic input `c` is put in as a Bool even though it is assigned to a
  // float memory.
  EXPECT_EQ(print_record(*b.pre_step_ir(inputs)),
            "float_memory[0]: If(Var(_if0), Const(Float(1.0)), FloatMemory(0))\n"
            "float_memory[1]: If(Var(_if0), Const(Bool(true)), FloatMemory(1))\n"
            "outputs[0]: LocalWorkFloat(0)\n"
            "decide _if0: Gt(Const(Float(1.0)), Const(Float(2.0)))\n");
}

// An input put in as a name reads what the name reads outside: a `let` of that name
// around it takes a name of its own.
TEST(GenericBlock, AnInputPutInAsANameIsNotReadByALetOfThatName) {
  // Inside the let, `a` means 2.0, while `in1` still means the block's input, here the caller's
  // own variable `a`. Left unrenamed, the let would capture it: with an outer `a` of 5 the sum
  // must be 2 + 5 + 2 = 9, not 6. The new name is a_2 because the code already uses a_1.
  const GenericBlock b = made({{"evaluate", "y = let a = 2.0 in let a_1 = a in a + in1 + a_1;"}});
  const std::vector<Expr> inputs = {Expr::var("a"), test::c(F(1.0f)), test::c(B(true))};
  EXPECT_EQ(print_record(*b.evaluate_ir(inputs)),
            "outputs[0]: Let(a_2, Const(Float(2.0)), Let(a_1, Var(a_2), Add(Add(Var(a_2), Var(a)), Var(a_1))))\n");
}

TEST(GenericBlock, SubstitutionIsIndependentOfDepth) {
  // A chain of 100000 negations around one input. A substitution that called itself once per level
  // could run out of stack at this depth.
  Expr deep = Expr::slot(ExprKind::BlockInput, 0);
  for (int i = 0; i < 100000; ++i) deep = Expr::unary(ExprKind::Neg, std::move(deep));
  const Expr out = substitute_inputs(deep, std::vector<Expr>{test::c(F(2.0f))});
  // The result is walked with a loop for the same reason; under the negations there must be the
  // constant in place of the input.
  const Expr* e = &out;
  while (e->kind() == ExprKind::Neg) e = &e->arg(0);
  EXPECT_EQ(*e, test::c(F(2.0f)));
}

}  // namespace
}  // namespace qv
