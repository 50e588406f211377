// The phase compiler: golden listings of the five programs for small block lists,
// the edge cases of each phase, and small models run through the programs.
#include <gtest/gtest.h>

#include "lang/catalogue_blocks.h"
#include "lang/debug_print.h"
#include "lang/lang_test_util.h"
#include "simulation/sim_fixture.h"

namespace qv {
namespace {

using K = ExprKind;
using ST = SignalType;
using test::c;
using test::F;
using test::slot;

// A block with hand-made records, for what generic blocks never produce.
class FakeBlock final : public SimBlock {
 public:
  // The tests set these fields directly and the overrides hand them back, so a listing depends on
  // nothing but what the test wrote. An output index past the end reports Float.
  std::vector<SignalType> outputs;
  // State counts by kind. They can be non-zero while the initial_ overrides below return empty
  // lists; the tests only compile and print these blocks and never step them.
  std::size_t float_states = 0, q31_sat = 0, q31_wrap = 0;
  bool feedthrough = true;
  // A record left empty means that the block has no code for that phase. The tests below show that
  // its outputs are committed all the same.
  std::optional<EvaluationExprs> evaluate;
  std::optional<UpdateExprs> update, initialization, pre_step;
  std::optional<PostStepExprs> post_step;
  ParameterValues parameters;
  std::size_t inputs = 0;

  std::size_t num_inputs() const override { return inputs; }
  std::size_t num_outputs() const override { return outputs.size(); }
  SignalType output_signal_type(std::size_t k) const override { return k < outputs.size() ? outputs[k] : ST::Float; }
  std::optional<std::size_t> input_index(std::string_view) const override { return std::nullopt; }
  std::optional<std::size_t> output_index(std::string_view) const override { return std::nullopt; }
  const ParameterValues& parameter_values() const override { return parameters; }
  const std::optional<std::vector<std::string>>& state_field_names() const override { return none_; }
  const std::optional<std::vector<std::string>>& float_memory_field_names() const override { return none_; }
  const std::optional<std::vector<std::string>>& logic_memory_field_names() const override { return none_; }
  const std::optional<std::vector<std::string>>& q31_memory_field_names() const override { return none_; }
  const std::optional<std::vector<std::string>>& integer_memory_field_names() const override { return none_; }
  const std::optional<std::string>& auditable_equation() const override { return no_text_; }
  std::optional<std::vector<std::string>> input_names() const override { return std::nullopt; }
  std::size_t num_float_states() const override { return float_states; }
  std::size_t num_q31_sat_states() const override { return q31_sat; }
  std::size_t num_q31_wrap_states() const override { return q31_wrap; }
  // Must stay the sum of the two kinds, since the prime section draws on both for Q31 outputs.
  std::size_t num_q31_states() const override { return q31_sat + q31_wrap; }
  std::size_t float_memory_count() const override { return 0; }
  std::size_t logic_memory_count() const override { return 0; }
  std::size_t q31_memory_count() const override { return 0; }
  std::size_t integer_memory_count() const override { return 0; }
  std::vector<float> initial_float_states() const override { return {}; }
  std::vector<std::int32_t> initial_q31_sat_states() const override { return {}; }
  std::vector<std::int32_t> initial_q31_wrap_states() const override { return {}; }
  std::vector<std::int32_t> initial_q31_states() const override { return {}; }
  std::vector<float> initial_float_memory() const override { return {}; }
  std::vector<bool> initial_logic_memory() const override { return {}; }
  std::vector<std::int32_t> initial_q31_memory() const override { return {}; }
  std::vector<std::int32_t> initial_integer_memory() const override { return {}; }
  Value input_default(std::size_t) const override { return Value(); }
  bool has_direct_feedthrough() const override { return feedthrough; }
  bool is_unit_delay() const override { return false; }
  bool is_gain_probe() const override { return false; }
  bool is_frequency_probe() const override { return false; }
  // Returns the prepared record and ignores the input expressions, as do the four overrides below,
  // so wiring a fake block would not change its listing.
  std::optional<EvaluationExprs> evaluate_ir(std::span<const Expr>) const override { return evaluate; }
  std::optional<UpdateExprs> update_ir(std::span<const Expr>) const override { return update; }
  std::optional<PostStepExprs> post_step_ir(std::span<const Expr>) const override { return post_step; }
  std::optional<UpdateExprs> initialization_ir(std::span<const Expr>) const override { return initialization; }
  std::optional<UpdateExprs> pre_step_ir(std::span<const Expr>) const override { return pre_step; }

