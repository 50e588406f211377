/*
 * Checks what is worked out before any program text is written. The context turns a simulation's
 * blocks and memory layouts into register maps, keyed by integer memory slot, and a peripheral
 * plan; firmware and desktop fill different maps from the same bindings. Creating it is also where
 * names that would end up as code are refused, while texts that reach comments alone are accepted
 * and made harmless by comment_text when written. The generator options are read separately, from
 * the project settings block, and fall back to defaults.
 */
#include "codegen/context.h"

#include <gtest/gtest.h>

#include "codegen/generated_text.h"
#include "codegen/options.h"
#include "codegen/codegen_fixture.h"
#include "support/parameter_values.h"
#include "simulation/sim_test_blocks.h"

namespace qv {
namespace {

using test::FlatModel;

using test::text;

// An SPITransfer uses a bus but binds no register address. It therefore appears in the plan while
// all three register containers stay empty, whichever the target.
TEST(CodegenContext, NoRegisterBlocksNoMaps) {
  FlatModel model;
  model.add("Constant", 1).add("SPITransfer", 2);
  const Simulation sim = model.simulate();
  for (bool desktop : {false, true}) {
    const CodegenContext context = test::context_of(sim, desktop);
    EXPECT_TRUE(context.volatile_register_map.empty());
    EXPECT_TRUE(context.register_file_map.empty());
    EXPECT_TRUE(context.register_write_slots.empty());
    EXPECT_EQ(context.peripheral_plan.bus_blocks.size(), 1u);
    EXPECT_FALSE(context.provenance || context.block_origins || context.deferred_outputs);
  }
}

// Integer memories: SPITransfer 0…2, RegisterRead 3…4, RegisterWrite 5, RegisterRMW 6…7.
FlatModel register_model() {
  // The SPITransfer comes first to push the register blocks away from slot 0, so a map that forgot
  // a block's base slot would show wrong keys. RegisterWrite names no width and is expected to get
  // 32.
  FlatModel model;
  model.add("SPITransfer", 1);
  model.add("RegisterRead", 2, "", {{"address", text("0x40000010")}, {"access_width", ParameterValue::int_value(16)}});
  model.add("RegisterWrite", 3, "", {{"address", text("0x40000020")}});
  model.add("RegisterRMW", 4, "", {{"address", text("0x40000030")}, {"access_width", ParameterValue::int_value(8)}});
  return model;
}

TEST(CodegenContext, FirmwareAndDesktopRegisterMaps) {
  const Simulation sim = register_model().simulate();
  const CodegenContext firmware = test::context_of(sim, false);
  // Firmware needs the address and the access width for each slot. The read-modify-write block
  // owns slots 6 and 7, and both must lead to the same register.
  const std::unordered_map<std::size_t, VolatileRegister> volatile_map = {
      {3, {0x40000010, 16}}, {5, {0x40000020, 32}}, {6, {0x40000030, 8}}, {7, {0x40000030, 8}}};
  EXPECT_EQ(firmware.volatile_register_map, volatile_map);
  EXPECT_TRUE(firmware.register_file_map.empty());

  const CodegenContext desktop = test::context_of(sim, true);
  // The desktop map holds the same slots and addresses but no width, since the emulated registers
  // are looked up by address.
  const std::unordered_map<std::size_t, std::uint32_t> file_map = {
      {3, 0x40000010}, {5, 0x40000020}, {6, 0x40000030}, {7, 0x40000030}};
  EXPECT_EQ(desktop.register_file_map, file_map);
  EXPECT_TRUE(desktop.volatile_register_map.empty());

  // Only RegisterWrite blocks: not the read, not the read-modify-write.
  EXPECT_EQ(firmware.register_write_slots, (std::unordered_set<std::size_t>{5}));
  EXPECT_EQ(desktop.register_write_slots, firmware.register_write_slots);
}

TEST(CodegenContext, TheLaterBindingOfASlotWins) {
  // The simulation is changed after it is built, to make two layouts claim one slot.
  Simulation sim = register_model().simulate();
  // The read's slot 3 bound again by the write block's layout, at its slot −2.
  sim.layouts[2].register_bindings.push_back({0, 0x50000000, 8});
  // A binding's slot is the layout's base plus its offset. Moving the write block's base from 5 to
  // 3 puts offset 0 on slot 3, which the read block already holds.
  sim.layouts[2].integer_memory_base = 3;
  const CodegenContext context = test::context_of(sim);
  EXPECT_EQ(context.volatile_register_map.at(3), (VolatileRegister{0x50000000, 8}));
  // The set of write slots follows the moved base as well: it holds 3, and 5 is gone.
  EXPECT_EQ(context.register_write_slots, (std::unordered_set<std::size_t>{3}));
}

TEST(CodegenContext, PlanFailuresRefuseTheContext) {
  Simulation sim = FlatModel().add("FlashRead", 1).simulate();
  // The block is replaced by a hand-made one that has rx_data but no done output, which the plan
  // cannot accept. The context must pass the plan's message on unchanged.
  sim.blocks[0] = test::generic("FlashRead", {}, {{"rx_data", SignalType::Integer}});
  const Result<CodegenContext> context = CodegenContext::create(sim, false, false);
  ASSERT_FALSE(context.ok());
  EXPECT_EQ(context.error(), "done output present");
}

// Texts that would become code in the generated program.
TEST(CodegenContext, RefusesNamesThatWouldInjectCode) {
  // Each message names the block by its id in four hex digits, 0x10 as 0010, then the parameter,
  // the value and the rule it broke. A line break in the value is shown as \n, so the message
  // stays on one line. Case matters for pins: "pa4" is refused where "PA4" is a pin.
  const struct {
    std::string_view type;
    ParameterMap parameters;
    std::string message;
  } rows[] = {
      {"SPITransfer",
       {{"instance", text("SPI1\nfn x(){}")}},
       "Block 0010 (SPITransfer): \"instance\" \"SPI1\\nfn x(){}\" is not a bus instance name: use an ASCII letter "
       "followed by ASCII letters and digits, such as \"SPI1\""},
      {"I2CReadRegister",
       {{"instance", text("")}},
       "Block 0010 (I2CReadRegister): \"instance\" \"\" is not a bus instance name: use an ASCII letter followed by "
       "ASCII letters and digits, such as \"SPI1\""},
      {"SPITransfer",
       {{"instance", text("1SPI")}},
       "Block 0010 (SPITransfer): \"instance\" \"1SPI\" is not a bus instance name: use an ASCII letter followed by "
       "ASCII letters and digits, such as \"SPI1\""},
      {"FlashRead",
       {{"chip_id", text("W25Q32();x")}},
       "Block 0010 (FlashRead): \"chip_id\" \"W25Q32();x\" is not a flash chip name: use only ASCII letters, digits "
       "and \"_\", such as \"W25Q32\""},
      {"FlashProgram",
       {{"bus", text("SPI2")}, {"cs_pin", text("PA4(); x")}},
       "Block 0010 (FlashProgram): \"cs_pin\" \"PA4(); x\" is not a pin name such as \"PA4\""},
      {"FlashErase",
       {{"bus", text("SPI2")}, {"cs_pin", text("pa4")}},
       "Block 0010 (FlashErase): \"cs_pin\" \"pa4\" is not a pin name such as \"PA4\""},
  };
  for (const auto& row : rows) {
    FlatModel model;
    // The harmless Gain comes first, so the message has to point at the block at fault and not
    // simply at the first one.
    model.add("Gain", 1).add(row.type, 0x10, "", row.parameters);
    const Result<CodegenContext> context = CodegenContext::create(model.simulate(), false, false);
    ASSERT_FALSE(context.ok()) << row.message;
    EXPECT_EQ(context.error(), row.message);
  }
}

TEST(CodegenContext, AcceptsOrdinaryNames) {
  FlatModel model;
  // A lower-case instance name passes, because the rule asks for a letter followed by letters and
  // digits, whatever their case.
  model.add("SPITransfer", 1, "", {{"instance", text("spi3")}});
  model.add("FlashRead", 2, "", {{"bus", text("SPI1")}, {"cs_pin", text("PC13")}, {"chip_id", text("my_chip_2")}});
  // Pins matter only on an SPI bus; an unknown bus reaches comments only.
  model.add("FlashErase", 3, "", {{"bus", text("QSPI")}, {"cs_pin", text("any text")}});
  // SPI7 is not a recognised bus, so the empty pin is not checked either.
  model.add("FlashProgram", 4, "", {{"bus", text("SPI7 */ fn x(){} /*")}, {"cs_pin", text("")}});
  const Result<CodegenContext> context = CodegenContext::create(model.simulate(), false, false);
  ASSERT_TRUE(context.ok()) << context.error();
  const std::string comment = comment_text(context->peripheral_plan.flash_blocks.at(ObjectId{4}).bus);
  EXPECT_EQ(comment, "SPI7 * / fn x(){} / * ");
}

TEST(CodegenContext, CommentText) {
  const struct {
    std::string_view text, comment;
  } rows[] = {
      {"QSPI", "QSPI"},
      {"a/b*c", "a/b*c"},
      {"a**b//c", "a**b//c"},
      {"**//", " ** // "},
      {"a */ b", "a * / b"},
      {"a /* b", "a / * b"},
      {"x/*/y", "x/ * /y"},
      {"line\nnext\r\nend", "line next  end"},
      {"*/end", " * /end"},
      {"start/", "start/ "},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(comment_text(row.text), row.comment) << row.text;
}

TEST(CodegenOptions, FromProjectSettings) {
  // A text that matches no choice gives the default instead of an error, and so does a value that
  // is not a text. The solver must match in full with its case, while "Deferred (shadow buffer)"
  // is recognised by how it begins.
  const struct {
    std::string_view label;
    ParameterMap parameters;
    CodegenOptions expected;
  } rows[] = {
      {"catalogue defaults", {}, {IntegrationMethod::RK4, MathLibrary::Libm, OutputTiming::Immediate, CodegenStyle::Compact}},
      {"chosen",
       {{"solver", text("Tustin (Explicit)")}, {"math_library", text("Micromath")}, {"output_timing", text("Immediate (grouped)")},
        {"codegen_style", text("Auditable")}},
       {IntegrationMethod::Tustin, MathLibrary::Micromath, OutputTiming::ImmediateGrouped, CodegenStyle::Auditable}},
      {"letter case matters",
       {{"solver", text("tustin (explicit)")}, {"math_library", text("micromath")}, {"output_timing", text("deferred")},
        {"codegen_style", text("auditable")}},
       {IntegrationMethod::RK4, MathLibrary::Libm, OutputTiming::Immediate, CodegenStyle::Compact}},
      {"prefixes of the timing",
       {{"solver", text("Euler")}, {"output_timing", text("Deferred (shadow buffer)")}},
       {IntegrationMethod::Euler, MathLibrary::Libm, OutputTiming::Deferred, CodegenStyle::Compact}},
      {"not texts",
       {{"solver", ParameterValue::int_value(0)}, {"output_timing", ParameterValue::bool_value(true)}},
       {IntegrationMethod::RK4, MathLibrary::Libm, OutputTiming::Immediate, CodegenStyle::Compact}},
  };
  for (const auto& row : rows) {
    FlatModel model;
    model.add("ProjectSettings", 1, "", row.parameters);
    EXPECT_EQ(read_codegen_options(&model.last()), row.expected) << row.label;
  }
  // A null pointer stands for a project without a settings block and gives the same options as a
  // default-constructed CodegenOptions.
  EXPECT_EQ(read_codegen_options(nullptr), CodegenOptions{});
}

}  // namespace
}  // namespace qv
