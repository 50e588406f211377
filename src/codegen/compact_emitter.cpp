/*
 * Turns a finished codegen context into Rust source text. The peripheral section comes first when
 * the plan has controllers or flash blocks, then the state structure, the desktop register
 * emulation if registers are bound, and the phase functions ending with `step`. The functions here
 * read the context and return or append text, so the context must be complete before the first
 * call. One layout describes the state fields, and both the field writer and the struct emitter
 * work from it. The auditable style is delegated to its own emitter.
 */
#include "codegen/compact_emitter.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "base/number_format.h"
#include "base/text.h"
#include "codegen/auditable/emitter.h"
#include "codegen/context.h"
#include "codegen/flash_helper.h"
#include "codegen/peripheral_controller/controller.h"
#include "codegen/phase_functions.h"
#include "codegen/step.h"
#include "simulation/engine/simulation.h"
#include "simulation/flash_chips.h"

namespace qv {

namespace {

// ---- Flash helpers ----------------------------------------------------------------------------

// Blocks that share a combination share its helper; the sets order the helpers.
using QspiHelper = std::pair<FlashOpKind, std::string>;  // operation, chip id
using SpiHelper = std::tuple<FlashOpKind, std::string, std::string, std::string>;  // + bus, chip-select pin

// The chip specification may come from the fallback, but the name passed on is still the block's
// own chip id in lower case. Two uncatalogued ids therefore keep separate helpers. Erase leaves
// the switch and is handled by the final return.
std::string qspi_helper(const QspiHelper& helper) {
  const auto& [op, chip_id] = helper;
  const ChipSpec& chip = flash_chip_or_fallback(chip_id);
  const std::string name = to_lower_ascii(chip_id);
  switch (op) {
    case FlashOpKind::Read: return emit_qspi_flash_read_fn(name, chip);
    case FlashOpKind::Program: return emit_qspi_flash_program_fn(name, chip);
    case FlashOpKind::Erase: break;
  }
  return emit_qspi_flash_erase_fn(name, chip);
}

std::string spi_helper(const SpiHelper& helper, bool desktop) {
  const auto& [op, chip_id, bus, pin] = helper;
  const ChipSpec& chip = flash_chip_or_fallback(chip_id);
  const std::string bus_name = to_lower_ascii(bus), chip_name = to_lower_ascii(chip_id);
  switch (op) {
    case FlashOpKind::Read: return emit_spi_flash_read_fn(bus_name, chip_name, pin, chip, desktop);
    case FlashOpKind::Program: return emit_spi_flash_program_fn(bus_name, chip_name, pin, chip, desktop);
    case FlashOpKind::Erase: break;
  }
  return emit_spi_flash_erase_fn(bus_name, chip_name, pin, chip, desktop);
}

// The helpers of the plan's flash blocks on QSPI and SPI1 … SPI6; blocks on any other
// bus get none.
std::string flash_helpers(const CodegenContext& ctx) {
  // A set entry is one Rust function, and defining the same function twice would not compile. Two
  // Read blocks on one QSPI chip give one helper; on SPI the chip-select pin is part of the key,
  // so the same chip on PA4 and PB0 gives two.
  std::set<QspiHelper> qspi;
  std::set<SpiHelper> spi;
  for (const auto& [id, flash] : ctx.peripheral_plan.flash_blocks) {
    switch (classify_flash_bus(flash.bus)) {
      case FlashBus::Qspi: qspi.emplace(flash.op, flash.chip_id); break;
      case FlashBus::Spi: spi.emplace(flash.op, flash.chip_id, flash.bus, flash.cs_pin); break;
      case FlashBus::Other: break;
    }
  }
  std::string out;
  if (!qspi.empty()) {
    out += "// ─── Stage 2 flash helpers (Plan 15 Phase 9a, QSPI bus) ───\n\n";
    for (const QspiHelper& helper : qspi) out += qspi_helper(helper) + "\n";
  }
  if (spi.empty()) return out;
  out += "// ─── Stage 2 flash helpers (Plan 15 Phase 9b, SPI bus) ───\n";
  out += "// Pin-id constants — user's hal_stubs maps each to OutputPin::set_low/high().\n";
  // Several helpers can share a pin, but its constant may be declared once only. The views point
  // into the strings held by `spi`, which must stay unchanged while `pins` is in use.
  std::set<std::string_view> pins;
  for (const SpiHelper& helper : spi) pins.insert(std::get<3>(helper));
  std::size_t number = 0;
  // Numbers follow text order, not pin order: with PA4 and PA15 in use, PA15 gets 0 and PA4 gets
  // 1. Adding a pin can renumber the others, so the user's mapping should go by the constant
  // names.
  for (const std::string_view pin : pins)
    out += "#[allow(dead_code)] const PIN_" + std::string(pin) + ": u8 = " + std::to_string(number++) + "u8;\n";
  out += "\n";
  for (const SpiHelper& helper : spi) out += spi_helper(helper, ctx.desktop_target) + "\n";
  return out;
}

// ---- Sections ---------------------------------------------------------------------------------

std::string peripheral_section(const CodegenContext& ctx) {
  const PeripheralControllerPlan& plan = ctx.peripheral_plan;
  std::string out = "// ─── SPI/I2C/QSPI peripheral controllers (Plan 2 Phase 3a + Plan 16) ───\n\n";
  out += k_transfer_result_enum;
  const auto& controllers = plan.controllers;
  if (std::any_of(controllers.begin(), controllers.end(), [](const auto& c) { return c.second.bus_kind == BusKind::Qspi; }))
    out += emit_qspi_command_struct();
  if (!ctx.desktop_target) {
    // Chip-select pins are driven for SPI flash, so a single such block is enough to ask for the
    // GPIO externs. Desktop output declares no externs at all.
    const bool gpio = std::any_of(plan.flash_blocks.begin(), plan.flash_blocks.end(), [](const auto& f) {
      return classify_flash_bus(f.second.bus) == FlashBus::Spi;
    });
    out += emit_hal_stub_externs(controllers, gpio);
  }
  for (const auto& [instance, spec] : controllers)
    out += emit_peripheral_controllers(instance, spec, ctx.desktop_target, ctx.monotonic_type);
  if (!plan.flash_blocks.empty()) out += flash_helpers(ctx);
  return out;
}

// Every emulated register starts at 0; a write to any address creates its entry.
std::string register_file_emulation(const CodegenContext& ctx) {
  std::vector<std::uint32_t> addresses;
  addresses.reserve(ctx.register_file_map.size());
  for (const auto& [slot, address] : ctx.register_file_map) addresses.push_back(address);
  std::sort(addresses.begin(), addresses.end());
  // `std::unique` drops adjacent repeats only, which is why the sort comes first. Several slots
  // can be bound to one address, and that address needs a single insert line.
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  // In the generated program `init_register_file` has to run before the first read or write,
  // because both unwrap the map and would panic on `None`. The `is_none` test lets a second call
  // keep the values already written. Reading an address that has no entry gives 0.
  std::string out =
      "use std::collections::HashMap;\n"
      "use std::sync::Mutex;\n\n"
      "static REGISTER_FILE: Mutex<Option<HashMap<u32, i32>>> = Mutex::new(None);\n\n"
      "fn init_register_file() {\n"
      "    let mut lock = REGISTER_FILE.lock().unwrap();\n"
      "    if lock.is_none() {\n"
      "        let mut map = HashMap::new();\n";
  for (const std::uint32_t address : addresses) out += "        map.insert(" + format_hex(address, 8) + "u32, 0i32);\n";
  out +=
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
      "}\n";
  return out;
}

}  // namespace

SystemStateLayout system_state_layout(const CodegenContext& ctx) {
  const AreaSizes& s = ctx.simulation.sizes;
  SystemStateLayout layout;
  // Arrays that belong together take the same length: a state with its derivatives, and a work
  // area with its commit copy. A resized area thus changes all its arrays. The order here is the
  // field order in the generated struct, on which the auditable splicing relies.
  layout.arrays = {
      {"state_float", "f32", s.state_float},
      {"d_state_float", "f32", s.state_float},
      {"prev_d_state_float", "f32", s.state_float, true},
      {"state_q31_sat", "i32", s.state_q31_sat},
      {"d_state_q31_sat", "i32", s.state_q31_sat},
      {"state_q31_wrap", "i32", s.state_q31_wrap},
      {"d_state_q31_wrap", "i32", s.state_q31_wrap},
      {"memory_float", "f32", s.memory_float},
      {"memory_logic", "bool", s.memory_logic},
      {"memory_q31", "i32", s.memory_q31},
      {"memory_integer", "i32", s.memory_integer},
      {"work_float", "f32", s.work_float},
      {"work_logic", "bool", s.work_logic},
      {"work_q31", "i32", s.work_q31},
      {"commit_float", "f32", s.work_float},
      {"commit_logic", "bool", s.work_logic},
      {"commit_q31", "i32", s.work_q31},
      {"work_integer", "i32", s.work_integer},
      {"commit_integer", "i32", s.work_integer},
  };
  for (const auto& [instance, spec] : ctx.peripheral_plan.controllers)
    layout.controllers.push_back({to_lower_ascii(instance), controller_type_name(instance)});
  return layout;
}

std::string write_system_state_fields(const SystemStateLayout& layout, bool include_optional) {
  std::string out;
  // A length of 4 writes `pub state_float: [f32; 4],`. An area of size 0 still gets its field, as
  // `[f32; 0]` is valid Rust, so generated code can name every array that is written without
  // checking its size.
  for (const SystemStateArray& a : layout.arrays)
    if (include_optional || !a.optional)
      out += "    pub " + std::string(a.name) + ": [" + std::string(a.element_type) + "; " + std::to_string(a.length) +
             "],\n";
  for (const SystemStateController& c : layout.controllers) out += "    pub " + c.field + ": " + c.type_name + ",\n";
  return out;
}

std::string emit_system_state_struct(const CodegenContext& ctx, IntegrationMethod method) {
  // Deriving `Copy` requires it of every field, so the controller types must be `Copy` as well; a
  // field holding a `Vec` or `String` would stop the generated program from compiling.
  return "#[derive(Clone, Copy)]\npub struct SystemState {\n" +
         write_system_state_fields(system_state_layout(ctx), method == IntegrationMethod::Tustin) + "}\n";
}

std::string emit_compact(const CodegenContext& ctx, IntegrationMethod method) {
  std::string out;
  const PeripheralControllerPlan& plan = ctx.peripheral_plan;
  // Flash blocks alone are enough to open the section, even when the plan has no controller.
  if (!plan.controllers.empty() || !plan.flash_blocks.empty()) out += peripheral_section(ctx);
  out += emit_system_state_struct(ctx, method) + "\n";
  if (ctx.desktop_target && !ctx.register_file_map.empty()) out += register_file_emulation(ctx) + "\n";
  // The phase functions append in place: the text of a large model runs to megabytes.
  emit_initialization(ctx, out);
  out += '\n';
  emit_pre_step(ctx, out);
  out += '\n';
  emit_evaluate_derivatives(ctx, out);
  out += '\n';
  emit_update_output(ctx, out);
  out += '\n';
  emit_post_step(ctx, out);
  out += '\n';
  // Takes the same method as the struct above; with different ones, a Tustin step could refer to a
  // `prev_d_state_float` field that was not written.
  emit_step(ctx, method, out);
  out += '\n';
  return out;
}

Result<std::string> emit_generated_code(const CodegenContext& ctx, bool auditable, IntegrationMethod method) {
  if (!auditable) return emit_compact(ctx, method);
  std::string out;
  // On failure the partly filled `out` is dropped and the caller gets the error alone.
  if (Status emitted = emit_auditable(out, ctx, method); !emitted) return emitted.failure();
  return out;
}

}  // namespace qv
