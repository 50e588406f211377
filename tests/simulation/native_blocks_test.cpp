// The native blocks over steps: scopes' conversions, the register blocks against the
// register file, the bus blocks' latched words and a flash read through the engine.
// Their inputs come from a driver block written in block code; dt is 1, so step k
// runs at t = k.
#include <gtest/gtest.h>

#include "simulation/sim_test_blocks.h"
#include "simulation/block_factory.h"

namespace qv {
namespace {

using ST = SignalType;
using Blocks = std::vector<std::pair<std::uint64_t, std::unique_ptr<SimBlock>>>;

// Driver id that driven_by gives its block and that the sheets below name as the source of their
// wires.
constexpr std::uint64_t k_driver = 1;
// The tests that leave a register block's address at its default poke this one, so they hold only
// while the catalogue's default address is the same.
constexpr std::uint32_t k_register = 0x40000000;

// Places a block of the type with its catalogue defaults, then lays the changes over them;
// insert_or_assign lets a change replace a default of the same name. The id 9 is only for
// construction: callers pair the result with the id that their sheet wires.
std::unique_ptr<SimBlock> native(std::string_view type, const ParameterMap& changes = {}) {
  const BlockRegistry& r = test::compiled_in_catalogue();
  Block b = Block::new_block(ObjectId{9}, r.block_types, r.find_block_type(type).value(), 0, 0);
  for (const auto& [name, value] : changes) b.parameter_values.insert_or_assign(name, value);
  Result<std::unique_ptr<SimBlock>> made = create_sim_block(b, test::catalogue_type(type));
  EXPECT_TRUE(made.ok());
  // EXPECT_TRUE does not leave the function, so a failed creation still gets here and must yield
  // null instead of taking the value of an error.
  return made ? std::move(made).value() : nullptr;
}

// A driver with the given outputs and evaluate code, first in the order.
Blocks driven_by(const test::Ports& outputs, const std::string& code) {
  Blocks blocks;
  blocks.emplace_back(k_driver, test::generic("Driver", {}, outputs, {{"evaluate", code}}));
  return blocks;
}

// Initialises once, then steps. The hook runs ahead of each step with that step's index, so what
// it writes at k is there for step k, and what it reads is the state that steps 0 to k - 1 left
// behind.
Simulation run(const Sheet& sheet, Blocks blocks, int steps, const std::function<void(Simulation&, int)>& before = {}) {
  Simulation sim = test::simulate(sheet, std::move(blocks), IntegrationMethod::Euler, 1.0f);
  sim.initialize();
  for (int k = 0; k < steps; ++k) {
    if (before) before(sim, k);
    sim.step();
  }
  return sim;
}

// One value per step, in step order; initialisation adds none, as two steps give two values. An
// unknown block or series makes at() throw, which fails the test rather than comparing an empty
// list.
std::vector<double> trace(const Simulation& sim, std::uint64_t id, const char* series = "y0") {
  std::vector<double> values;
  for (const TraceSample& s : sim.traces.at(id).at(series)) values.push_back(s.value);
  return values;
}

// Index k counts within the block. All blocks share one integer area, so the block's base from its
// layout is added to reach the right word.
std::int32_t integer_memory(const Simulation& sim, std::uint64_t id, std::size_t k) {
  for (const BlockLayout& l : sim.layouts)
    if (l.block_id == id) return sim.areas.memory_integer.at(l.integer_memory_base + k);
  // A non-fatal failure: the test is marked as failed and carries on with 0.
  ADD_FAILURE() << "no block " << id;
  return 0;
}

TEST(ScopeBlocks, RecordTheirInputAsAFloatByItsKind) {
  // One output of each kind. The logic one is true only in step 1, so its scope must show 0 then
  // 1, and the Q31 one must come out as 0.5, not as its raw integer.
  Blocks blocks = driven_by({{"b", ST::Logic}, {"q", ST::Q31}, {"i", ST::Integer}, {"f", ST::Float}},
                            "b = t == 1.0; q = 0.5; i = 7; f = 2.5;");
  for (std::uint64_t id : {2, 3, 4, 5, 6}) blocks.emplace_back(id, native("Scope"));
  for (std::uint64_t id : {7, 8}) blocks.emplace_back(id, native("DigitalScope"));
  const Sheet sheet = test::flat_sheet({{k_driver, "", {}},
                                        {2, "", {{"in", {k_driver, "b"}}}},
                                        {3, "", {{"IN", {k_driver, "q"}}}},  // letter case does not matter
                                        {4, "", {{"in", {k_driver, "i"}}}},
                                        {5, "", {{"in", {k_driver, "f"}}}},
                                        {6, "", {}},
                                        {7, "", {}},
                                        {8, "", {{"In", {k_driver, "i"}}}}});
  const Simulation sim = run(sheet, std::move(blocks), 2);
  EXPECT_EQ(trace(sim, 2), (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(trace(sim, 3), (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(trace(sim, 4), (std::vector<double>{7.0, 7.0}));
  EXPECT_EQ(trace(sim, 5), (std::vector<double>{2.5, 2.5}));
  EXPECT_EQ(trace(sim, 6), (std::vector<double>{0.0, 0.0}));  // unconnected
  EXPECT_EQ(trace(sim, 7), (std::vector<double>{0.0, 0.0}));
  // The digital scope records the integer as 7; it does not reduce it to 0 or 1.
  EXPECT_EQ(trace(sim, 8), (std::vector<double>{7.0, 7.0}));

  const std::unique_ptr<SimBlock> scope = native("Scope");
  EXPECT_EQ(scope->output_index("Trace"), 0u);
  EXPECT_EQ(scope->output_index("OUT"), 0u);
  EXPECT_EQ(scope->output_index("y"), std::nullopt);
  // Lookup here does respect letter case: the same input is found as "trigger" when the next test
  // wires it.
  EXPECT_EQ(native("RegisterRead")->input_index("Trigger"), std::nullopt);
}

// The trigger is true in step 1 only, while the register holds 0x11. The change to 0x22 before
// step 2 must not reach the result, and done must last a single step.
TEST(RegisterBlocks, ReadLatchesTheRegisterOnATrigger) {
  Blocks blocks = driven_by({{"trigger", ST::Logic}}, "trigger = t == 1.0;");
  blocks.emplace_back(2, native("RegisterRead"));
  const Sheet sheet = test::flat_sheet({{k_driver, "", {}}, {2, "", {{"trigger", {k_driver, "trigger"}}}}});
  const Simulation sim = run(sheet, std::move(blocks), 4, [](Simulation& s, int k) {
    s.registers.values[k_register] = k < 2 ? 0x11 : 0x22;
  });
  EXPECT_EQ(trace(sim, 2, "y0"), (std::vector<double>{0, 0x11, 0x11, 0x11}));  // result
  EXPECT_EQ(trace(sim, 2, "y1"), (std::vector<double>{0, 1, 0, 0}));           // done
}

TEST(RegisterBlocks, WriteAndReadModifyWriteActWithoutTrigger) {
  Blocks blocks = driven_by({{"value", ST::Integer}}, "value = 15;");
  // CLEAR removes the bits given by the value: 0xFF with the bits of 15 cleared leaves 0xF0.
  blocks.emplace_back(2, native("RegisterRMW", {{"operation", ParameterValue::string_value("CLEAR")},
                                                {"address", ParameterValue::string_value("0x10")}}));
  blocks.emplace_back(3, native("RegisterWrite", {{"address", ParameterValue::string_value("0x20")}}));
  blocks.emplace_back(4, native("RegisterWrite", {{"address", ParameterValue::string_value("0x30")}}));
  const Sheet sheet = test::flat_sheet(
      {{k_driver, "", {}}, {2, "", {{"value", {k_driver, "value"}}}}, {3, "", {{"value", {k_driver, "value"}}}}, {4, "", {}}});
  // Stepped by hand instead of through run, so that the registers can be filled before
  // initialisation and checked between the two steps.
  Simulation sim = test::simulate(sheet, std::move(blocks), IntegrationMethod::Euler, 1.0f);
  sim.registers.values = {{0x10, 0xFF}, {0x20, 1}, {0x30, 5}};
  sim.initialize();
  sim.step();
  // Compares the whole map, so a write to a stray address fails too. Block 4 has no value wired
  // and therefore writes 0 over the 5.
  EXPECT_EQ(sim.registers.values, (std::map<std::uint32_t, std::int32_t>{{0x10, 0xF0}, {0x20, 15}, {0x30, 0}}));
  EXPECT_EQ(trace(sim, 2), std::vector<double>{0xFF});  // the register before this step's change
  sim.step();
  // Clearing the same bits again changes nothing.
  EXPECT_EQ(sim.registers.values.at(0x10), 0xF0);
}

// The trigger in step 0 starts the polling. Steps 1, 2 and 3 each miss and raise the count to 3;
// step 4 then finds the count at timeout_cycles, raises timeout for that one step and goes idle.
TEST(RegisterBlocks, PollBitTimesOutAfterItsCycles) {
  Blocks blocks = driven_by({{"trigger", ST::Logic}}, "trigger = t == 0.0;");
  blocks.emplace_back(2, native("RegisterPollBit", {{"timeout_cycles", ParameterValue::int_value(3)}}));
  const Sheet sheet = test::flat_sheet({{k_driver, "", {}}, {2, "", {{"trigger", {k_driver, "trigger"}}}}});
  std::vector<std::int32_t> misses;  // n2 as each step's evaluation sees it
  const Simulation sim = run(sheet, std::move(blocks), 6, [&](Simulation& s, int k) {
    s.registers.values[k_register] = 0;
    // Before step k this shows what step k - 1 left. At k = 0 no step has run yet, so nothing is
    // recorded.
    if (k > 0) misses.push_back(integer_memory(s, 2, 2));
  });
  EXPECT_EQ(misses, (std::vector<std::int32_t>{0, 1, 2, 3, 3}));
  EXPECT_EQ(trace(sim, 2, "y2"), (std::vector<double>{0, 0, 0, 0, 1, 0}));  // timeout at step 4 only
  EXPECT_EQ(trace(sim, 2, "y1"), (std::vector<double>{0, 0, 0, 0, 0, 0}));  // never done
  EXPECT_EQ(integer_memory(sim, 2, 3), 0);                                 // idle again
}

TEST(RegisterBlocks, PollBitSignalsAMatchOnceAndLatchesTheRegister) {
  Blocks blocks = driven_by({{"trigger", ST::Logic}}, "trigger = t == 0.0 || t == 1.0;");
  // Only the two low bits are compared: 0x6 gives 0x2 and misses, 0x5 gives 0x1 and matches.
  blocks.emplace_back(2, native("RegisterPollBit", {{"mask", ParameterValue::string_value("0x3")},
                                                    {"expected", ParameterValue::string_value("0x1")}}));
  const Sheet sheet = test::flat_sheet({{k_driver, "", {}}, {2, "", {{"trigger", {k_driver, "trigger"}}}}});
  const Simulation sim = run(sheet, std::move(blocks), 5, [](Simulation& s, int k) {
    s.registers.values[k_register] = k < 2 ? 0x6 : 0x5;  // matches from step 2
  });
  // Two triggers, in steps 0 and 1, still give one done, in step 2 where the match is seen. The
  // result lags by a step: it shows the latched 0x6 in step 2 and 0x5 from step 3 on.
  EXPECT_EQ(trace(sim, 2, "y1"), (std::vector<double>{0, 0, 1, 0, 0}));        // done
  EXPECT_EQ(trace(sim, 2, "y0"), (std::vector<double>{0, 0x6, 0x6, 0x5, 0x5}));  // result

  // Without a timeout a register that never matches is polled for ever.
  Blocks forever = driven_by({{"trigger", ST::Logic}}, "trigger = t == 0.0;");
  forever.emplace_back(2, native("RegisterPollBit"));
  const Simulation polling = run(sheet, std::move(forever), 50);
  // Integer memory 3 is 1 while the block polls and 0 when idle, as the timeout test checks at its
  // end.
  EXPECT_EQ(integer_memory(polling, 2, 3), 1);
  for (double timeout : trace(polling, 2, "y2")) EXPECT_EQ(timeout, 0.0);
}

TEST(BusBlocks, SpiShowsTheWordOfThePreviousTrigger) {
  Blocks blocks = driven_by({{"trigger", ST::Logic}, {"mosi", ST::Integer}},
                            "trigger = t == 1.0 || t == 3.0; mosi = if t == 1.0 { 5 } else if t == 3.0 { 7 } else { 0 };");
  // The trigger in step 1 latches 5 and the one in step 3 latches 7. The output moves to 5 only
  // after the second trigger, so 7 is still waiting in memory when the run ends.
  blocks.emplace_back(2, native("SPITransfer"));
  blocks.emplace_back(3, native("I2CReadRegister"));
  const Sheet sheet = test::flat_sheet({{k_driver, "", {}},
                                        {2, "", {{"trigger", {k_driver, "trigger"}}, {"mosi", {k_driver, "mosi"}}}},
                                        {3, "", {{"trigger", {k_driver, "trigger"}}}}});
  const Simulation sim = run(sheet, std::move(blocks), 6);
  EXPECT_EQ(trace(sim, 2, "y0"), (std::vector<double>{0, 0, 0, 0, 5, 5}));  // miso
  EXPECT_EQ(integer_memory(sim, 2, 2), 7);                                 // the word latched last
  const std::vector<double> idle(6, 0.0);
  for (const char* series : {"y1", "y2", "y3"}) {
    EXPECT_EQ(trace(sim, 2, series), idle) << series;  // done, waiting, error
    EXPECT_EQ(trace(sim, 3, series), idle) << series;
  }
  EXPECT_EQ(trace(sim, 3, "y0"), idle);  // an I2C read receives nothing in the simulation
}

TEST(BusBlocks, FlashReadShowsTheWordFromTheNextStepOn) {
  Blocks blocks = driven_by({{"trigger", ST::Logic}, {"address", ST::Integer}}, "trigger = t == 2.0; address = 16;");
  blocks.emplace_back(2, native("FlashRead"));
  const Sheet sheet = test::flat_sheet(
      {{k_driver, "", {}}, {2, "", {{"trigger", {k_driver, "trigger"}}, {"address", {k_driver, "address"}}}}});
  const Simulation sim = run(sheet, std::move(blocks), 6, [](Simulation& s, int k) {
    // Guards the index below. A failed ASSERT leaves only this lambda, so the steps go on.
    ASSERT_EQ(s.flash_devices.size(), 1u);
    const std::uint8_t word = k < 4 ? 0x12 : 0x99;  // changed after the read: not read again
    // Fills four equal bytes at the address the driver sends, so the expected word 0x12121212 does
    // not depend on byte order.
    std::fill_n(s.flash_devices[0].memory.begin() + 16, 4, word);
  });
  // The word needs 28 significant bits, more than a float holds, so this passes only if the trace
  // keeps integers exactly.
  EXPECT_EQ(trace(sim, 2, "y0"), (std::vector<double>{0, 0, 0, 0x12121212, 0x12121212, 0x12121212}));
  EXPECT_EQ(trace(sim, 2, "y1"), std::vector<double>(6, 0.0));  // done stays false
}

}  // namespace
}  // namespace qv
