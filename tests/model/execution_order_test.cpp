// Execution order and algebraic loops, from the input sources the topology resolved.
#include "model/topology/execution_order.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/drawn_sheet.h"

namespace qv {
namespace {

using test::real_catalogue;

constexpr int k_absent_driver = -1;  // an id no block of the sheet carries

// A block to build, with its inputs already resolved. The number beside an input is the driver's
// position in the same list, not an id; an override left empty lets the block type decide whether
// its inputs feed straight through.
struct BlockSpec {
  const char* type;
  std::vector<std::pair<const char*, int>> inputs = {};  // input name, driving block
  std::optional<bool> feedthrough_override = std::nullopt;
};

// Turns the specs into catalogue blocks with ids 100, 101 and so on, and sets their input sources
// directly, so that no wires or topology pass are needed. The sources are filled in a second pass
// because a driver may stand later in the list than the block it feeds. Id 999, used for the
// absent driver, stays outside the ids given here.
std::vector<Block> make_blocks(const std::vector<BlockSpec>& specs) {
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    // The type name must exist in the catalogue, since the lookup result is dereferenced
    // unchecked.
    const std::size_t type = *real_catalogue().find_block_type(specs[i].type);
    blocks.push_back(Block::new_block(ObjectId{100 + i}, real_catalogue().block_types, type, 0, 0));
    blocks.back().feedthrough_override = specs[i].feedthrough_override;
  }
  for (std::size_t i = 0; i < specs.size(); ++i)
    for (const auto& [name, driver] : specs[i].inputs)
      blocks[i].input_sources[name] =
          SignalSource::driven("out", driver == k_absent_driver ? ObjectId{999} : blocks[driver].id);
  return blocks;
}

std::vector<std::optional<std::size_t>> orders(const std::vector<Block>& blocks) {
  std::vector<std::optional<std::size_t>> out;
  for (const Block& b : blocks) out.push_back(b.execution_order);
  return out;
}

// The expected list is indexed by sheet position and holds each block's number. In the first case
// block 2 has no driver and gets 0, block 1 waits for it and gets 1, and block 0 gets 2. One loop
// leaves the whole sheet without numbers, even the unrelated Constant, and makes the call return
// false.
TEST(ExecutionOrder, OrdersAndLoops) {
  using O = std::vector<std::optional<std::size_t>>;
  const auto none = std::nullopt;
  const struct {
    const char* label;
    std::vector<BlockSpec> blocks;
    bool numbered;
    O expected;
    std::vector<std::pair<std::size_t, std::string>> looped = {};  // inputs marked "Algebraic Loop"
  } cases[] = {
      {"A drives B drives C, stored C, B, A",
       {{"Gain", {{"in", 1}}}, {"Gain", {{"in", 2}}}, {"Gain"}},
       true,
       {2, 1, 0}},
      {"blocks without inputs first, in sheet order",
       {{"Gain", {{"in", 1}}}, {"Constant"}, {"Constant"}},
       true,
       {2, 0, 1}},
      {"a driver feeding two inputs counts once", {{"Adder", {{"a", 1}, {"b", 1}}}, {"Constant"}}, true, {1, 0}},
      {"no_scheduling types take no number",
       {{"ProjectSettings"}, {"Constant"}, {"RealTimeMonitor"}, {"Gain", {{"in", 1}}}},
       true,
       {none, 0, none, 1}},
      {"a loop of direct feedthrough numbers nothing",
       {{"Gain", {{"in", 1}}}, {"Gain", {{"in", 0}}}, {"Constant"}},
       false,
       {none, none, none},
       {{0, "in"}, {1, "in"}}},
      {"a loop through a UnitDelay is none", {{"Gain", {{"in", 1}}}, {"UnitDelay", {{"in", 0}}}}, true, {1, 0}},
      {"a feedthrough override of false breaks the loop",
       {{"Gain", {{"in", 1}}, false}, {"Gain", {{"in", 0}}}},
       true,
       {0, 1}},
      {"a driver not on the sheet leaves its block to the end",
       {{"Gain", {{"in", k_absent_driver}}}, {"Constant"}},
       true,
       {1, 0}},
      {"a loop and what it feeds: only the loop's inputs are marked",
       {{"Gain", {{"in", 1}}}, {"Gain", {{"in", 0}}}, {"Gain", {{"in", 1}}}},
       false,
       {none, none, none},
       {{0, "in"}, {1, "in"}}},
      {"an empty sheet", {}, true, {}},
  };
  for (const auto& c : cases) {
    std::vector<Block> blocks = make_blocks(c.blocks);
    // The call writes both the numbers and the loop marks into the blocks, so it has to run before
    // the two checks that follow.
    EXPECT_EQ(compute_execution_order(blocks, real_catalogue()), c.numbered) << c.label;
    EXPECT_EQ(orders(blocks), c.expected) << c.label;
    // Pairs are gathered by sheet position. No block in the table has more than one marked input,
    // so the order of the inputs within a block does not affect the comparison.
    std::vector<std::pair<std::size_t, std::string>> looped;
    for (std::size_t i = 0; i < blocks.size(); ++i)
      for (const auto& [name, source] : blocks[i].input_sources)
        if (source == SignalSource::error("Algebraic Loop")) looped.emplace_back(i, name);
    EXPECT_EQ(looped, c.looped) << c.label;
  }
}

// The first call overwrites the looped inputs' sources with errors. An error names no driver, so
// the second call sees three independent blocks and numbers them in sheet order. The loop is
// reported again only after the sources have been resolved anew.
TEST(ExecutionOrder, ASecondCallOrdersTheMarkedLoop) {
  std::vector<Block> blocks = make_blocks({{"Gain", {{"in", 1}}}, {"Gain", {{"in", 0}}}, {"Constant"}});
  EXPECT_FALSE(compute_execution_order(blocks, real_catalogue()));
  EXPECT_EQ(blocks[0].input_sources.at("in"), SignalSource::error("Algebraic Loop"));
  EXPECT_TRUE(compute_execution_order(blocks, real_catalogue()));
  EXPECT_EQ(orders(blocks), (std::vector<std::optional<std::size_t>>{0, 1, 2}));
}

// The same order through the whole pass, from wires on a saved sheet.
TEST(ExecutionOrder, FromTheWiresOfASheet) {
  test::DrawnSheet d;
  d.block("Gain", {130, 0});  // C, input at (115, 0)
  d.block("Gain", {80, 0});   // B, output at (92.5, 0), input at (65, 0)
  d.block("Gain", {30, 0});   // A, output at (42.5, 0)
  // A Gain's output lies 12.5 to the right of its centre and its input 15 to the left, so this
  // wire runs from 30 + 12.5 to 80 - 15.
  d.wire({{42.5f, 0}, {65, 0}});
  d.wire({{92.5f, 0}, {115, 0}});
  // No separate call computes the order here: the topology pass inside analysed() has already set
  // it.
  const Sheet s = d.analysed();
  EXPECT_EQ(orders(s.blocks), (std::vector<std::optional<std::size_t>>{2, 1, 0}));
}

TEST(LiesOnCycle, FollowsPredecessorsPastStatefulBlocks) {
  const ObjectId a{1}, b{2}, c{3}, delay{4};
  // Each block maps to the blocks that drive it: a, b and c form a ring, and delay has an empty
  // list.
  const PredecessorLists predecessors{{a, {b}}, {b, {c}}, {c, {a}}, {delay, {}}};
  EXPECT_TRUE(lies_on_cycle(a, c, predecessors, {}));
  EXPECT_TRUE(lies_on_cycle(a, a, predecessors, {}));
  // With b listed as stateful the ring is cut, because b is the only predecessor of a.
  EXPECT_FALSE(lies_on_cycle(a, a, predecessors, {b}));
  EXPECT_FALSE(lies_on_cycle(delay, a, predecessors, {}));
  // An id without an entry in the lists gives false, just like one with an empty list.
  EXPECT_FALSE(lies_on_cycle(ObjectId{9}, a, predecessors, {}));
}

}  // namespace
}  // namespace qv
