// The compact model source: its sections and their conditions, SystemState, the
// flash helper selection, the register-file emulation, and the emitter entry.
#include "codegen/compact_emitter.h"

#include <gtest/gtest.h>

#include "codegen/auditable/emitter.h"
#include "codegen/peripheral_controller/plan.h"
#include "codegen/codegen_fixture.h"
#include "codegen/peripheral_models.h"

namespace qv::test {
namespace {

// Tustin is the method that changes the state layout: it adds prev_d_state_float. Looping over
// this list therefore covers the struct both with and without that field.
constexpr IntegrationMethod k_methods[] = {IntegrationMethod::Euler, IntegrationMethod::RK4, IntegrationMethod::Tustin};
// The derive line is part of this text, so starts_with proves that nothing precedes the struct,
// not even an attribute. Its length also serves below to cut the struct header off.
constexpr std::string_view k_state_struct = "#[derive(Clone, Copy)]\npub struct SystemState {\n";

// The search resumes one character after the last hit, so overlapping matches count too: "aa" in
// "aaa" gives 2.
std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A constant feeding a gain needs no bus, flash or register support, so no optional section may
// appear on either target. The same loop checks that emit_generated_code hands back exactly what
// the chosen emitter writes.
TEST(CompactEmitter, WithoutBusOrFlashBlocksTheTextBeginsWithSystemState) {
  FlatModel model;
  model.add("Constant", 1).add("Gain", 2).wire(1, "out", 2, "in");
  const Simulation sim = model.simulate();
  for (const bool desktop : {false, true}) {
    const CodegenContext ctx = context_of(sim, desktop);
    for (const IntegrationMethod method : k_methods) {
      const std::string text = emit_compact(ctx, method);
      EXPECT_TRUE(text.starts_with(k_state_struct)) << text.substr(0, 200);
      EXPECT_EQ(text.find("TransferResult"), std::string::npos);
      // The second argument picks the style: false must give the compact text, true the auditable
      // one.
      const Result<std::string> generated = emit_generated_code(ctx, false, method);
      ASSERT_TRUE(generated.ok());
      EXPECT_EQ(*generated, text);
      std::string audit;
      ASSERT_TRUE(emit_auditable(audit, ctx, method).ok());
      const Result<std::string> auditable = emit_generated_code(ctx, true, method);
      ASSERT_TRUE(auditable.ok()) << auditable.error();
      EXPECT_EQ(*auditable, audit);
      // Without this check the two equalities above would still hold if both styles produced the
      // same text, and the flag would prove nothing.
      EXPECT_NE(audit, text);
    }
  }
}

// An empty model is enough, because the functions are written even when no block contributes to
// them.
TEST(CompactEmitter, FunctionsInTheirOrder) {
  const Simulation sim = FlatModel().simulate();
  const std::string text = emit_compact(context_of(sim), IntegrationMethod::Euler);
  // If the struct were missing, at would be npos, the next find would fail as well and the first
  // ASSERT in the loop would report it.
  std::size_t at = text.find(k_state_struct);
  for (const char* head : {"}\n\n#[allow(unused_variables)]\npub fn initialization(", "}\n\n#[allow(unused_variables)]\npub fn pre_step(",
                           "}\n\n#[allow(unused_variables)]\npub fn evaluate_derivatives(",
                           "}\n\n#[allow(unused_variables)]\npub fn update_output(",
                           "}\n\n#[allow(unused_variables)]\npub fn post_step(",
                           "}\n\n// The values a scope records at t: sources, evaluation and commit.\npub fn begin_step(",
                           "}\n\n// From t to t + dt: the integration, the output update and the post-step.\n"
                           "pub fn end_step(",
                           "}\n\npub fn step("}) {
    // Starting from the previous match makes this an order check: a function written too early is
    // not found again. Each head begins with the closing brace of whatever precedes it, so stray
    // text between two items fails as well.
    at = text.find(head, at);
    ASSERT_NE(at, std::string::npos) << head;
  }
  EXPECT_TRUE(text.ends_with("    end_step(sys, t, dt);\n}\n\n"));
}

// The sizes are set by hand, with no blocks, and all differ, so an array that took its neighbour's
// size would show. Sizes left unset stay 0 and their arrays are still declared, as [f32; 0] or
// [i32; 0].
TEST(SystemStateStruct, ArraysAndControllers) {
  Simulation sim;
  sim.sizes.state_float = 2;
  sim.sizes.state_q31_sat = 3;
  sim.sizes.memory_logic = 4;
  sim.sizes.memory_integer = 5;
  sim.sizes.work_float = 6;
  sim.sizes.work_logic = 7;
  sim.sizes.work_q31 = 8;
  sim.sizes.work_integer = 9;
  CodegenContext ctx = context_of(sim);
  // Indexing inserts a controller with default settings. SPI1 goes in before I2C1, yet the i2c1
  // field is expected first: the fields follow the instance names, not the order of insertion.
  ctx.peripheral_plan.controllers["SPI1"];
  ctx.peripheral_plan.controllers["I2C1"].bus_kind = BusKind::I2c;
  // Several sizes are used twice: a d_state array is as long as its state array, and a commit
  // array as long as its work array. So work_float = 6 gives both work_float and commit_float six
  // elements. The {prev} mark is filled in or removed for each method.
  const std::string fields =
      "    pub state_float: [f32; 2],\n"
      "    pub d_state_float: [f32; 2],\n"
      "{prev}"
      "    pub state_q31_sat: [i32; 3],\n"
      "    pub d_state_q31_sat: [i32; 3],\n"
      "    pub state_q31_wrap: [i32; 0],\n"
      "    pub d_state_q31_wrap: [i32; 0],\n"
      "    pub memory_float: [f32; 0],\n"
      "    pub memory_logic: [bool; 4],\n"
      "    pub memory_q31: [i32; 0],\n"
      "    pub memory_integer: [i32; 5],\n"
      "    pub work_float: [f32; 6],\n"
      "    pub work_logic: [bool; 7],\n"
      "    pub work_q31: [i32; 8],\n"
      "    pub commit_float: [f32; 6],\n"
      "    pub commit_logic: [bool; 7],\n"
      "    pub commit_q31: [i32; 8],\n"
      "    pub work_integer: [i32; 9],\n"
      "    pub commit_integer: [i32; 9],\n"
      "    pub i2c1: I2c1Controller,\n"
      "    pub spi1: Spi1Controller,\n";
  for (const IntegrationMethod method : k_methods) {
    const bool tustin = method == IntegrationMethod::Tustin;
    const std::string expected =
        std::string(k_state_struct) +
        replace_all(fields, "{prev}", tustin ? "    pub prev_d_state_float: [f32; 2],\n" : "") + "}\n";
    EXPECT_EQ(emit_system_state_struct(ctx, method), expected) << integration_method_name(method);
    // Dropping the struct's opening and the two characters "}\n" leaves just the field lines,
    // which is what write_system_state_fields must return by itself.
    const std::size_t head = k_state_struct.size(), tail = 2;  // "}\n"
    EXPECT_EQ(write_system_state_fields(system_state_layout(ctx), tustin),
              expected.substr(head, expected.size() - head - tail));
  }
}

// ---- Peripheral section ---------------------------------------------------------------------

TEST(CompactEmitter, PeripheralSectionInItsOrder) {
  const Simulation sim = bus_model().simulate();
  // Most pieces span the seam between two parts, from the closing brace of one to the head of the
  // next, so they fix what is adjacent as well as the order. Controllers come by instance name,
  // then the QSPI helpers, the SPI helpers with their pin numbers, and SystemState last.
  const char* const firmware[] = {
      "// ─── SPI/I2C/QSPI peripheral controllers (Plan 2 Phase 3a + Plan 16) ───\n\n#[allow(dead_code)]\n#[derive(Debug)]\n"
      "pub enum TransferResult<T> {\n    Done(T),\n    Waiting,\n    Busy,\n    Error,\n}\n\n"
      "#[allow(dead_code)]\n#[repr(C)]\n#[derive(Clone, Copy)]\npub struct QspiCommand {\n",
      "}\n\n// HAL stubs — implemented by the user in hal_stubs.rs.\n",
      "    unsafe fn gpio_set_high(pin_id: u8);\n}\n\n#[derive(Clone, Copy, Default)]\npub struct I2c1Controller {\n",
      "\n#[derive(Clone, Copy, Default)]\npub struct QspiController {\n",
      "\n#[derive(Clone, Copy, Default)]\npub struct Spi1Controller {\n",
      "\n#[derive(Clone, Copy, Default)]\npub struct Spi2Controller {\n",
      "}\n\n// ─── Stage 2 flash helpers (Plan 15 Phase 9a, QSPI bus) ───\n\n#[allow(dead_code)]\n"
      "fn flash_read_qspi_w25q32(",
      "}\n\n#[allow(dead_code)]\nfn flash_erase_qspi_w25q32(",
      "}\n\n// ─── Stage 2 flash helpers (Plan 15 Phase 9b, SPI bus) ───\n"
      "// Pin-id constants — user's hal_stubs maps each to OutputPin::set_low/high().\n"
      "#[allow(dead_code)] const PIN_PA4: u8 = 0u8;\n#[allow(dead_code)] const PIN_PB12: u8 = 1u8;\n\n"
      "#[allow(dead_code)]\nfn flash_read_spi2_w25q256_pa4(",
      "}\n\n#[allow(dead_code)]\nfn flash_program_spi2_w25q128_pb12(",
      "}\n\n#[derive(Clone, Copy)]\npub struct SystemState {\n",
  };
  const std::string text = emit_compact(context_of(sim), IntegrationMethod::RK4);
  // The loop below would accept the first piece anywhere, so its place at the very start is
  // checked here.
  EXPECT_TRUE(text.starts_with(firmware[0])) << text.substr(0, 400);
  std::size_t at = 0;
  for (const char* part : firmware) {
    at = text.find(part, at);
    ASSERT_NE(at, std::string::npos) << part;
  }
  // The pieces above name four helpers. The count shows that there is a fifth and no more.
  EXPECT_EQ(count(text, "fn flash_"), 5u);
  // A shift by 24 sends the top byte of a 32-bit address. The 256 Mbit chip holds 2^25 bytes, more
  // than three address bytes can reach.
  EXPECT_NE(text.find("    let _a3 = match sys.spi2.try_blocking_u8(((addr >> 24)) as u8"), std::string::npos);

  // The desktop program declares no hardware function and calls none.
  const std::string desktop = emit_compact(context_of(sim, true), IntegrationMethod::RK4);
  for (const char* absent : {"unsafe extern", "gpio_set", "_transfer_blocking_", "qspi_command_blocking"})
    EXPECT_EQ(desktop.find(absent), std::string::npos) << absent;
  // With the hardware declarations gone, these two checks make sure the types that remain still
  // follow a closed item directly.
  EXPECT_NE(desktop.find("}\n\n#[allow(dead_code)]\n#[repr(C)]\n#[derive(Clone, Copy)]\npub struct QspiCommand {\n"),
            std::string::npos);
  EXPECT_NE(desktop.find("}\n\n#[derive(Clone, Copy, Default)]\npub struct I2c1Controller {\n"), std::string::npos);
}

// Seven blocks give five helpers: 0x12 shares the helper of 0x10, and 0x16 gets none because SPI7
// is not a recognised bus. Blocks without a chip_id take w25q32 into their helper's name.
TEST(CompactEmitter, FlashHelperSelection) {
  FlatModel model;
  model.add("FlashRead", 0x10, "", {{"bus", S("QSPI")}});
  model.add("FlashErase", 0x11, "", {{"bus", S("QSPI")}});
  model.add("FlashRead", 0x12, "", {{"bus", S("QSPI")}});  // shares the first read's helper
  model.add("FlashRead", 0x13, "", {{"bus", S("QSPI")}, {"chip_id", S("XT25F08")}});
  model.add("FlashRead", 0x14, "", {{"bus", S("SPI1")}, {"cs_pin", S("PB6")}});
  model.add("FlashRead", 0x15, "", {{"bus", S("SPI1")}, {"cs_pin", S("PA4")}});
  model.add("FlashRead", 0x16, "", {{"bus", S("SPI7")}});
  const std::string text = emit_compact(context_of(model.simulate()), IntegrationMethod::Euler);
  EXPECT_EQ(count(text, "fn flash_read_qspi_w25q32("), 1u);
  EXPECT_LT(text.find("fn flash_read_qspi_w25q32("), text.find("fn flash_erase_qspi_w25q32("));
  // An unknown chip keeps its name and takes the W25Q32 commands.
  const std::size_t unknown = text.find("fn flash_read_qspi_xt25f08(");
  ASSERT_NE(unknown, std::string::npos);
  // Both searches start at this helper's head. Equal positions mean that its first instruction
  // line carries 107u8, rather than a line in some later helper.
  EXPECT_EQ(text.find("        instruction: ", unknown), text.find("        instruction: 107u8,\n", unknown));
  // Pins by name, not by block order.
  EXPECT_NE(text.find("#[allow(dead_code)] const PIN_PA4: u8 = 0u8;\n#[allow(dead_code)] const PIN_PB6: u8 = 1u8;\n"),
            std::string::npos);
  // The helpers follow the pin names too: PA4 belongs to block 0x15 but comes before PB6 of block
  // 0x14.
  EXPECT_LT(text.find("fn flash_read_spi1_w25q32_pa4("), text.find("fn flash_read_spi1_w25q32_pb6("));
  // The search is in lower case because bus names are lowered in helper names and in SystemState
  // fields.
  EXPECT_EQ(text.find("spi7"), std::string::npos);
  EXPECT_EQ(count(text, "fn flash_"), 5u);
}

// A flash block on an unrecognised bus gets no helper and no controller, but the
// section (with TransferResult, which its epilogue names) is written.
TEST(CompactEmitter, FlashBlockOnAnUnrecognisedBus) {
  FlatModel model;
  // Bus names are matched with their case: "SPI1" gets a helper in the test above, "spi1" does
  // not.
  model.add("FlashRead", 0x10, "", {{"bus", S("spi1")}});
  for (const bool desktop : {false, true}) {
    const std::string text = emit_compact(context_of(model.simulate(), desktop), IntegrationMethod::Euler);
    EXPECT_TRUE(text.starts_with("// ─── SPI/I2C/QSPI peripheral controllers")) << text.substr(0, 200);
    EXPECT_NE(text.find("pub enum TransferResult<T> {"), std::string::npos);
    EXPECT_EQ(text.find("Controller {"), std::string::npos);
    // The helper heading goes away together with the helpers, so no empty subsection is left
    // behind.
    EXPECT_EQ(text.find("Stage 2 flash helpers"), std::string::npos);
    EXPECT_EQ(text.find("gpio_set_low"), std::string::npos);
  }
}

TEST(CompactEmitter, RegisterFileOnlyOnTheDesktopWithRegisterBlocks) {
  FlatModel model;
  // Three blocks use two addresses. The map must get one entry per address, in ascending order, so
  // 0x4000000C comes first although the block reading 0x40000020 was added before it.
  model.add("RegisterRead", 0x10, "", {{"address", S("0x40000020")}});
  model.add("RegisterWrite", 0x11, "", {{"address", S("0x4000000C")}});
  model.add("RegisterRMW", 0x12, "", {{"address", S("0x40000020")}});
  const Simulation sim = model.simulate();
  const std::string desktop = emit_compact(context_of(sim, true), IntegrationMethod::Euler);
  // The text runs from the closing brace of SystemState to the head of initialization, which fixes
  // where the emulation stands. In the generated Rust the map starts as None and
  // init_register_file fills it once, so a second call keeps the values written. Reads and writes
  // unwrap the map and would panic before that call, while an address that is not in the map reads
  // as 0.
  const std::string expected =
      "}\n\nuse std::collections::HashMap;\n"
      "use std::sync::Mutex;\n\n"
      "static REGISTER_FILE: Mutex<Option<HashMap<u32, i32>>> = Mutex::new(None);\n\n"
      "fn init_register_file() {\n"
      "    let mut lock = REGISTER_FILE.lock().unwrap();\n"
      "    if lock.is_none() {\n"
      "        let mut map = HashMap::new();\n"
      "        map.insert(0x4000000Cu32, 0i32);\n"
      "        map.insert(0x40000020u32, 0i32);\n"
      "        *lock = Some(map);\n"
      "    }\n"
      "}\n\n"
      "fn register_read(address: u32) -> i32 {\n"
      "    let lock = REGISTER_FILE.lock().unwrap();\n"
      "    lock.as_ref().unwrap().get(&address).copied().unwrap_or(0)\n"
      "}\n\n"
      "fn register_write(address: u32, value: i32) {\n"
      "    let mut lock = REGISTER_FILE.lock().unwrap();\n"
      "    lock.as_mut().unwrap().insert(address, value);\n"
      "}\n\n"
      "#[allow(unused_variables)]\n"
      "pub fn initialization(";
  EXPECT_NE(desktop.find(expected), std::string::npos) << desktop;
  // Both conditions are needed: firmware with register blocks gets no register file, and neither
  // does a desktop program without them.
  EXPECT_EQ(emit_compact(context_of(sim, false), IntegrationMethod::Euler).find("REGISTER_FILE"), std::string::npos);
  FlatModel plain;
  plain.add("Constant", 1);
  EXPECT_EQ(emit_compact(context_of(plain.simulate(), true), IntegrationMethod::Euler).find("REGISTER_FILE"),
            std::string::npos);
}

}  // namespace
}  // namespace qv::test
