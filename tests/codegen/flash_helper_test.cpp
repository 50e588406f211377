// The generated flash helpers, the QspiCommand struct and the HAL stub block.
#include "codegen/flash_helper.h"

#include <gtest/gtest.h>

#include "codegen/peripheral_controller/plan.h"
#include "codegen/codegen_fixture.h"
#include "simulation/flash_chips.h"

namespace qv::test {
namespace {

// `id` must name a chip that lookup_flash_chip finds, since the result is dereferenced; callers
// get the table's own entry, not a copy.
const ChipSpec& chip(std::string_view id) {
  const ChipSpec* spec = lookup_flash_chip(id);
  EXPECT_TRUE(spec) << id;
  return *spec;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The text is compared whole because #[repr(C)] lays fields out in the order they are declared:
// swapping two fields changes the struct's layout even though each name and type stays the same.
TEST(FlashHelpers, QspiCommandStruct) {
  EXPECT_EQ(emit_qspi_command_struct(),
            "#[allow(dead_code)]\n#[repr(C)]\n#[derive(Clone, Copy)]\npub struct QspiCommand {\n"
            "    pub instruction: u8,\n    pub instruction_lines: u8,\n    pub address: u32,\n"
            "    pub address_size: u8,\n    pub address_lines: u8,\n    pub dummy_cycles: u8,\n"
            "    pub data_bytes: u8,\n    pub data_lines: u8,\n    pub tx_data: [u8; 4],\n    pub is_write: bool,\n"
            "}\n\n");
}

TEST(FlashHelpers, HalStubs) {
  // The map iterates in key order, I2C1, I2C2, QSPI, SPI2, whatever order entries are added in,
  // and references into it stay valid while more are inserted.
  std::map<std::string, ControllerSpec, std::less<>> controllers;
  // With no controllers and no GPIO wanted, the comment header and an empty extern block are still
  // emitted.
  EXPECT_EQ(emit_hal_stub_externs(controllers, false),
            "// HAL stubs — implemented by the user in hal_stubs.rs.\n// status: 0 = busy, 1 = ok, 2 = err.\n"
            "unsafe extern \"Rust\" {\n}\n\n");
  // The flag alone adds the two pin functions; no controller has to ask for them.
  EXPECT_EQ(emit_hal_stub_externs(controllers, true),
            "// HAL stubs — implemented by the user in hal_stubs.rs.\n// status: 0 = busy, 1 = ok, 2 = err.\n"
            "unsafe extern \"Rust\" {\n    unsafe fn gpio_set_low(pin_id: u8);\n    unsafe fn gpio_set_high(pin_id: u8);\n"
            "}\n\n");

  ControllerSpec& i2c = controllers["I2C1"];  // both widths, blocking reads only
  i2c.bus_kind = BusKind::I2c;
  i2c.widths = {k_width_16, k_width_8};
  i2c.needs_blocking = i2c.i2c_read = true;
  ControllerSpec& i2c2 = controllers["I2C2"];  // writes and reads in both modes
  i2c2.bus_kind = BusKind::I2c;
  i2c2.widths = {k_width_8};
  i2c2.needs_blocking = i2c2.needs_async = i2c2.i2c_read = i2c2.i2c_write = true;
  // Only the bus kind and the two modes are set here; `widths` keeps its default, unlike in the
  // other three specs.
  ControllerSpec& qspi = controllers["QSPI"];
  qspi.bus_kind = BusKind::Qspi;
  qspi.needs_blocking = qspi.needs_async = true;
  ControllerSpec& spi = controllers["SPI2"];
  spi.widths = {k_width_8};
  spi.needs_blocking = spi.needs_async = true;
  EXPECT_EQ(emit_hal_stub_externs(controllers, true), golden("hal_stubs.rs"));
}

TEST(FlashHelpers, QspiGoldenTexts) {
  // The golden file holds the three helpers back to back, so it has to keep the order read,
  // program, erase.
  EXPECT_EQ(emit_qspi_flash_read_fn("w25q32", chip("W25Q32")) + emit_qspi_flash_program_fn("w25q32", chip("W25Q32")) +
                emit_qspi_flash_erase_fn("w25q32", chip("W25Q32")),
            golden("flash_helpers_qspi_w25q32.rs"));
}

TEST(FlashHelpers, QspiReadCommandFromTheChip) {
  // Each field differs in at least one row, so a constant in the emitter would fail: W25Q32 and
  // W25Q256 differ only in address size, 24 against 32, and M25P16 differs from W25Q32 in
  // instruction and dummy cycles.
  const struct {
    const char* chip;
    const char* instruction;
    const char* address_size;
    const char* dummy_cycles;
  } rows[] = {
      {"W25Q32", "107u8", "24u8", "8u8"},
      {"M25P16", "3u8", "24u8", "0u8"},
      {"W25Q256", "107u8", "32u8", "8u8"},
  };
  for (const auto& row : rows) {
    const std::string text = emit_qspi_flash_read_fn("x", chip(row.chip));
    // The searched piece runs from the indentation to the end of the line, so a longer value that
    // merely starts with the expected one does not match.
    EXPECT_TRUE(contains(text, std::string("        instruction: ") + row.instruction + ",\n")) << row.chip;
    EXPECT_TRUE(contains(text, std::string("        address_size: ") + row.address_size + ",\n")) << row.chip;
    EXPECT_TRUE(contains(text, std::string("        dummy_cycles: ") + row.dummy_cycles + ",\n")) << row.chip;
    // Four data lines whatever the chip.
    EXPECT_TRUE(contains(text, "        data_lines: 4u8,\n")) << row.chip;
  }
  // Erase text picks its address size when the generated code runs: the chip's width if the
  // command carries an address, else 0.
  const std::string erase = emit_qspi_flash_erase_fn("w25q256", chip("W25Q256"));
  EXPECT_TRUE(contains(erase, "        address_size: if has_addr { 32u8 } else { 0u8 },\n")) << erase;
}

TEST(FlashHelpers, SpiGoldenTexts) {
  const ChipSpec& w25q128 = chip("W25Q128");
  // The last argument chooses the target: false gives the firmware text, true the desktop text
  // compared below.
  EXPECT_EQ(emit_spi_flash_read_fn("spi2", "w25q128", "PB12", w25q128, false) +
                emit_spi_flash_program_fn("spi2", "w25q128", "PB12", w25q128, false) +
                emit_spi_flash_erase_fn("spi2", "w25q128", "PB12", w25q128, false),
            golden("flash_helpers_spi2_w25q128_firmware.rs"));
  EXPECT_EQ(emit_spi_flash_read_fn("spi1", "w25q32", "PA4", chip("W25Q32"), true),
            golden("flash_helper_spi1_w25q32_read_desktop.rs"));
}

TEST(FlashHelpers, AddressBytesByAddressWidth) {
  // Address bytes go out most significant first. With 24 bits, address 0x123456 leaves as 0x12,
  // 0x34, 0x56 through shifts 16, 8 and 0; a 32-bit address starts one byte earlier, with shift
  // 24.
  const struct {
    const char* chip;
    std::vector<std::string> exchanges;  // variable and shift of each address byte, in order
  } rows[] = {
      {"W25Q128", {"_a2 = match sys.spi2.try_blocking_u8(((addr >> 16)) as u8",
                   "_a1 = match sys.spi2.try_blocking_u8(((addr >> 8)) as u8",
                   "_a0 = match sys.spi2.try_blocking_u8(((addr >> 0)) as u8"}},
      {"W25Q256", {"_a3 = match sys.spi2.try_blocking_u8(((addr >> 24)) as u8",
                   "_a2 = match sys.spi2.try_blocking_u8(((addr >> 16)) as u8",
                   "_a1 = match sys.spi2.try_blocking_u8(((addr >> 8)) as u8",
                   "_a0 = match sys.spi2.try_blocking_u8(((addr >> 0)) as u8"}},
  };
  for (const auto& row : rows) {
    const std::string text = emit_spi_flash_read_fn("spi2", "x", "PB12", chip(row.chip), false);
    std::size_t at = 0;
    for (const std::string& exchange : row.exchanges) {
      // Searching on from the previous match is what checks the order. After a miss `at` is npos,
      // so the later exchanges of that row fail too.
      at = text.find(exchange, at);
      EXPECT_NE(at, std::string::npos) << row.chip << ": " << exchange;
    }
    // Rules out a surplus byte: three exchanges end at _a2, so _a3 must not appear, and four rule
    // out _a4.
    EXPECT_EQ(text.find("_a" + std::to_string(row.exchanges.size())), std::string::npos) << row.chip;
  }
}

// The desktop program calls no GPIO function: it only names the pin constant.
TEST(FlashHelpers, DesktopChipSelectOnlyNamesThePin) {
  const ChipSpec& w25q32 = chip("W25Q32");
  for (const std::string& text : {emit_spi_flash_read_fn("spi1", "w25q32", "PA4", w25q32, true),
                                  emit_spi_flash_program_fn("spi1", "w25q32", "PA4", w25q32, true),
                                  emit_spi_flash_erase_fn("spi1", "w25q32", "PA4", w25q32, true)}) {
    // The shared prefix covers both gpio_set_low and gpio_set_high.
    EXPECT_FALSE(contains(text, "gpio_set")) << text;
    EXPECT_TRUE(contains(text, "    let _ = PIN_PA4;\n")) << text;
  }
}

TEST(FlashHelpers, UnknownChipFallsBackToW25Q32) {
  // Addresses are compared, so the fallback has to return the table's entry itself; an equal copy
  // would fail.
  EXPECT_EQ(&flash_chip_or_fallback("W25Q256"), lookup_flash_chip("W25Q256"));
  EXPECT_EQ(&flash_chip_or_fallback("XT25F08"), lookup_flash_chip("W25Q32"));
  // Ids are case-sensitive: the lower-case spelling counts as unknown and gets W25Q32, although
  // W25Q256 exists.
  EXPECT_EQ(&flash_chip_or_fallback("w25q256"), lookup_flash_chip("W25Q32"));
}

}  // namespace
}  // namespace qv::test
