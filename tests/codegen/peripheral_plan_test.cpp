/*
 * Checks the plan that is built from a simulation before any controller code is written: a plan
 * per bus or flash block, keyed by block id, and a controller spec per bus instance, keyed by
 * name. Most tests build a small FlatModel, simulate it, pass it through plan_of and compare whole
 * structs. The error and limit tests change or hand-build the Simulation instead, because they
 * need states that the normal path does not give them.
 */
#include "codegen/peripheral_controller/plan.h"

#include <gtest/gtest.h>

#include "codegen/codegen_fixture.h"
#include "simulation/sim_test_blocks.h"

namespace qv {
namespace {

using test::FlatModel;

ParameterValue I(std::int32_t v) { return ParameterValue::int_value(v); }
ParameterValue F(float v) { return ParameterValue::float_value(v); }
ParameterValue Str(std::string v) { return ParameterValue::string_value(std::move(v)); }
ParameterValue B(bool v) { return ParameterValue::bool_value(v); }

// A failed build is recorded without stopping the test, which then goes on with an empty plan.
// Tests that expect an error therefore call the builder directly.
PeripheralControllerPlan plan_of(const Simulation& sim) {
  Result<PeripheralControllerPlan> plan = build_peripheral_controller_plan(sim);
  EXPECT_TRUE(plan.ok()) << (plan.ok() ? "" : plan.error());
  return plan.ok() ? std::move(*plan) : PeripheralControllerPlan{};
}

// One block of `type` with `changes`, alone in a model.
PeripheralControllerPlan plan_of_one(std::string_view type, ParameterMap changes) {
  FlatModel model;
  model.add(type, 0x10, "", std::move(changes));
  return plan_of(model.simulate());
}

// A model with no peripheral blocks must give a plan equal to a default-constructed one, and the
// struct initialisers must then list the two ordinary blocks and no controller.
TEST(PeripheralPlan, EmptyWithoutBusOrFlashBlocks) {
  FlatModel model;
  model.add("Constant", 1).add("Gain", 2).wire(1, "out", 2, "in");
  const Simulation sim = model.simulate();
  EXPECT_EQ(plan_of(sim), PeripheralControllerPlan{});
  EXPECT_EQ(write_block_struct_inits(test::context_of(sim)),
            "            constant_0001: Constant0001,\n            gain_0002: Gain0002,\n");
}

// Owner ids start at 1 and come from one counter that runs through three passes, each in block
// order. SPI blocks 2 and 4 get 1 and 2, QSPI block 3 gets 3, and flash blocks 1 and 5 get 4 and
// 5, although block 1 stands first in the model.
TEST(PeripheralPlan, OwnersRunOverBusThenQspiThenFlashBlocks) {
  FlatModel model;
  model.add("FlashProgram", 1).add("SPITransfer", 2).add("QSPIFlashRead", 3).add("SPITransfer", 4).add("FlashProgram", 5);
  const PeripheralControllerPlan plan = plan_of(model.simulate());
  EXPECT_EQ(plan.bus_blocks.at(ObjectId{2}).owner, 1);
  EXPECT_EQ(plan.bus_blocks.at(ObjectId{4}).owner, 2);
  EXPECT_EQ(plan.bus_blocks.at(ObjectId{3}).owner, 3);
  EXPECT_EQ(plan.flash_blocks.at(ObjectId{1}).owner, 4);
  EXPECT_EQ(plan.flash_blocks.at(ObjectId{5}).owner, 5);
}

// Global slots: integer memories and logic outputs after those of earlier blocks.
TEST(PeripheralPlan, BlockPlansReadParametersAndSlots) {
  FlatModel model;
  // This takes logic slot 0, so the SPI done output lands in slot 1. Without it, logic and memory
  // slots would both start at 0 and a mix-up of the two could pass unseen.
  model.add("LogicAnd", 1);  // one Logic output before the others
  model.add("SPITransfer", 2, "",
            {{"instance", Str("SPI2")}, {"async_mode", B(true)}, {"defer_transfer", B(true)},
             {"frame_width", I(16)}, {"timeout_ms", F(-3.5f)}, {"max_poll_steps", I(-1)}});
  model.add("I2CReadRegister", 3, "", {{"device_addr", Str("0x68")}, {"reg_addr", I(300)}});
  model.add("QSPIFlashRead", 4, "", {{"address_size", I(300)}, {"instruction", Str(" 0x6B ")}});
  model.add("FlashErase", 5, "", {{"bus", Str("SPI3")}, {"scope", Str("Block64K")}, {"timeout_ms", F(1e10f)}});
  const PeripheralControllerPlan plan = plan_of(model.simulate());

  // The structs are compared whole, so a field left unset here is also checked: it must hold its
  // default.
  BusBlockPlan spi;
  spi.instance = "SPI2";
  spi.owner = 1;
  spi.async_mode = spi.defer_transfer = spi.width16 = true;
  // A negative Float timeout of -3.5 is held at 0, whereas the Int -1 below wraps to the largest
  // unsigned 32-bit value.
  spi.timeout_ms = 0;
  spi.max_poll_steps = 4294967295u;
  // Memory slots are global and run on from block to block: SPI has 0 to 2, I2C 3 to 5, QSPI 6 to
  // 9 with its address in the last, and the erase 10 to 14.
  spi.mem_slots = {0, 1, 2};
  spi.done_slot = 1, spi.waiting_slot = 2, spi.error_slot = 3;
  EXPECT_EQ(plan.bus_blocks.at(ObjectId{2}), spi);

  BusBlockPlan i2c;
  i2c.instance = "I2C1";
  i2c.bus_kind = BusKind::I2c;
  i2c.direction = BusDirection::Read;
  i2c.owner = 2;
  // The text is read as hex. Nothing is expected for reg_addr, because 300 does not fit a byte and
  // is dropped, unlike address_size below, where 300 - 256 leaves 44.
  i2c.device_addr = 0x68;
  i2c.mem_slots = {3, 4, 5};
  i2c.done_slot = 4, i2c.waiting_slot = 5, i2c.error_slot = 6;
  EXPECT_EQ(plan.bus_blocks.at(ObjectId{3}), i2c);

  BusBlockPlan qspi;
  qspi.instance = "QSPI";
  qspi.bus_kind = BusKind::Qspi;
  qspi.qspi_direction = 0;
  qspi.owner = 3;
  qspi.instruction = 0x6B;
  qspi.address_size = 44;  // 300 kept to 8 bits
  qspi.dummy_cycles = 8, qspi.data_bytes = 4, qspi.instruction_lines = 1, qspi.address_lines = 1;
  qspi.data_lines = 4;
  qspi.mem_slots = {6, 7, 8};
  qspi.addr_slot = 9;
  qspi.done_slot = 7, qspi.waiting_slot = 8, qspi.error_slot = 9;
  EXPECT_EQ(plan.bus_blocks.at(ObjectId{4}), qspi);

  FlashBlockPlan erase;
  erase.bus = "SPI3";
  // The block sets neither pin nor chip, so both values are defaults.
  erase.cs_pin = "PA4";
  erase.chip_id = "W25Q32";
  erase.op = FlashOpKind::Erase;
  erase.owner = 4;
  // 1e10 is above the unsigned 32-bit range and stops at its maximum.
  erase.timeout_ms = 4294967295u;
  erase.scope = EraseSize::Block64K;
  erase.mem_slots = {10, 11, 12, 13, 14};
  // An erase has a fourth logic output, busy, directly after the three that the bus blocks also
  // have.
  erase.done_slot = 10, erase.waiting_slot = 11, erase.error_slot = 12, erase.busy_slot = 13;
  EXPECT_EQ(plan.flash_blocks.at(ObjectId{5}), erase);
}

// A byte parameter may be an Int or a text, decimal or with a hex prefix in either case. Blanks
// around the text are dropped and one plus sign is allowed, which comes after the prefix: "0x+1F"
// is 16 + 15 = 31.
TEST(PeripheralPlan, ReadU8Param) {
  const struct {
    std::string_view label;
    ParameterValue value;
    std::uint8_t expected;
  } valid[] = {
      {"hex between blanks", Str(" 0X7f "), 127}, {"plus sign", Str("+12"), 12}, {"sign after prefix", Str("0x+1F"), 31},
      {"zero", Str("0"), 0},                     {"Int 255", I(255), 255},  {"tab around", Str("\t9\n"), 9},
  };
  for (const auto& row : valid)
    EXPECT_EQ(read_u8_param({{"p", row.value}}, "p"), std::optional<std::uint8_t>(row.expected)) << row.label;

  // The type counts as well as the value: Float 80 would fit a byte but is refused. The text
  // 4294967296 is 2^32, which would turn into 0 if it were cut to 32 bits before the range check.
  const struct {
    std::string_view label;
    ParameterValue value;
  } invalid[] = {
      {"prefix alone", Str("0x")}, {"above a byte", Str("256")}, {"Int -1", I(-1)},    {"Int 256", I(256)},
      {"Float", F(80.0f)},       {"Bool", B(true)},          {"minus", Str("-1")},   {"sign alone", Str("+")},
      {"two signs", Str("++1")},   {"letters", Str("12a")},      {"empty", Str("")},     {"above 32 bits", Str("4294967296")},
      {"Q31", ParameterValue::q31_value(5)},
  };
  for (const auto& row : invalid) EXPECT_EQ(read_u8_param({{"p", row.value}}, "p"), std::nullopt) << row.label;
  EXPECT_EQ(read_u8_param({}, "p"), std::nullopt);
  // The plan writes an absent byte as 0.
  EXPECT_EQ(plan_of_one("I2CWriteRegister", {{"device_addr", Str("0x")}}).bus_blocks.at(ObjectId{0x10}).device_addr, 0);
}

// Numbers are cut to a whole number before the comparison with 16, so 16.7 still selects 16 bits,
// while the text "16" does not count as a number and leaves 8.
TEST(PeripheralPlan, Width16) {
  const struct {
    std::string_view label;
    std::optional<ParameterValue> width;
    bool width16;
  } rows[] = {
      {"Int 16", I(16), true},      {"Float 16.0", F(16.0f), true}, {"Float 16.7", F(16.7f), true},
      {"String 16", Str("16"), false}, {"Int 8", I(8), false},         {"missing", std::nullopt, false},
  };
  for (const auto& row : rows) {
    FlatModel model;
    model.add("SPITransfer", 1).add("I2CWriteRegister", 2);
    for (Block& block : model.sheet.blocks) {
      const std::string name = block.id.value == 1 ? "frame_width" : "access_width";
      // Erasing first removes any value already stored under the name, so the "missing" row really
      // runs without the parameter.
      block.parameter_values.erase(name);
      if (row.width) block.parameter_values[name] = *row.width;
    }
    const PeripheralControllerPlan plan = plan_of(model.simulate());
    EXPECT_EQ(plan.bus_blocks.at(ObjectId{1}).width16, row.width16) << row.label;
    EXPECT_EQ(plan.bus_blocks.at(ObjectId{2}).width16, row.width16) << row.label;
    // The set has a single entry because the only SPI block sets it; the I2C block's width goes to
    // another controller.
    EXPECT_EQ(plan.controllers.at("SPI1").widths, std::set<std::uint8_t>{row.width16 ? k_width_16 : k_width_8});
  }
}

// Blocks that name the same instance share one controller, whose spec is the union of what they
// need. Iterating the controllers must give the names in byte order, whatever the order of the
// blocks.
TEST(PeripheralPlan, ControllersInByteOrderWithTheirOperations) {
  FlatModel model;
  model.add("SPITransfer", 1, "", {{"track_stall", B(true)}});
  model.add("QSPIFlashWrite", 2, "", {{"async_mode", B(true)}, {"track_stall", B(true)}});
  model.add("I2CReadRegister", 3).add("I2CWriteRegister", 4, "", {{"access_width", I(16)}});
  model.add("SPITransfer", 5, "", {{"instance", Str("SPI2")}, {"async_mode", B(true)}});
  model.add("SPITransfer", 6, "", {{"instance", Str("SPI2")}});
  const PeripheralControllerPlan plan = plan_of(model.simulate());

  std::vector<std::string> names;
  for (const auto& [name, spec] : plan.controllers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"I2C1", "QSPI", "SPI1", "SPI2"}));

