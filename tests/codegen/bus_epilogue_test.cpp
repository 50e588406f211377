// The bus and flash traffic of update_output, on plans made directly.

#include <gtest/gtest.h>

#include "codegen/bus_epilogue.h"
#include "codegen/peripheral_controller/plan.h"
#include "codegen/codegen_fixture.h"

namespace qv::test {
namespace {

// Fills in a block plan whose slot numbers all differ, so a number in the emitted text tells which
// field it came from: memory_integer[4] is the first entry of mem_slots, memory_integer[5] the
// second. Tests pass qspi_direction for QSPI plans, 0 with a read and 1 with a write; the other
// kinds keep the default 2.
BusBlockPlan bus_plan(BusKind kind, BusDirection direction, std::uint8_t qspi_direction = 2) {
  BusBlockPlan plan;
  plan.instance = kind == BusKind::Qspi ? "QSPI" : kind == BusKind::Spi ? "SPI1" : "I2C1";
  plan.bus_kind = kind;
  plan.direction = direction;
  plan.qspi_direction = qspi_direction;
  plan.owner = 3;
  plan.timeout_ms = 10;
  plan.max_poll_steps = 1000;
  plan.device_addr = 0x50;
  plan.reg_addr = 0x10;
  plan.mem_slots = {4, 5, 6};
  plan.addr_slot = 7;
  plan.done_slot = 1;
  plan.waiting_slot = 2;
  plan.error_slot = 3;
  // The command phase is filled in for QSPI alone; SPI and I2C plans keep whatever BusBlockPlan
  // starts with.
  if (kind == BusKind::Qspi) {
    plan.instruction = 0x6B;
    plan.instruction_lines = 1;
    plan.address_size = 24;
    plan.address_lines = 1;
    plan.dummy_cycles = 8;
    plan.data_bytes = 2;
    plan.data_lines = 4;
  }
  return plan;
}

// Blocking, asynchronous and deferred bodies of one block kind, one after another.
std::string three_modes(BusBlockPlan plan) {
  // The plan is a copy, so the flags set below stay here and build up: the second body has
  // async_mode, the third async_mode and defer_transfer together. The last argument stays true
  // because deferral also depends on it.
  std::string text = emit_bus_block_epilogue(plan, "sys.work_logic[0]", true);
  plan.async_mode = true;
  text += emit_bus_block_epilogue(plan, "sys.work_logic[0]", true);
  plan.defer_transfer = true;
  return text + emit_bus_block_epilogue(plan, "sys.work_logic[0]", true);
}

TEST(BusEpilogue, GoldenBodies) {
  struct Row {
    const char* file;
    BusBlockPlan plan;
  };
  const Row rows[] = {
      {"bus_spi_transfer.rs", bus_plan(BusKind::Spi, BusDirection::Transfer)},
      {"bus_i2c_read.rs", bus_plan(BusKind::I2c, BusDirection::Read)},
      {"bus_i2c_write.rs", bus_plan(BusKind::I2c, BusDirection::Write)},
      {"bus_qspi_read.rs", bus_plan(BusKind::Qspi, BusDirection::Read, 0)},
      {"bus_qspi_write.rs", bus_plan(BusKind::Qspi, BusDirection::Write, 1)},
  };
  for (const Row& row : rows) EXPECT_EQ(three_modes(row.plan), golden(row.file)) << row.file;
}

TEST(BusEpilogue, DeferredOnlyUnderDeferredOutputs) {
  BusBlockPlan plan = bus_plan(BusKind::Spi, BusDirection::Transfer);
  plan.async_mode = plan.defer_transfer = true;
  // Both calls get the same plan, so the last argument alone decides. The first search uses the
  // bare start of the statement and so catches a write to whichever slot; the second wants slot 4
  // set to 1.
  EXPECT_EQ(emit_bus_block_epilogue(plan, "true", false).find("if new_pending { sys.memory_integer"), std::string::npos);
  EXPECT_NE(emit_bus_block_epilogue(plan, "true", true).find("if new_pending { sys.memory_integer[4] = 1; }"),
            std::string::npos);
}

TEST(BusEpilogue, ProjectTextsStayInsideComments) {
  BusBlockPlan plan = bus_plan(BusKind::I2c, BusDirection::Transfer);
  // Copied unchanged into a generated block comment, this name would close it early and leave
  // evil() standing as code. Transfer is neither read nor write, so an I2C plan with it also takes
  // the branch that writes the skip note.
  plan.instance = "I2C1 */ evil(); /*";
  const std::string text = emit_bus_block_epilogue(plan, "true", false);
  EXPECT_EQ(text.find("*/ evil"), std::string::npos) << text;
  EXPECT_NE(text.find("    /* I2C block without read/write direction — skipped */\n"), std::string::npos);
}

TEST(BusEpilogue, QspiReadDecodesDataBytes) {
  // The first byte received is the most significant: 0x12 then 0x34 give (0x12 << 8) | 0x34 =
  // 0x1234. With four bytes rx[0] reaches the sign bit, so a first byte of 0x80 or more makes the
  // result negative. Zero bytes must still give a complete expression, hence 0i32.
  const std::pair<int, const char*> rows[] = {
      {0, "0i32"},
      {1, "rx[0] as i32"},
      {2, "((rx[0] as i32) << 8) | (rx[1] as i32)"},
      {3, "((rx[0] as i32) << 16) | ((rx[1] as i32) << 8) | (rx[2] as i32)"},
      {4, "((rx[0] as i32) << 24) | ((rx[1] as i32) << 16) | ((rx[2] as i32) << 8) | (rx[3] as i32)"},
  };
  for (const auto& [bytes, decoded] : rows) {
    BusBlockPlan plan = bus_plan(BusKind::Qspi, BusDirection::Read, 0);
    plan.data_bytes = static_cast<std::uint8_t>(bytes);
    // The closing semicolon and line end belong to the search, so a longer expression that merely
    // begins with the expected one does not match.
    EXPECT_NE(emit_qspi_result_arms(plan, "        ", true)
                  .find("                        sys.memory_integer[5] = " + std::string(decoded) + ";\n"),
              std::string::npos)
        << bytes;
  }
  BusBlockPlan write = bus_plan(BusKind::Qspi, BusDirection::Write, 1);
  // A write has no received bytes to decode, so nothing may refer to slot 5.
  EXPECT_EQ(emit_qspi_result_arms(write, "        ", true).find("sys.memory_integer[5]"), std::string::npos);
}

// ---- Flash ------------------------------------------------------------------------------------

FlashBlockPlan flash_plan(FlashOpKind op, std::string bus = "SPI1") {
  FlashBlockPlan plan;
  plan.bus = std::move(bus);
  plan.cs_pin = "PA4";
  plan.chip_id = "W25Q32";
  plan.op = op;
  plan.owner = 9;
  plan.timeout_ms = 100;
  plan.length = 3;
  plan.mem_slots = {10, 11, 12, 13, 14};
  plan.done_slot = 4;
  plan.waiting_slot = 5;
  plan.error_slot = 6;
  plan.busy_slot = 7;
  return plan;
}

TEST(FlashEpilogue, GoldenTexts) {
  FlashBlockPlan read = flash_plan(FlashOpKind::Read);
  FlashBlockPlan program = flash_plan(FlashOpKind::Program, "QSPI");
  program.async_mode = true;
  FlashBlockPlan chip_erase = flash_plan(FlashOpKind::Erase);
  chip_erase.scope = EraseSize::Chip;
  // One golden file holds the three texts joined in this order, so reordering the calls means
  // regenerating it.
  const std::string text = emit_flash_block_epilogue(read, "sys.work_logic[0]", "sys.work_integer[0]") +
                           emit_flash_block_epilogue(program, "sys.work_logic[0]", "sys.work_integer[0]") +
                           emit_flash_block_epilogue(chip_erase, "true", "0i32");
  EXPECT_EQ(text, golden("flash_epilogues.rs"));
}

TEST(FlashEpilogue, EraseScopesAndUnknownChips) {
  // Each scope has its own erase command, written in decimal: 32 is 0x20, 82 is 0x52, 216 is 0xD8
  // and 199 is 0xC7. The flag after it is false for the whole chip alone.
  const std::pair<EraseSize, const char*> rows[] = {
      {EraseSize::Sector4K, "32u8, true"}, {EraseSize::Block32K, "82u8, true"},
      {EraseSize::Block64K, "216u8, true"}, {EraseSize::Chip, "199u8, false"}};
  for (const auto& [scope, arguments] : rows) {
    FlashBlockPlan plan = flash_plan(FlashOpKind::Erase);
    plan.scope = scope;
    plan.chip_id = "XY99";  // not in the catalogue: the W25Q32 commands, the block's own helper name
    const std::string text = emit_flash_block_epilogue(plan, "true", "0i32");
    // The helper's name joins bus, chip and chip-select pin in lower case, so SPI1, XY99 and PA4
    // give spi1_xy99_pa4. The closing 100u32 and 9u16 are the plan's timeout_ms and owner.
    EXPECT_NE(text.find("flash_erase_spi1_xy99_pa4(sys, addr, " + std::string(arguments) + ", 100u32, 9u16)"),
              std::string::npos)
        << text;
  }
}

TEST(FlashEpilogue, UnrecognisedBusIsSkipped) {
  // Bus names are matched with their letter case: spi1 is refused although SPI1 works, and the
  // note repeats the name as given.
  for (const char* bus : {"SPI7", "spi1"}) {
    const std::string text = emit_flash_block_epilogue(flash_plan(FlashOpKind::Read, bus), "true", "0i32");
    EXPECT_NE(text.find("        /* Unrecognised bus=" + std::string(bus) + " — Stage 2 flash codegen skipped */\n"),
              std::string::npos);
    EXPECT_EQ(text.find("flash_read"), std::string::npos);
  }
}

}  // namespace
}  // namespace qv::test
