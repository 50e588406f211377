/*
 * Builds the context that the emitters read: register bindings by global slot, the peripheral
 * plan, the first block for each id and the slots written by RegisterWrite blocks. Creation stops
 * at the first failure, either from building the plan or from a name that does not fit the
 * generated source. Names are checked before the plan is stored, so a context returned by `create`
 * holds accepted ones. The name table is left until someone asks for it.
 */
#include "codegen/context.h"

#include <algorithm>

#include "base/text.h"
#include "simulation/engine/simulation.h"

namespace qv {

namespace {


// "SPI1", "I2C3", "QSPI": the form that lower-cased becomes a field and a function prefix.
bool is_instance_name(std::string_view text) {
  // The empty test must stay in front, because `front()` on an empty view is undefined.
  return !text.empty() && is_ascii_letter(text.front()) &&
         std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_letter(c) || is_ascii_digit(c); });
}

bool is_chip_id(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; });
}

// "PA4", "PC13".
bool is_pin_name(std::string_view text) {
  // The size test guards the indexing after it. "PA4" and "PC13" pass; "PA" is too short, "pa4"
  // fails on its case and "PA100" is too long.
  return (text.size() == 3 || text.size() == 4) && text[0] == 'P' && text[1] >= 'A' && text[1] <= 'Z' &&
         std::all_of(text.begin() + 2, text.end(), is_ascii_digit);
}

Failure refused(const Block& block, std::string_view parameter, std::string_view value, std::string_view rule) {
  return fail("Block " + format_object_id(block.id) + " (" + block.block_type_id + "): \"" + std::string(parameter) +
              "\" " + debug_quoted(value) + " " + std::string(rule));
}

}  // namespace

Status check_generated_names(const PeripheralControllerPlan& plan, const Simulation& simulation) {
  // In sheet order, so that the first offending block is always the one named.
  for (const Block& block : simulation.sheet.blocks) {
    if (const auto bus = plan.bus_blocks.find(block.id); bus != plan.bus_blocks.end()) {
      if (!is_instance_name(bus->second.instance))
        return refused(block, "instance", bus->second.instance,
                       "is not a bus instance name: use an ASCII letter followed by ASCII letters and digits, such as "
                       "\"SPI1\"");
    }
    const auto flash = plan.flash_blocks.find(block.id);
    if (flash == plan.flash_blocks.end()) continue;
    if (!is_chip_id(flash->second.chip_id))
      return refused(block, "chip_id", flash->second.chip_id,
                     "is not a flash chip name: use only ASCII letters, digits and \"_\", such as \"W25Q32\"");
    // The pin becomes part of a `PIN_` constant for SPI flash only, so on other buses its text is
    // not judged.
    if (classify_flash_bus(flash->second.bus) == FlashBus::Spi && !is_pin_name(flash->second.cs_pin))
      return refused(block, "cs_pin", flash->second.cs_pin, "is not a pin name such as \"PA4\"");
  }
  return ok_status();
}

CodegenContext::CodegenContext(const Simulation& sim, bool micromath_flag, bool desktop)
    : simulation(sim), micromath(micromath_flag), desktop_target(desktop) {}

Result<CodegenContext> CodegenContext::create(const Simulation& simulation, bool micromath, bool desktop_target) {
  CodegenContext context(simulation, micromath, desktop_target);

  // A later binding of the same global slot replaces an earlier one.
  for (const BlockLayout& layout : simulation.layouts)
    for (const RegisterBinding& binding : layout.register_bindings) {
      // Binding slots count from the block's own base: base 10 and slot 2 give global slot 12. The
      // RegisterWrite loop below must use the same sum for its slots to match these keys.
      const std::size_t slot = layout.integer_memory_base + binding.slot;
      if (desktop_target)
        context.register_file_map.insert_or_assign(slot, binding.address);
      else
        context.volatile_register_map.insert_or_assign(slot, VolatileRegister{binding.address, binding.width});
    }

  Result<PeripheralControllerPlan> plan = build_peripheral_controller_plan(simulation);
  if (!plan) return plan.failure();
  if (Status names = check_generated_names(*plan, simulation); !names) return names.failure();
  context.peripheral_plan = std::move(*plan);

  // A layout is judged by the first flat block with its id, whatever that block's type.
  context.first_block.reserve(simulation.sheet.blocks.size());
  // `try_emplace` keeps the first block when an id repeats. The stored pointers refer to the
  // caller's simulation, which must outlive the context and keep its block list unchanged.
  for (const Block& block : simulation.sheet.blocks) context.first_block.try_emplace(block.id, &block);
  for (const BlockLayout& layout : simulation.layouts) {
    const auto block = context.first_block.find(ObjectId{layout.block_id});
    if (block == context.first_block.end() || block->second->block_type_id != "RegisterWrite") continue;
    for (const RegisterBinding& binding : layout.register_bindings)
      context.register_write_slots.insert(layout.integer_memory_base + binding.slot);
  }
  return context;
}

const NameTable& CodegenContext::name_table() const {
  // Built on the first call and reused afterwards, so later changes to the context do not reach
  // it. `build_name_table` must not call `name_table()` itself: the member is still empty then,
  // and the calls would recurse without end.
  if (!name_table_) name_table_ = build_name_table(*this);
  return *name_table_;
}

}  // namespace qv