  ControllerSpec i2c;
  i2c.bus_kind = BusKind::I2c;
  // The read block brings the default 8 bits and the write block 16, so both widths are present.
  i2c.widths = {k_width_8, k_width_16};
  i2c.needs_blocking = i2c.i2c_read = i2c.i2c_write = true;
  EXPECT_EQ(plan.controllers.at("I2C1"), i2c);
  ControllerSpec qspi;
  qspi.bus_kind = BusKind::Qspi;
  // Stall tracking depends on the mode: an async block sets track_poll_max, a blocking one such as
  // SPI1 below sets track_stall_max_us. The QSPI spec has no widths.
  qspi.needs_async = qspi.track_poll_max = true;
  EXPECT_EQ(plan.controllers.at("QSPI"), qspi);
  ControllerSpec spi1;
  spi1.widths = {k_width_8};
  spi1.needs_blocking = spi1.track_stall_max_us = true;
  EXPECT_EQ(plan.controllers.at("SPI1"), spi1);
  ControllerSpec spi2;
  spi2.widths = {k_width_8};
  // Block 5 is async and block 6 blocking, so the shared controller needs both forms.
  spi2.needs_blocking = spi2.needs_async = true;
  EXPECT_EQ(plan.controllers.at("SPI2"), spi2);
}

