/*
 * Works out which blocks of a simulation drive a serial bus or flash chip, and what controllers
 * and slots their generated code will need. Blocks are first sorted into three lists, which are
 * then planned in the order SPI and I2C, QSPI commands, flash. The order is part of the result,
 * because an owner id is the number of blocks stored so far plus one. Each pass reads parameters
 * with defaults, settles the owner id and slots, merges the block's needs into the controller its
 * instance names, and stores the block last. The first failure ends the build and is returned in
 * place of a plan.
 */
#include "codegen/peripheral_controller/plan.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "base/text.h"
#include "codegen/auditable/structural/block_structs.h"
#include "codegen/context.h"
#include "model/validation/validation.h"
#include "simulation/engine/simulation.h"
#include "simulation/parameter_reading.h"

namespace qv {

namespace {

// The largest id the 16-bit owner field can hold. Ids start at 1, so 0, the field's default, is
// never given to a planned block.
constexpr std::size_t k_max_owner = 65535;
constexpr std::string_view k_bus_overflow = "more than 65 535 SPI/I2C blocks on a single schematic \u2014 implausibly large";
constexpr std::string_view k_peripheral_overflow = "more than 65 535 peripheral blocks on a single schematic";

// ---- Parameter readers ---------------------------------------------------------------
// Names are exact; a value of another type reads as the reader's default.

bool read_flag(const ParameterMap& parameters, std::string_view name) {
  const ParameterValue* v = find_parameter(parameters, name);
  return v && v->is_bool() && v->as_bool();
}

// An Int as its 32-bit pattern (−1 → 4 294 967 295); a Float truncated toward zero
// and saturated (negatives and NaN → 0).
std::optional<std::uint32_t> count_value(const ParameterValue& v) {
  if (v.is_int()) return static_cast<std::uint32_t>(v.as_int());
  if (!v.is_float()) return std::nullopt;
  const float f = v.as_float();
  // Written as a negated comparison so that NaN, which compares false with everything, leaves here
  // together with zero and the negatives. Casting any value of −1 or below, or NaN, to an unsigned
  // type would be undefined.
  if (!(f > 0)) return 0;
  // The bound is 2^32, which a float holds exactly, whereas 4 294 967 295 would round up to it.
  // Only values below it may reach the cast.
  if (f >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(f);
}

// A String or Bool gives the fallback, but a negative Int does not: −1 for `timeout_ms` reads as 4
// 294 967 295, not as 10.
std::uint32_t read_count(const ParameterMap& parameters, std::string_view name, std::uint32_t fallback) {
  const ParameterValue* v = find_parameter(parameters, name);
  return v ? count_value(*v).value_or(fallback) : fallback;
}

// A count kept to its low 8 bits (300 → 44).
std::uint8_t read_count_u8(const ParameterMap& parameters, std::string_view name, std::uint8_t fallback) {
  return static_cast<std::uint8_t>(read_count(parameters, name, fallback));
}

// An empty String counts as present and is returned as it is. The fallback stands in only for a
// missing parameter or one of another type.
std::string read_text(const ParameterMap& parameters, std::string_view name, std::string_view fallback) {
  const ParameterValue* v = find_parameter(parameters, name);
  return std::string(v && v->is_string() ? std::string_view(v->as_string()) : fallback);
}

std::uint8_t read_byte(const ParameterMap& parameters, std::string_view name) {
  // A number outside 0 … 255 becomes 0 here instead of being cut to its low bits: 300 reads as 0,
  // while read_count_u8 makes 44 of it.
  return read_u8_param(parameters, name).value_or(0);
}

// A numeric parameter whose count is exactly 16 (a String "16" does not count).
bool read_width16(const ParameterMap& parameters, std::string_view name) {
  const ParameterValue* v = find_parameter(parameters, name);
  // An empty optional compares unequal to 16, so values that are not numbers need no test of their
  // own. A Float is truncated first, so 16.9 counts as 16.
  return v && count_value(*v) == 16u;
}

// 0 → 1, 1 … 4 kept, above → 4; missing or not a number → 4.
std::uint8_t read_length(const ParameterMap& parameters) {
  // The clamp works on the unsigned count, so the two negative forms part ways: an Int −1 arrives
  // as 4 294 967 295 and gives 4, a Float −1.0 arrives as 0 and gives 1.
  return static_cast<std::uint8_t>(std::clamp<std::uint32_t>(read_count(parameters, "length", 4), 1, 4));
}

EraseSize read_scope(const ParameterMap& parameters) {
  const std::string scope = read_text(parameters, "scope", "");
  if (scope == "Block32K") return EraseSize::Block32K;
  if (scope == "Block64K") return EraseSize::Block64K;
  if (scope == "Chip") return EraseSize::Chip;
  // A missing scope, an unknown text and a different letter case all end here.
  return EraseSize::Sector4K;
}

// ---- Blocks of the three passes --------------------------------------------------------

// A bus or flash block with the SimBlock and layout it is read through.
struct PlannedBlock {
  // The three pointers borrow from the Simulation passed to match_blocks, so they hold only while
  // it lives and its block and layout lists are not changed.
  const Block* record;
  const SimBlock* sim_block;
  const BlockLayout* layout;
};

struct PlannedBlocks {
  std::vector<PlannedBlock> bus, qspi, flash;  // the three passes, each in layout order
};

// Visits layout positions below both counts; a position whose block record is missing
// or of another type is skipped. When two records share an id, the later one counts.
Result<PlannedBlocks> match_blocks(const Simulation& simulation) {
  std::unordered_map<ObjectId, const Block*> records;
  records.reserve(simulation.sheet.blocks.size());
  for (const Block& b : simulation.sheet.blocks) records.insert_or_assign(b.id, &b);
  std::unordered_map<std::uint64_t, std::size_t> first_layout;
  first_layout.reserve(simulation.layouts.size());
  // try_emplace keeps the first position of an id, the opposite of the record map above, where the
  // last entry replaces earlier ones.
  for (std::size_t i = 0; i < simulation.layouts.size(); ++i) first_layout.try_emplace(simulation.layouts[i].block_id, i);

  PlannedBlocks planned;
  const std::size_t n = std::min(simulation.blocks.size(), simulation.layouts.size());
  for (std::size_t i = 0; i < n; ++i) {
    const BlockLayout& layout = simulation.layouts[i];
    const auto record = records.find(ObjectId{layout.block_id});
    if (record == records.end()) continue;
    const std::string& type = record->second->block_type_id;
    // Stays null for every other block type, and such a block is left out of the plan.
    std::vector<PlannedBlock>* pass = nullptr;
    if (type == "SPITransfer" || type == "I2CReadRegister" || type == "I2CWriteRegister")
      pass = &planned.bus;
    else if (type == "QSPIFlashRead" || type == "QSPIFlashWrite")
      pass = &planned.qspi;
    else if (type == "FlashRead" || type == "FlashProgram" || type == "FlashErase")
      pass = &planned.flash;
    if (!pass) continue;
    const auto position = first_layout.find(layout.block_id);
    // Every layout was entered in the map above, so this is only a guard. The position found is at
    // most i and therefore also a valid index into the SimBlocks.
    if (position == first_layout.end()) return fail("runtime by id");
    pass->push_back({record->second, simulation.blocks[position->second].get(), &layout});
  }
  return planned;
}

// The work_logic slot of output `name`: the layout's logic base plus the Logic outputs
// before it.
std::optional<std::size_t> logic_output_slot(const PlannedBlock& block, std::string_view name) {
  const std::optional<std::size_t> index = block.sim_block->output_index(name);
  if (!index) return std::nullopt;
  // Work slots are numbered per signal type, so outputs of other types do not advance the slot. As
  // an example, with a logic base of 10 and the outputs value (Float), done (Logic), waiting
  // (Logic), "waiting" has index 2 but slot 11.
  std::size_t slot = block.layout->logic_work_base;
  for (std::size_t j = 0; j < *index; ++j)
    if (block.sim_block->output_signal_type(j) == SignalType::Logic) ++slot;
  return slot;
}

// The work_logic slots of "done", "waiting" and "error", which every bus and flash
// block has.
template <class BlockPlan>
Status set_status_slots(BlockPlan& planned, const PlannedBlock& block) {
  // All three lookups come before the first assignment, so a failure leaves the slots untouched.
  // This is a template because the two block plans share the field names but no base type.
  const auto done = logic_output_slot(block, "done");
  if (!done) return fail("done output present");
  const auto waiting = logic_output_slot(block, "waiting");
  if (!waiting) return fail("waiting output present");
  const auto error = logic_output_slot(block, "error");
  if (!error) return fail("error output present");
  planned.done_slot = *done;
  planned.waiting_slot = *waiting;
  planned.error_slot = *error;
  return ok_status();
}

template <std::size_t N>
std::array<std::size_t, N> consecutive_slots(std::size_t base) {
  // consecutive_slots<3>(20) gives 20, 21 and 22. The caller picks N to suit the integer memory
  // its kind of block owns.
  std::array<std::size_t, N> slots{};
  for (std::size_t k = 0; k < N; ++k) slots[k] = base + k;
  return slots;
}

// The owner id (the next after the bus blocks planned so far), the first three integer
// memories and the status outputs of a bus block.
Status place_bus_block(BusBlockPlan& bus, const PeripheralControllerPlan& plan, const PlannedBlock& block,
                       std::string_view overflow_message) {
  // The id comes from the number of stored blocks, so the caller has to store this block before
  // the next one is placed, or both would get the same id.
  const std::size_t owner = plan.bus_blocks.size() + 1;
  // Tested before the cast to 16 bits, which would turn 65 536 into 0.
  if (owner > k_max_owner) return fail(std::string(overflow_message));
  bus.owner = static_cast<std::uint16_t>(owner);
  bus.mem_slots = consecutive_slots<3>(block.layout->integer_memory_base);
  return set_status_slots(bus, block);
}

// The transfer mode's flags on a controller: asynchronous blocks poll, blocking ones stall.
void note_transfer_mode(ControllerSpec& controller, bool async_mode, bool track_stall) {
  // Flags are only ever raised, so one block asking for a feature is enough and the order of the
  // blocks sharing a controller does not affect them.
  if (async_mode) {
    controller.needs_async = true;
    controller.track_poll_max = controller.track_poll_max || track_stall;
  } else {
    controller.needs_blocking = true;
    controller.track_stall_max_us = controller.track_stall_max_us || track_stall;
  }
}

ControllerSpec& controller_entry(PeripheralControllerPlan& plan, const std::string& instance, BusKind kind) {
  // The new spec is used only when the instance has no controller yet; otherwise the existing one
  // comes back with its kind unchanged. The returned reference survives later insertions, because
  // std::map does not move its elements.
  ControllerSpec created;
  created.bus_kind = kind;
  return plan.controllers.try_emplace(instance, std::move(created)).first->second;
}

// Pass 1: SPITransfer, I2CReadRegister, I2CWriteRegister.
Status plan_bus_block(PeripheralControllerPlan& plan, const PlannedBlock& block) {
  const ParameterMap& p = block.record->parameter_values;
  const std::string& type = block.record->block_type_id;
  const bool spi = type == "SPITransfer";
  BusBlockPlan bus;
  bus.bus_kind = spi ? BusKind::Spi : BusKind::I2c;
  bus.direction = spi ? BusDirection::Transfer : type == "I2CReadRegister" ? BusDirection::Read : BusDirection::Write;
  bus.instance = read_text(p, "instance", spi ? "SPI1" : "I2C1");
  bus.async_mode = read_flag(p, "async_mode");
  bus.defer_transfer = read_flag(p, "defer_transfer");
  const bool track_stall = read_flag(p, "track_stall");
  bus.timeout_ms = read_count(p, "timeout_ms", 10);
  bus.max_poll_steps = read_count(p, "max_poll_steps", 1000);
  bus.width16 = read_width16(p, spi ? "frame_width" : "access_width");
  bus.device_addr = read_byte(p, "device_addr");
  bus.reg_addr = read_byte(p, "reg_addr");

  // Placing comes before the controller is touched, so a block that fails here adds no controller
  // and raises no flags.
  if (Status placed = place_bus_block(bus, plan, block, k_bus_overflow); !placed) return placed;

  ControllerSpec& controller = controller_entry(plan, bus.instance, bus.bus_kind);
  // The set gathers the widths of all blocks on the instance: an 8-bit and a 16-bit block on
  // "SPI1" leave both codes in it.
  controller.widths.insert(bus.width16 ? k_width_16 : k_width_8);
  note_transfer_mode(controller, bus.async_mode, track_stall);
  if (bus.direction == BusDirection::Write) controller.i2c_write = true;
  if (bus.direction == BusDirection::Read) controller.i2c_read = true;
  // This has to come last: it moves `bus` away, and it raises the count from which the next owner
  // id is taken.
  plan.bus_blocks.insert_or_assign(block.record->id, std::move(bus));
  return ok_status();
}

// Pass 2: QSPIFlashRead, QSPIFlashWrite.
Status plan_qspi_block(PeripheralControllerPlan& plan, const PlannedBlock& block) {
  const ParameterMap& p = block.record->parameter_values;
  BusBlockPlan bus;
  // All QSPI command blocks share this one controller key, which flash blocks on the "QSPI" bus
  // join in the third pass.
  bus.instance = "QSPI";
  bus.bus_kind = BusKind::Qspi;
  bus.direction = BusDirection::Transfer;
  bus.qspi_direction = block.record->block_type_id == "QSPIFlashRead" ? 0 : 1;
  bus.async_mode = read_flag(p, "async_mode");
  bus.defer_transfer = read_flag(p, "defer_transfer");
  const bool track_stall = read_flag(p, "track_stall");
  bus.timeout_ms = read_count(p, "timeout_ms", 10);
  bus.max_poll_steps = read_count(p, "max_poll_steps", 1000);
  bus.instruction = read_byte(p, "instruction");
  bus.address_size = read_count_u8(p, "address_size", 24);
  bus.dummy_cycles = read_count_u8(p, "dummy_cycles", 8);
  bus.data_bytes = read_count_u8(p, "data_bytes", 4);
  bus.instruction_lines = read_count_u8(p, "instruction_lines", 1);
  bus.address_lines = read_count_u8(p, "address_lines", 1);
  bus.data_lines = read_count_u8(p, "data_lines", 4);

  if (Status placed = place_bus_block(bus, plan, block, k_peripheral_overflow); !placed) return placed;
  // The fourth integer memory of the block, directly after the three in `mem_slots`: a base of 20
  // gives 20 … 22 there and 23 here.
  bus.addr_slot = block.layout->integer_memory_base + 3;

  note_transfer_mode(controller_entry(plan, bus.instance, BusKind::Qspi), bus.async_mode, track_stall);
  plan.bus_blocks.insert_or_assign(block.record->id, std::move(bus));
  return ok_status();
}

// Pass 3: FlashRead, FlashProgram, FlashErase. Flash traffic is always blocking on
// the controller, whatever the block's own mode.
Status plan_flash_block(PeripheralControllerPlan& plan, const PlannedBlock& block) {
  const ParameterMap& p = block.record->parameter_values;
  const std::string& type = block.record->block_type_id;
  FlashBlockPlan flash;
  flash.op = type == "FlashRead" ? FlashOpKind::Read : type == "FlashProgram" ? FlashOpKind::Program : FlashOpKind::Erase;
  flash.bus = read_text(p, "bus", "QSPI");
  flash.cs_pin = read_text(p, "cs_pin", "PA4");
  flash.chip_id = read_text(p, "chip_id", "W25Q32");
  flash.async_mode = read_flag(p, "async_mode");
  flash.timeout_ms = read_count(p, "timeout_ms", 100);
  flash.max_poll_steps = read_count(p, "max_poll_steps", 5000);
  flash.length = read_length(p);
  flash.scope = read_scope(p);

  flash.mem_slots = consecutive_slots<5>(block.layout->integer_memory_base);
  if (Status status = set_status_slots(flash, block); !status) return status;
  // "busy" is optional, unlike the three status outputs. The line must follow set_status_slots,
  // since before that done_slot is still 0.
  flash.busy_slot = logic_output_slot(block, "busy").value_or(flash.done_slot);

  // `bus_blocks` already holds the SPI, I2C and QSPI command blocks, so flash ids continue after
  // them: with two bus blocks and one QSPI block, the first flash block gets 4.
  const std::size_t owner = plan.bus_blocks.size() + plan.flash_blocks.size() + 1;
  if (owner > k_max_owner) return fail(std::string(k_peripheral_overflow));
  flash.owner = static_cast<std::uint16_t>(owner);

  const bool track_stall = read_flag(p, "track_stall");
  switch (classify_flash_bus(flash.bus)) {
    case FlashBus::Qspi: note_transfer_mode(controller_entry(plan, "QSPI", BusKind::Qspi), false, track_stall); break;
    case FlashBus::Spi: {
      ControllerSpec& controller = controller_entry(plan, flash.bus, BusKind::Spi);
      controller.widths.insert(k_width_8);
      note_transfer_mode(controller, false, track_stall);
      break;
    }
    // A name such as "SPI7" or "spi1" adds no controller, yet the block is still stored below and
    // keeps its owner id.
    case FlashBus::Other: break;
  }
  plan.flash_blocks.insert_or_assign(block.record->id, std::move(flash));
  return ok_status();
}

}  // namespace

std::optional<std::uint8_t> read_u8_param(const ParameterMap& parameters, std::string_view name) {
  const ParameterValue* v = find_parameter(parameters, name);
  if (!v) return std::nullopt;
  if (v->is_int()) {
    const std::int32_t i = v->as_int();
    if (i < 0 || i > 255) return std::nullopt;
    return static_cast<std::uint8_t>(i);
  }
  // A Float gives none even when it is a whole number such as 4.0, and so does a Bool.
  if (!v->is_string()) return std::nullopt;
  // A register address in text form follows the same rules, up to 32 bits.
  const std::optional<std::uint32_t> value = read_strict_address(*v);
  if (!value || *value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

Result<PeripheralControllerPlan> build_peripheral_controller_plan(const Simulation& simulation) {
  Result<PlannedBlocks> planned = match_blocks(simulation);
  if (!planned) return planned.failure();
  PeripheralControllerPlan plan;
  // Besides the owner ids, this order decides which block is first to name an instance and so
  // fixes the kind of its controller.
  for (const PlannedBlock& block : planned->bus)
    if (Status s = plan_bus_block(plan, block); !s) return s.failure();
  for (const PlannedBlock& block : planned->qspi)
    if (Status s = plan_qspi_block(plan, block); !s) return s.failure();
  for (const PlannedBlock& block : planned->flash)
    if (Status s = plan_flash_block(plan, block); !s) return s.failure();
  return plan;
}

FlashBus classify_flash_bus(std::string_view bus) {
  if (bus == "QSPI") return FlashBus::Qspi;
  // The length test comes first, which makes bus[3] a valid index and also keeps "SPI10" out.
  if (bus.size() == 4 && bus.starts_with("SPI") && bus[3] >= '1' && bus[3] <= '6') return FlashBus::Spi;
  return FlashBus::Other;
}

std::string controller_type_name(std::string_view instance) {
  std::size_t first_end = 0;
  // The first character may take several bytes, so its end is found by code point and the cut does
  // not split it.
  if (!instance.empty()) next_code_point(instance, first_end);
  std::string name = to_upper(instance.substr(0, first_end));
  return name + to_lower_ascii(instance.substr(first_end)) + "Controller";
}

std::string write_block_struct_inits(const CodegenContext& context, std::string_view indent) {
  const Simulation& simulation = context.simulation;
  std::string text;
  for (const StructuralBlock& block : collect_structural_blocks(context)) {
    const auto layout = std::find_if(simulation.layouts.begin(), simulation.layouts.end(),
                                     [&](const BlockLayout& l) { return l.block_id == block.id; });
    // Layouts and SimBlocks correspond by position. For an id without a layout this equals the
    // layout count and is discarded by the next test.
    const auto position = static_cast<std::size_t>(layout - simulation.layouts.begin());
    if (layout == simulation.layouts.end() || position >= simulation.blocks.size()) continue;
    // A block whose struct fails fails the audit-friendly emitter of the same export.
    const Result<std::optional<BlockStructDef>> def =
        emit_block_struct(context, block, *simulation.blocks[position], *layout);
    // The second test drops a block that was handled without error but has no struct.
    if (!def || !*def) continue;
    // A unit struct is its own value; the UnitDelay's struct has a field to set.
    const std::string value = block.block_type == "UnitDelay" ? (*def)->type_name + "::new()" : (*def)->type_name;
    text += std::string(indent) + (*def)->ident + ": " + value + ",\n";
  }
  return text;
}

}  // namespace qv
