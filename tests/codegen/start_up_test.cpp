// The initial values of the SystemState literal and the start-up both targets write.
#include <gtest/gtest.h>

#include <limits>

#include "codegen/context.h"
#include "codegen/start_up.h"
#include "simulation/sim_test_blocks.h"

namespace qv {
namespace {

using ST = SignalType;

// A block with two float states and two float memories.
std::unique_ptr<test::DecoratedBlock> held(std::optional<std::vector<float>> states,
                                           std::optional<std::vector<float>> memory) {
  auto block = std::make_unique<test::DecoratedBlock>(
      test::make_generic("Held", {}, {{"out", ST::Float}}, {{"evaluate", "out = s[0] + s[1] + x[0] + x[1];"}}));
  // The lists are passed on untrimmed, so a caller can give fewer or more values than the block's
  // two slots, or none at all with nullopt.
  block->initial_states = std::move(states);
  block->initial_memory = std::move(memory);
  return block;
}

TEST(StartUp, InitialValuesTakeEachBlocksCountThenPadToTheTotal) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::pair<std::uint64_t, std::unique_ptr<SimBlock>>> blocks;
  // Three states are given for two slots: 7.0 has to be dropped, since otherwise it would shift
  // every value of block 2 by one. The single memory value leaves the second slot to be filled
  // with 0.0.
  blocks.emplace_back(1, held(std::vector<float>{0.00001f, 100.0f, 7.0f}, std::vector<float>{2.5e16f}));
  blocks.emplace_back(2, held(std::vector<float>{-1.5f}, std::vector<float>{nan, -std::numeric_limits<float>::infinity()}));
  blocks.emplace_back(3, test::catalogue_block("Integrator"));
  Simulation sim = test::simulate(test::flat_sheet({}), std::move(blocks));
  sim.sizes.state_float += 2;  // areas beyond the blocks' ranges read zero

  // Seven states in block order: 1e-5 and 100.0 from block 1, -1.5 and a filled 0.0 from block 2,
  // one 0.0 for the Integrator, then the two added above.
  EXPECT_EQ(initial_value_list(sim, InitialArea::FloatStates), "1e-5, 100.0, -1.5, 0.0, 0.0, 0.0, 0.0");
  EXPECT_EQ(initial_value_list(sim, InitialArea::FloatMemory), "2.5e16, 0.0, f32::NAN, f32::NEG_INFINITY");
  // An area without slots gives an empty text, not a single zero.
  EXPECT_EQ(initial_value_list(sim, InitialArea::Q31SatStates), "");
  EXPECT_EQ(initial_value_list(sim, InitialArea::LogicMemory), "");
}

TEST(StartUp, EvaluatesBeforeAndAfterTheInitializationThenStartsTheCommitAreas) {
  std::vector<std::pair<std::uint64_t, std::unique_ptr<SimBlock>>> blocks;
  blocks.emplace_back(1, test::catalogue_block("Integrator"));
  const Simulation sim = test::simulate(test::flat_sheet({}), std::move(blocks));
  Result<CodegenContext> ctx = CodegenContext::create(sim, false, false);
  ASSERT_TRUE(ctx.ok());
  std::string out;
  write_start_up(out, *ctx, "  ", "0.5f32");
  // The expected call comes from evaluate_call itself, so the comparison below checks the order
  // and indentation around it; the two checks at the end pin how the call's own text starts and
  // ends.
  const std::string evaluate = evaluate_call("0.0", "sys", "&sys.state_float", "0.5f32");
  const std::string floats = std::to_string(sim.sizes.commit_float);
  // The same call stands on both sides of the initialization. After that commit_q31 copies the
  // work area while the other three areas are filled with literals, with length 0 for logic and
  // integer in this model.
  EXPECT_EQ(out, "  " + evaluate + "  initialization(&mut sys);\n  // Prime Outputs (t=0)\n  " + evaluate +
                     "  sys.commit_q31 = sys.work_q31;\n  sys.commit_float = [0.0; " + floats +
                     "];\n  sys.commit_logic = [false; 0];\n  sys.commit_integer = [0; 0];\n\n");
  EXPECT_TRUE(evaluate.starts_with("evaluate_derivatives(0.0, &sys.state_float, &sys.memory_float, "));
  EXPECT_TRUE(evaluate.ends_with("&sys.commit_integer, 0.5f32);\n"));
}

}  // namespace
}  // namespace qv