// A missing or non-text instance falls back to the default of the block's kind, SPI1 or I2C1. A
// text is taken as it stands and becomes the controller key.
TEST(PeripheralPlan, InstanceDefaultsAndTheEmptyKey) {
  FlatModel model;
  model.add("SPITransfer", 1).add("SPITransfer", 2, "", {{"instance", Str("")}}).add("I2CReadRegister", 3);
  // The sheet keeps the order of the add calls, so index 0 is block 1 and index 2 is block 3. The
  // edits must come before simulate, which reads the sheet.
  model.sheet.blocks[0].parameter_values.erase("instance");
  model.sheet.blocks[2].parameter_values["instance"] = I(2);  // not a text: the default
  const PeripheralControllerPlan plan = plan_of(model.simulate());
  EXPECT_EQ(plan.bus_blocks.at(ObjectId{1}).instance, "SPI1");
  EXPECT_EQ(plan.bus_blocks.at(ObjectId{2}).instance, "");
  EXPECT_EQ(plan.bus_blocks.at(ObjectId{3}).instance, "I2C1");
  EXPECT_TRUE(plan.controllers.contains(""));
}

// Bus names match exactly and by case: QSPI and SPI1 to SPI6 are known, and SPI10 must not pass as
// SPI1 by its prefix. A block on another bus still gets its plan with the name kept, but no
// controller.
TEST(PeripheralPlan, FlashBuses) {
  const struct {
    std::string bus;
    FlashBus kind;
    bool controller;
  } rows[] = {
      {"QSPI", FlashBus::Qspi, true}, {"SPI1", FlashBus::Spi, true},   {"SPI6", FlashBus::Spi, true},
      {"SPI3", FlashBus::Spi, true},  {"spi1", FlashBus::Other, false}, {"SPI7", FlashBus::Other, false},
      {"", FlashBus::Other, false},   {"SPI10", FlashBus::Other, false}, {"qspi", FlashBus::Other, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(classify_flash_bus(row.bus), row.kind) << row.bus;
    const PeripheralControllerPlan plan = plan_of_one("FlashRead", {{"bus", Str(row.bus)}, {"track_stall", B(true)}});
    EXPECT_EQ(plan.flash_blocks.at(ObjectId{0x10}).bus, row.bus);
    EXPECT_EQ(plan.controllers.size(), row.controller ? 1u : 0u) << row.bus;
    if (!row.controller) continue;
    ControllerSpec expected;
    expected.bus_kind = row.kind == FlashBus::Qspi ? BusKind::Qspi : BusKind::Spi;
    // Flash on SPI asks its controller for 8-bit transfers; on QSPI the width set stays empty.
    if (row.kind == FlashBus::Spi) expected.widths = {k_width_8};
    expected.needs_blocking = expected.track_stall_max_us = true;
    EXPECT_EQ(plan.controllers.at(row.bus), expected) << row.bus;
  }
}

// The read length ends up between 1 and 4. Int 9 is lowered to 4 and 0 raised to 1; Int -3 gives 4
// but Float -1 gives 1, the same split between the two types as for max_poll_steps and timeout_ms.
// A text gives 4.
TEST(PeripheralPlan, FlashLengthScopeAndBusySlot) {
  const struct {
    std::string_view label;
    ParameterValue length;
    std::uint8_t expected;
  } lengths[] = {
      {"0", I(0), 1},          {"1", I(1), 1},          {"3", I(3), 3},       {"9", I(9), 4},
      {"-3", I(-3), 4},        {"Float 2.9", F(2.9f), 2}, {"text", Str("2"), 4}, {"Float -1", F(-1.0f), 1},
  };
  for (const auto& row : lengths)
    EXPECT_EQ(plan_of_one("FlashRead", {{"length", row.length}}).flash_blocks.at(ObjectId{0x10}).length, row.expected)
        << row.label;

  // Scope names are matched by case, and whatever is not recognised, a number included, gives
  // Sector4K, the smallest erase listed here.
  const struct {
    ParameterValue scope;
    EraseSize expected;
  } scopes[] = {
      {Str("Chip"), EraseSize::Chip},         {Str("chip"), EraseSize::Sector4K}, {Str("Block32K"), EraseSize::Block32K},
      {Str("Block64K"), EraseSize::Block64K}, {I(3), EraseSize::Sector4K},      {Str(""), EraseSize::Sector4K},
  };
  for (const auto& row : scopes)
    EXPECT_EQ(plan_of_one("FlashErase", {{"scope", row.scope}}).flash_blocks.at(ObjectId{0x10}).scope, row.expected)
        << row.scope.fmt();

  const FlashBlockPlan read = plan_of_one("FlashRead", {}).flash_blocks.at(ObjectId{0x10});
  // A read has no busy output of its own, so its busy slot repeats the done slot; a program's busy
  // output is the fourth, three after done.
  EXPECT_EQ(read.busy_slot, read.done_slot);
  const FlashBlockPlan program = plan_of_one("FlashProgram", {}).flash_blocks.at(ObjectId{0x10});
  EXPECT_EQ(program.busy_slot, program.done_slot + 3);
}

// The first character becomes upper case, the rest lower case, and "Controller" is appended. The
// last row shows that this goes by Unicode character and not by byte: U+00E9 becomes U+00C9.
TEST(PeripheralPlan, ControllerTypeName) {
  const struct {
    std::string_view instance, type_name;
  } rows[] = {
      {"I2C1", "I2c1Controller"}, {"SPI1", "Spi1Controller"}, {"QSPI", "QspiController"},
      {"spi3", "Spi3Controller"}, {"", "Controller"},         {"\u00e9A", "\u00c9aController"},
  };
  for (const auto& row : rows) EXPECT_EQ(controller_type_name(row.instance), row.type_name) << row.instance;
}

// Each row leaves out one of the three status outputs, and the error must name that one.
TEST(PeripheralPlan, BlocksWithoutAStatusOutputStopTheBuild) {
  const struct {
    std::vector<std::string> outputs;
    std::string message;
  } rows[] = {
      {{"miso", "waiting", "error"}, "done output present"},
      {{"miso", "done", "error"}, "waiting output present"},
      {{"miso", "done", "waiting"}, "error output present"},
  };
  for (const auto& row : rows) {
    FlatModel model;
    model.add("SPITransfer", 1);
    Simulation sim = model.simulate();
    test::Ports outputs;
    for (const std::string& name : row.outputs) outputs.emplace_back(name, SignalType::Logic);
    // The block is swapped after simulate, so the layout made for the real SPITransfer stays in
    // place and only the list of outputs differs.
    sim.blocks[0] = test::generic("SPITransfer", {}, outputs);
    const Result<PeripheralControllerPlan> plan = build_peripheral_controller_plan(sim);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error(), row.message);
  }
}