 private:
  // The accessors above return references, so the empty value has to be a member that lives as
  // long as the block. Returning std::nullopt directly would bind the reference to a temporary.
  std::optional<std::vector<std::string>> none_;
  std::optional<std::string> no_text_;
};

// An initializer list copies its elements and a unique_ptr cannot be copied, hence the push_back.
std::vector<std::unique_ptr<SimBlock>> one(std::unique_ptr<SimBlock> b) {
  std::vector<std::unique_ptr<SimBlock>> v;
  v.push_back(std::move(b));
  return v;
}

// Lays the blocks out and compiles the five programs in list order. A wire reads as source block,
// output, target block, input: {1, 2, 0, 1} joins output 2 of block 1 to input 1 of block 0. All
// four numbers count from 0.
test::Programs programs_of(const std::vector<std::unique_ptr<SimBlock>>& blocks,
                           const std::vector<test::Wire>& wires = {}) {
  return test::compile_all(blocks, test::lay_out(blocks, wires));
}

// The evaluation program has a banner for each of its three sections and the others have one each.
// They appear even with nothing to do, so every listing below starts with them.
TEST(PhaseCompiler, NoBlocksGivesTheBanners) {
  const test::Programs p = programs_of({});
  EXPECT_EQ(print_statements(p.evaluate),
            "Comment(\"--- Prime Phase (Output Pre-seed) ---\")\n"
            "Comment(\"--- Evaluation Phase: Outputs ---\")\n"
            "Comment(\"--- Evaluation Phase: Derivatives ---\")\n");
  EXPECT_EQ(print_statements(p.initialization), "Comment(\"--- Initialization Phase ---\")\n");
  EXPECT_EQ(print_statements(p.pre_step), "Comment(\"--- Pre Step Phase ---\")\n");
  EXPECT_EQ(print_statements(p.update_output), "Comment(\"--- Update Phase ---\")\n");
  EXPECT_EQ(print_statements(p.post_step), "Comment(\"--- Post Step Phase ---\")\n");
}

// A gain feeding an integrator feeding a unit delay, which feeds the gain back.
TEST(PhaseCompiler, GoldenListingOfAFeedbackLoop) {
  std::vector<std::unique_ptr<SimBlock>> blocks;
  // Each block has one float output, so the work slots 0, 1 and 2 belong to the gain, the
  // integrator and the delay in that order.
  blocks.push_back(test::code_block("Gain", {"in"}, {ST::Float}, {"out"}, {ST::Float},
                                    {{"evaluate", "out = in * gain"}}, {{"gain", F(0.5f)}}));
  blocks.push_back(test::code_block("Integrator", {"in"}, {ST::Float}, {"out"}, {ST::Float},
                                    {{"initialization", "s = initial"}, {"evaluate", "ds = in; out = s"}},
                                    {{"initial", F(1.0f)}}, false));
  blocks.push_back(test::code_block("UnitDelay", {"in"}, {ST::Float}, {"out"}, {ST::Float},
                                    {{"initialization", "x = 0.0"}, {"evaluate", "out = x"}, {"update_output", "x = in"}},
                                    {}, false));
  const test::Programs p = programs_of(blocks, {{0, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 0, 0}});
  // The integrator's output is seeded from its state before any block runs. The gain reads the
  // delay as WorkFloat(2) although the delay comes later in the order, because the delay has no
  // direct feedthrough; the next test shows the committed read used otherwise. The gain parameter
  // is already folded to 0.5, and the derivative uses the gain output computed just above it.
  EXPECT_EQ(print_statements(p.evaluate),
            "Comment(\"--- Prime Phase (Output Pre-seed) ---\")\n"
            "AssignWorkFloat(1, StateFloat(0))\n"
            "Comment(\"--- Evaluation Phase: Outputs ---\")\n"
            "AssignWorkFloat(0, Mul(WorkFloat(2), Const(Float(0.5))))\n"
            "AssignWorkFloat(1, StateFloat(0))\n"
            "AssignWorkFloat(2, FloatMemory(0))\n"
            "Comment(\"--- Evaluation Phase: Derivatives ---\")\n"
            "AssignDerivative(0, WorkFloat(0))\n");
  // The gain has no initialization code and gets no line. For the other two, an output that the
  // code does not set is assigned to itself, which leaves its value as it was.
  EXPECT_EQ(print_statements(p.initialization),
            "Comment(\"--- Initialization Phase ---\")\n"
            "AssignStateFloat(0, Const(Float(1.0)))\n"
            "AssignWorkFloat(1, WorkFloat(1))\n"
            "AssignFloatMemory(0, Const(Float(0.0)))\n"
            "AssignWorkFloat(2, WorkFloat(2))\n");
  EXPECT_EQ(print_statements(p.pre_step), "Comment(\"--- Pre Step Phase ---\")\n");
  // Each block's commits directly follow its own update writes, so the committed value is the
  // output as the update left it. The delay stores WorkFloat(1), the integrator's current output,
  // for the next step.
  EXPECT_EQ(print_statements(p.update_output),
            "Comment(\"--- Update Phase ---\")\n"
            "AssignCommitFloat(0, WorkFloat(0))\n"
            "AssignCommitFloat(1, WorkFloat(1))\n"
            "AssignFloatMemory(0, WorkFloat(1))\n"
            "AssignWorkFloat(2, WorkFloat(2))\n"
            "AssignCommitFloat(2, WorkFloat(2))\n");
  EXPECT_EQ(print_statements(p.post_step), "Comment(\"--- Post Step Phase ---\")\n");
}

// Every class of output and memory, an algebraic read of a later block, a decision,
// pre-step and post-step code.
TEST(PhaseCompiler, GoldenListingOfMixedClasses) {
  std::vector<std::unique_ptr<SimBlock>> blocks;
  // Names such as x1 and n1 are not declared anywhere: they become memory slots, x for float, n
  // for integer, l for logic and q for Q31. Slots are counted separately for each kind, so y is
  // WorkFloat(0) while k is WorkInteger(0).
  blocks.push_back(test::code_block("Reader", {"a", "f"}, {ST::Float, ST::Logic}, {"y", "k"}, {ST::Float, ST::Integer},
                                    {{"evaluate", "y = a + 1.0; k = n1"},
                                     {"pre_step", "k = 7; n1 = n1 + 1"},
                                     {"update_output", "if f { x1 = a; x2 = x1 }"},
                                     {"post_step", "x2 = 0.0"}}));
  blocks.push_back(test::code_block("Source", {}, {}, {"v", "q", "b"}, {ST::Float, ST::Q31, ST::Logic},
                                    {{"evaluate", "v = 2.5; q = q1; b = l1"},
                                     {"initialization", "q1 = 0.5; l1 = true"},
                                     {"post_step", "l1 = !l1; q1 = q1 +^ q1"}}));
  const test::Programs p = programs_of(blocks, {{1, 0, 0, 0}, {1, 2, 0, 1}});
  // The reader runs before its source, which has direct feedthrough, so it takes the input from
  // CommitFloat(1), the last committed value. No block has a state, which leaves the prime section
  // empty.
  EXPECT_EQ(print_statements(p.evaluate),
            "Comment(\"--- Prime Phase (Output Pre-seed) ---\")\n"
            "Comment(\"--- Evaluation Phase: Outputs ---\")\n"
            "AssignWorkFloat(0, Add(CommitFloat(1), Const(Float(1.0))))\n"
            "AssignWorkInteger(0, IntegerMemory(0))\n"
            "AssignWorkFloat(1, Const(Float(2.5)))\n"
            "AssignWorkQ31(0, Q31Memory(0))\n"
            "AssignWorkLogic(0, LogicMemory(0))\n"
            "Comment(\"--- Evaluation Phase: Derivatives ---\")\n");
  // Only the source has initialization code. Its Q31 memory is assigned a float constant of 0.5,
  // with no conversion written into the listing.
  EXPECT_EQ(print_statements(p.initialization),
            "Comment(\"--- Initialization Phase ---\")\n"
            "AssignLogicMemory(0, Const(Bool(true)))\n"
            "AssignQ31Memory(0, Const(Float(0.5)))\n"
            "AssignWorkFloat(1, WorkFloat(1))\n"
            "AssignWorkQ31(0, WorkQ31(0))\n"
            "AssignWorkLogic(0, WorkLogic(0))\n");
  // Outputs are written before memories. The code sets only k and n1, so y, x1 and x2 appear as
  // assignments to themselves.
  EXPECT_EQ(print_statements(p.pre_step),
            "Comment(\"--- Pre Step Phase ---\")\n"
            "AssignWorkFloat(0, WorkFloat(0))\n"
            "AssignWorkInteger(0, Const(Integer(7)))\n"
            "AssignFloatMemory(0, FloatMemory(0))\n"
            "AssignFloatMemory(1, FloatMemory(1))\n"
            "AssignIntegerMemory(0, Add(IntegerMemory(0), Const(Integer(1))))\n");
  // The condition is decided once into _if0 and both targets test that variable. The second target
  // reads FloatMemory(0) after the line above has changed it, so x2 receives the new x1, as the
  // block code demands. Commits are grouped by kind within a block: the source declares v, q, b
  // but commits float, logic, Q31.
  EXPECT_EQ(print_statements(p.update_output),
            "Comment(\"--- Update Phase ---\")\n"
            "Decide(_if0, CommitLogic(0))\n"
            "AssignFloatMemory(0, If(Var(_if0), CommitFloat(1), FloatMemory(0)))\n"
            "AssignFloatMemory(1, If(Var(_if0), FloatMemory(0), FloatMemory(1)))\n"
            "AssignIntegerMemory(0, IntegerMemory(0))\n"
            "AssignWorkFloat(0, WorkFloat(0))\n"
            "AssignWorkInteger(0, WorkInteger(0))\n"
            "AssignCommitFloat(0, WorkFloat(0))\n"
            "AssignCommitInteger(0, WorkInteger(0))\n"
            "AssignCommitFloat(1, WorkFloat(1))\n"
            "AssignCommitLogic(0, WorkLogic(0))\n"
            "AssignCommitQ31(0, WorkQ31(0))\n");
  // The reader sets only x2, and float memory 0 gets no line at all, while its untouched integer
  // memory is still assigned to itself. The +^ operator comes out as AddSat.
  EXPECT_EQ(print_statements(p.post_step),
            "Comment(\"--- Post Step Phase ---\")\n"
            "AssignFloatMemory(1, Const(Float(0.0)))\n"
            "AssignIntegerMemory(0, IntegerMemory(0))\n"
            "AssignWorkFloat(0, WorkFloat(0))\n"
            "AssignWorkInteger(0, WorkInteger(0))\n"
            "AssignLogicMemory(0, Not(LogicMemory(0)))\n"
            "AssignQ31Memory(0, AddSat(Q31Memory(0), Q31Memory(0)))\n"
            "AssignWorkFloat(1, WorkFloat(1))\n"
            "AssignWorkQ31(0, WorkQ31(0))\n"
            "AssignWorkLogic(0, WorkLogic(0))\n");
}

// Seeding pairs the n-th output of a kind with the n-th state of that kind, and outputs of other
// kinds do not use up a state. Q31 outputs take the saturating states first and then the wrapping
// ones.
TEST(PhaseCompiler, PrimeSectionSeedsOutputsThatMirrorStates) {
  auto floats = std::make_unique<FakeBlock>();
  // Two float outputs but one state: the first is seeded and the last is left alone.
  floats->outputs = {ST::Float, ST::Logic, ST::Float};
  floats->float_states = 1;
  auto q31 = std::make_unique<FakeBlock>();
  // The integer output in second place is skipped, so the three Q31 outputs get saturating state
  // 0, wrapping state 0 and wrapping state 1.
  q31->outputs = {ST::Q31, ST::Integer, ST::Q31, ST::Q31};
  q31->q31_sat = 1;
  q31->q31_wrap = 2;
  auto stateless = std::make_unique<FakeBlock>();
  stateless->outputs = {ST::Float};
  auto logic_only = std::make_unique<FakeBlock>();
  // Has states but no float output to show them, so it adds no line.
  logic_only->outputs = {ST::Logic, ST::Integer};
  logic_only->float_states = 2;
  std::vector<std::unique_ptr<SimBlock>> blocks;
  // Goes first and takes WorkFloat(0), which is why the seeded float output of the next block is
  // WorkFloat(1). This checks that the slots come from the layout.
  blocks.push_back(std::move(stateless));
  blocks.push_back(std::move(floats));
  blocks.push_back(std::move(q31));
  blocks.push_back(std::move(logic_only));
  const test::Programs p = programs_of(blocks);
  EXPECT_EQ(print_statements(p.evaluate),
            "Comment(\"--- Prime Phase (Output Pre-seed) ---\")\n"
            "AssignWorkFloat(1, StateFloat(0))\n"
            "AssignWorkQ31(0, StateQ31Sat(0))\n"
            "AssignWorkQ31(1, StateQ31Wrap(0))\n"
            "AssignWorkQ31(2, StateQ31Wrap(1))\n"
            "Comment(\"--- Evaluation Phase: Outputs ---\")\n"
            "Comment(\"--- Evaluation Phase: Derivatives ---\")\n");
}

TEST(PhaseCompiler, DropsEntriesBeyondTheBlocksCounts) {
  auto b = std::make_unique<FakeBlock>();
  b->float_states = 2;
  b->outputs = {ST::Float, ST::Logic};
  UpdateExprs r;
  // Three entries against two states and two outputs. The third of each must vanish, since its
  // slot would lie past the block's own and could belong to another block.
  r.float_states = {c(F(1)), c(F(2)), c(F(3))};
  r.outputs = {c(F(4)), c(test::B(true)), c(F(6))};
  b->update = r;
  // The same record serves both phases to show that their order differs: the update writes states
  // before outputs, pre_step outputs before states.
  b->pre_step = r;
  const test::Programs p = programs_of(one(std::move(b)));
  EXPECT_EQ(print_statements(p.update_output),
            "Comment(\"--- Update Phase ---\")\n"
            "AssignStateFloat(0, Const(Float(1.0)))\n"
            "AssignStateFloat(1, Const(Float(2.0)))\n"
            "AssignWorkFloat(0, Const(Float(4.0)))\n"
            "AssignWorkLogic(0, Const(Bool(true)))\n"
            "AssignCommitFloat(0, WorkFloat(0))\n"
            "AssignCommitLogic(0, WorkLogic(0))\n");
  // Outputs first in pre_step.
  EXPECT_EQ(print_statements(p.pre_step),
            "Comment(\"--- Pre Step Phase ---\")\n"
            "AssignWorkFloat(0, Const(Float(4.0)))\n"
            "AssignWorkLogic(0, Const(Bool(true)))\n"
            "AssignStateFloat(0, Const(Float(1.0)))\n"
            "AssignStateFloat(1, Const(Float(2.0)))\n");
}

TEST(PhaseCompiler, CommitsEveryOutputEvenWithoutAnUpdateRecord) {
  auto b = std::make_unique<FakeBlock>();
  b->outputs = {ST::Float, ST::Logic, ST::Any};
  const test::Programs p = programs_of(one(std::move(b)));
  // An output of kind Any takes a float slot. The commits go by kind and not by position, so it
  // comes as WorkFloat(1) ahead of the logic output declared before it.
  EXPECT_EQ(print_statements(p.update_output),
            "Comment(\"--- Update Phase ---\")\n"
            "AssignCommitFloat(0, WorkFloat(0))\n"
            "AssignCommitFloat(1, WorkFloat(1))\n"
            "AssignCommitLogic(0, WorkLogic(0))\n");
}

TEST(PhaseCompiler, SparseWritesReplaceTheDenseMemoryList) {
  // Reading x1, x2 and x3 in evaluate gives the block three float memories. Post-step code that
  // sets only x3 must produce a single write to slot 2, with no self-assignment of slots 0 and 1.
  const test::Programs p = programs_of(one(test::code_block(
      "T", {}, {}, {}, {}, {{"evaluate", "y = x1 + x2 + x3"}, {"post_step", "x3 = 1.0"}})));
  EXPECT_EQ(print_statements(p.post_step),
            "Comment(\"--- Post Step Phase ---\")\n"
            "AssignFloatMemory(2, Const(Float(1.0)))\n");
}

// A later block with direct feedthrough is read from its committed output by the
// outputs section and from its current output by the derivatives section; if-block
// targets move from the outputs section to the end of the block's derivatives.
TEST(PhaseCompiler, DerivativesReadCurrentOutputsAndRunIfBlocksLast) {
  std::vector<std::unique_ptr<SimBlock>> blocks;
  // The input c is left unwired, so its condition turns into the constant false. The if is still
  // listed and not folded away.
  blocks.push_back(test::code_block("B", {"u", "c"}, {ST::Float, ST::Logic}, {"y", "z"}, {ST::Float, ST::Float},
                                    {{"evaluate", "ds1 = u; ds2 = -s2; y = u + s1; if c { z = u; ds2 = 0.0 }"}}));
  blocks.push_back(test::code_block("Later", {}, {}, {"v"}, {ST::Float}, {{"evaluate", "v = 3.0"}}));
  const test::Programs p = programs_of(blocks, {{1, 0, 0, 0}});
  // The outputs y and z take float slots 0 and 1, so the later block's v is slot 2: CommitFloat(2)
  // while the outputs are computed, and WorkFloat(2) once that section has run.
  EXPECT_EQ(print_statements(p.evaluate),
            "Comment(\"--- Prime Phase (Output Pre-seed) ---\")\n"
            "AssignWorkFloat(0, StateFloat(0))\n"
            "AssignWorkFloat(1, StateFloat(1))\n"
            "Comment(\"--- Evaluation Phase: Outputs ---\")\n"
            "AssignWorkFloat(0, Add(CommitFloat(2), StateFloat(0)))\n"
            "AssignWorkFloat(2, Const(Float(3.0)))\n"
            "Comment(\"--- Evaluation Phase: Derivatives ---\")\n"
            "AssignDerivative(0, WorkFloat(2))\n"
            "If(Const(Bool(false))) {\n"
            "  AssignWorkFloat(1, WorkFloat(2))\n"
            "  AssignDerivative(1, Const(Float(0.0)))\n"
            "} else {\n"
            "}\n");
}

TEST(PhaseCompiler, FoldsEachBlocksOwnParameters) {
  std::vector<std::unique_ptr<SimBlock>> blocks;
  blocks.push_back(test::code_block("A", {}, {}, {"y"}, {ST::Float}, {{"evaluate", "y = k"}}, {{"k", F(1.0f)}}));
  // The name k also occurs in the first block with another value, so a parameter table shared by
  // both would show here. Going into an integer output, 2.9 is cut to 2, not rounded to 3.
  blocks.push_back(test::code_block("B", {}, {}, {"y"}, {ST::Integer}, {{"evaluate", "y = k"}}, {{"k", F(2.9f)}}));
  const test::Programs p = programs_of(blocks);
  EXPECT_EQ(print_statements(p.evaluate),
            "Comment(\"--- Prime Phase (Output Pre-seed) ---\")\n"
            "Comment(\"--- Evaluation Phase: Outputs ---\")\n"
            "AssignWorkFloat(0, Const(Float(1.0)))\n"
            "AssignWorkInteger(0, Const(Integer(2)))\n"
            "Comment(\"--- Evaluation Phase: Derivatives ---\")\n");
}

TEST(PhaseCompiler, VisitsBlocksInTheGivenOrder) {
  std::vector<std::unique_ptr<SimBlock>> blocks;
  blocks.push_back(test::code_block("A", {}, {}, {"y"}, {ST::Float}, {{"evaluate", "y = 1.0"}}));
  blocks.push_back(test::code_block("B", {}, {}, {"y"}, {ST::Float}, {{"evaluate", "y = 2.0"}}));
  const std::vector<BlockLayout> layouts = test::lay_out(blocks, {});
  // The order changes only the sequence of the statements. Slots come from the layouts, so block 1
  // is listed first but still writes WorkFloat(1).
  const std::vector<std::size_t> order = {1, 0};
  EXPECT_EQ(print_statements(compile_evaluation_phase(blocks, layouts, order)),
            "Comment(\"--- Prime Phase (Output Pre-seed) ---\")\n"
            "Comment(\"--- Evaluation Phase: Outputs ---\")\n"
            "AssignWorkFloat(1, Const(Float(2.0)))\n"
            "AssignWorkFloat(0, Const(Float(1.0)))\n"
            "Comment(\"--- Evaluation Phase: Derivatives ---\")\n");
  EXPECT_EQ(print_statements(compile_update_phase(blocks, layouts, order)),
            "Comment(\"--- Update Phase ---\")\n"
            "AssignCommitFloat(1, WorkFloat(1))\n"
            "AssignCommitFloat(0, WorkFloat(0))\n");
}

TEST(PhaseCompilerDeath, ABlockWithoutALayoutIsAnInvariantFailure) {
  std::vector<std::unique_ptr<SimBlock>> blocks;
  blocks.push_back(test::code_block("A", {}, {}, {"y"}, {ST::Float}, {{"evaluate", "y = 1.0"}}));
  const std::vector<std::size_t> order = {0};
  // EXPECT_DEATH runs the call in a child process and matches the text against its error output,
  // so the test itself carries on. Here block 0 exists but the layout list is empty.
  EXPECT_DEATH(compile_evaluation_phase(blocks, {}, order), "has no layout");
  const std::vector<BlockLayout> layouts = test::lay_out(blocks, {});
  // The reverse case: the layouts are complete, but the order names block 1 where only block 0
  // exists.
  const std::vector<std::size_t> beyond = {1};
  EXPECT_DEATH(compile_update_phase(blocks, layouts, beyond), "does not exist");
}

// ---- Runs ----------------------------------------------------------------------------

TEST(PhaseCompilerRun, AnIntegratorRampsUnderEuler) {
  std::vector<std::unique_ptr<SimBlock>> blocks;
  blocks.push_back(test::code_block("Constant", {}, {}, {"out"}, {ST::Float}, {{"evaluate", "out = value"}},
                                    {{"value", F(2.0f)}}));
  auto integrator = test::generic_block_of(test::catalogue_type("Integrator"));
  // Ends the test before the result is dereferenced below if the catalogue block could not be
  // built.
  ASSERT_TRUE(integrator.ok()) << integrator.error();
  blocks.push_back(std::make_unique<GenericBlock>(std::move(*integrator)));
  // The rate 2.0 times the step 0.125 is 0.25, and every multiple of it up to 4.0 at step 16 is
  // exact in a float. That is why the checks below can compare for equality.
  test::TinySimulation sim(std::move(blocks), {{0, 0, 1, 0}}, 0.125f);
  sim.prepare();
  EXPECT_EQ(sim.output(1, 0), F(0.0f));
  // The update phase shows the integrated state: 0.25 more every step, exactly.
  for (int step = 1; step <= 16; ++step) {
    // Derivative, state and output are checked after the same step: the output must already equal
    // the new state, not the value it had when the step was evaluated.
    sim.step();
    EXPECT_EQ(sim.derivatives().state_float.at(0), 2.0f) << step;
    EXPECT_EQ(sim.memory().state_float.at(0), 0.25f * static_cast<float>(step)) << step;
    EXPECT_EQ(sim.output(1, 0), F(0.25f * static_cast<float>(step))) << step;
  }
}

TEST(PhaseCompilerRun, IntervalTimerMeasuresTheTimeBetweenStartAndStop) {
  std::vector<std::unique_ptr<SimBlock>> blocks;
  // Counts the steps and pulses start when the count is 2, stop when it is 7.
  blocks.push_back(test::code_block("Pulses", {}, {}, {"start", "stop"}, {ST::Logic, ST::Logic},
                                    {{"evaluate", "start = n1 == 2; stop = n1 == 7"}, {"update_output", "n1 = n1 + 1"}}));
  auto timer = test::generic_block_of(test::catalogue_type("IntervalTimer"));
  ASSERT_TRUE(timer.ok()) << timer.error();
  EXPECT_EQ(timer->float_memory_count(), 1u);  // the interval; the running count is an integer
  blocks.push_back(std::make_unique<GenericBlock>(std::move(*timer)));
  const float dt = 0.25f;
  // Wires start to the timer's input 0 and stop to its input 1. With a dt of 0.25 the expected
  // interval of 5 * dt is exactly 1.25.
  test::TinySimulation sim(std::move(blocks), {{0, 0, 1, 0}, {0, 1, 1, 1}}, dt);
  sim.prepare();
  std::vector<float> out;
  for (int step = 0; step < 12; ++step) {
    sim.step();
    // Entry i is the output after step i + 1. The stop in step 8 therefore leaves entry 7 at 0,
    // and entry 8 is the first to show the interval.
    out.push_back(sim.output(1, 0).as_float());
  }
  // Start is seen in step 3, stop in step 8: five steps apart. The output shows the
  // interval from the evaluation after the stop on.
  EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 5 * dt, 5 * dt, 5 * dt, 5 * dt}));
}

// An if-block with two targets decides once: x2 follows the condition as it was
// before x1 changed.
TEST(PhaseCompilerRun, IfBlocksDecideOnce) {
  // Starts with x1 at 1, so the condition holds and both assignments must happen. If it were
  // tested again for x2, x1 would already be 0, the test would fail and x2 would stay at 0 instead
  // of becoming 5.
  auto b = test::code_block("T", {}, {}, {"y"}, {ST::Float},
                            {{"initialization", "x1 = 1.0"},
                             {"evaluate", "y = x2"},
                             {"update_output", "if x1 > 0.0 { x1 = 0.0; x2 = 5.0 }"}});
  test::TinySimulation sim(one(std::move(b)), {}, 0.1f);
  sim.prepare();
  // One step is enough, because after it x1 is 0 and the condition no longer holds.
  sim.step();
  EXPECT_EQ(sim.memory().memory_float, (std::vector<float>{0.0f, 5.0f}));
}

}  // namespace
}  // namespace qv