// `count` blocks of `type` laid out by hand, without going through the build.
Simulation hand_laid(std::string_view type, std::size_t count) {
  Simulation sim;
  const BlockType& catalogue_type = test::catalogue_type(type);
  for (std::size_t i = 0; i < count; ++i) {
    Block block;
    block.id = ObjectId{i + 1};
    block.block_type_id = std::string(type);
    sim.blocks.push_back(std::move(create_sim_block(block, catalogue_type)).value());
    // The sim block has to be created before this move, since `block` must not be read afterwards;
    // the layout takes its id from `i` for the same reason.
    sim.sheet.blocks.push_back(std::move(block));
    BlockLayout layout;
    // Only the id is filled in. The slot fields keep their defaults and are the same for all
    // blocks, which is enough for counting owners but not for checking slots.
    layout.block_id = i + 1;
    sim.layouts.push_back(layout);
  }
  return sim;
}

// Owner ids run from 1 to 65535, so 65535 blocks still build and one more fails. SPI and I2C
// blocks have their own message, while QSPI and flash blocks share the general one.
TEST(PeripheralPlan, OwnerIdsStopAbove65535) {
  const struct {
    std::string_view type;
    std::string message;
  } rows[] = {
      {"SPITransfer", "more than 65 535 SPI/I2C blocks on a single schematic \u2014 implausibly large"},
      {"QSPIFlashWrite", "more than 65 535 peripheral blocks on a single schematic"},
      {"FlashErase", "more than 65 535 peripheral blocks on a single schematic"},
  };
  for (const auto& row : rows) {
    Simulation sim = hand_laid(row.type, 65535);
    EXPECT_TRUE(build_peripheral_controller_plan(sim).ok()) << row.type;
    Simulation over = hand_laid(row.type, 65536);
    const Result<PeripheralControllerPlan> plan = build_peripheral_controller_plan(over);
    // This must stop the test, because the next line reads the error of a failed result.
    ASSERT_FALSE(plan.ok()) << row.type;
    EXPECT_EQ(plan.error(), row.message);
  }
}

// Blocks and layouts are walked in pairs up to the shorter list. With three layouts and two
// blocks, the third layout has no partner and id 3 gets no plan.
TEST(PeripheralPlan, LayoutsBeyondTheBlocksAreNotVisited) {
  Simulation sim = hand_laid("SPITransfer", 3);
  sim.blocks.pop_back();
  const PeripheralControllerPlan plan = plan_of(sim);
  EXPECT_EQ(plan.bus_blocks.size(), 2u);
  EXPECT_FALSE(plan.bus_blocks.contains(ObjectId{3}));
}

}  // namespace
}  // namespace qv
