/*
 * Moves register words and flash bytes between emulated hardware and the blocks' memory areas.
 * Block layouts give the slots, and build_flash_devices turns each block's flash request into a
 * FlashOp that refers to its device by index, so ops and devices have to be kept together.
 * run_flash_transfers then resolves the operands of triggered ops against the committed areas and
 * hands them to erase, program or read. Bad addresses and slots end in a silent no-op, so the
 * bounds checks in the helpers are what keeps the vector accesses in range.
 */
#include "simulation/flash.h"

#include <algorithm>

#include "simulation/flash_chips.h"

namespace qv {
namespace {

using RefKind = InputRef::Kind;

// The global integer-memory slot of a binding, when it lies inside the area.
std::optional<std::size_t> bound_slot(const BlockLayout& layout, const RegisterBinding& b, std::size_t area_size) {
  // With base 10 and b.slot 3 the slot is 13, which needs an area of at least 14 entries. The
  // comparison with the base catches a sum that wrapped around.
  const std::size_t slot = layout.integer_memory_base + b.slot;
  if (slot < layout.integer_memory_base || slot >= area_size) return std::nullopt;
  return slot;
}

// Work and commit operands alike are looked up in the committed logic area. A slot past its end, a
// constant that is not a bool, or another operand kind counts as not triggered.
bool triggered(const InputRef& trigger, const MemoryAreas& areas) {
  switch (trigger.kind) {
    case RefKind::WorkLogic:
    case RefKind::CommitLogic:
      return trigger.slot < areas.commit_logic.size() && areas.commit_logic[trigger.slot] != 0;
    case RefKind::Constant: return trigger.value.is_bool() && trigger.value.as_bool();
    default: return false;
  }
}

// An address or data word.
std::uint32_t word(const InputRef& operand, const MemoryAreas& areas) {
  // Negative integers keep their bit pattern: −1 becomes 4294967295, which as an address fails the
  // bounds check. Slots outside the area and unsupported kinds yield 0, which is a valid address.
  switch (operand.kind) {
    case RefKind::WorkInteger:
    case RefKind::CommitInteger:
      return operand.slot < areas.commit_integer.size() ? static_cast<std::uint32_t>(areas.commit_integer[operand.slot])
                                                        : 0;
    case RefKind::Constant:
      if (operand.value.is_integer()) return static_cast<std::uint32_t>(operand.value.as_integer());
      if (operand.value.is_float()) return static_cast<std::uint32_t>(arith::float_to_integer(operand.value.as_float()));
      return 0;
    default: return 0;
  }
}

// A width of 0 becomes 1 and 9 becomes 4, so the four-byte buffer in program cannot overflow.
std::size_t transfer_width(std::uint8_t width) { return std::clamp<std::size_t>(width, 1, 4); }

// Bounds in 64 bits: an address near 2³² must not wrap around to the device start.
bool fits(std::uint64_t start, std::uint64_t length, std::size_t device_size) {
  // For example, 0xFFFFFFFF + 4 gives 4294967299 here, where 32-bit arithmetic would give 3 and
  // pass.
  return start + length <= device_size;
}

std::uint64_t erase_length(const FlashOp& op) {
  switch (op.erase_size) {
    case EraseSize::Sector4K: return 4096;
    case EraseSize::Block32K: return 32768;
    case EraseSize::Block64K: return 65536;
    case EraseSize::Chip: return op.chip_size;
  }
  return 0;
}

void erase(const FlashOp& op, std::vector<std::uint8_t>& memory, const MemoryAreas& areas) {
  const std::uint64_t length = erase_length(op);
  // Must come before the modulo below, which would otherwise divide by zero.
  if (length == 0) return;
  const std::uint64_t a = word(op.address, areas);
  // Rounds down to the start of the enclosing unit: address 70000 with 64K blocks gives 70000 −
  // 4464 = 65536. For a whole chip, any address inside the device gives 0.
  const std::uint64_t start = a - a % length;
  if (!fits(start, length, memory.size())) return;
  std::fill_n(memory.begin() + static_cast<std::ptrdiff_t>(start), length, std::uint8_t{0xFF});
}

void program(const FlashOp& op, std::vector<std::uint8_t>& memory, const MemoryAreas& areas) {
  const std::uint64_t a = word(op.address, areas);
  const std::uint32_t v = word(op.data, areas);
  const std::size_t n = transfer_width(op.width);
  if (!fits(a, n, memory.size())) return;
  std::uint8_t bytes[4];
  // Bytes are taken from the top of the word: 0x12345678 with width 2 yields 0x12, 0x34.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  // Checks the whole transfer before the first write, so a refused program leaves no byte changed.
  // Writing 0x0F over 0xF0 is refused, since 0x0F & ~0xF0 is 0x0F.
  for (std::size_t i = 0; i < n; ++i)
    if (bytes[i] & ~memory[a + i]) return;  // a bit would have to rise from 0 to 1
  for (std::size_t i = 0; i < n; ++i) memory[a + i] &= bytes[i];
}

void read(const FlashOp& op, const std::vector<std::uint8_t>& memory, MemoryAreas& areas) {
  const std::uint64_t a = word(op.address, areas);
  const std::size_t n = transfer_width(op.width);
  if (!fits(a, n, memory.size())) return;
  std::uint32_t v = 0;
  // The first byte ends up most significant and a narrow read fills the low end: 0x12, 0x34 with
  // width 2 gives 0x1234, with the upper half zero.
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | memory[a + i];
  if (op.result_slot < areas.memory_integer.size()) areas.memory_integer[op.result_slot] = static_cast<std::int32_t>(v);
}

}  // namespace

// ---- Registers ------------------------------------------------------------------------

void RegisterFile::load_registers(std::span<const BlockLayout> layouts,
                                  std::vector<std::int32_t>& memory_integer) const {
  if (layouts.empty() || values.empty()) return;
  for (const BlockLayout& layout : layouts)
    for (const RegisterBinding& b : layout.register_bindings) {
      const auto it = values.find(b.address);
      if (it == values.end()) continue;
      if (auto slot = bound_slot(layout, b, memory_integer.size())) memory_integer[*slot] = it->second;
    }
}

// Assigning through the map also creates addresses it did not hold yet. The slot is checked first,
// so a binding outside the area adds no entry.
void RegisterFile::store_registers(std::span<const BlockLayout> layouts,
                                   const std::vector<std::int32_t>& memory_integer) {
  for (const BlockLayout& layout : layouts) {
    if (!layout.writes_registers) continue;
    for (const RegisterBinding& b : layout.register_bindings)
      if (auto slot = bound_slot(layout, b, memory_integer.size())) values[b.address] = memory_integer[*slot];
  }
}

// ---- Flash --------------------------------------------------------------------------

FlashSetup build_flash_devices(std::span<const BlockLayout> layouts,
                               std::span<const std::unique_ptr<SimBlock>> blocks) {
  FlashSetup out;
  // Blocks and layouts are paired by position, so both spans have to be in the same order; surplus
  // entries of the longer one are ignored.
  for (std::size_t k = 0; k < blocks.size() && k < layouts.size(); ++k) {
    const std::optional<FlashRequest> request = blocks[k]->flash_request();
    if (!request) continue;
    const BlockLayout& layout = layouts[k];
    auto key = std::make_pair(request->bus, request->chip_id);
    auto found = out.device_index.find(key);
    if (found == out.device_index.end()) {
      const ChipSpec* chip = lookup_flash_chip(request->chip_id);
      // Leaves before anything is appended, so an unknown chip produces neither a device nor an
      // op.
      if (!chip) continue;
      out.devices.push_back({request->chip_id, std::vector<std::uint8_t>(chip->size_bytes, 0xFF)});
      // The device is already appended, so its index is size − 1: the first one gets 0. Later
      // requests with the same bus and chip id find this entry and share the memory.
      found = out.device_index.emplace(std::move(key), out.devices.size() - 1).first;
    }
    const auto input = [&](std::size_t i, InputRef otherwise) {
      return i < layout.inputs.size() ? layout.inputs[i] : otherwise;
    };
    FlashOp op;
    // A block without this input gets a constant false, so its transfer never runs.
    op.trigger = input(request->trigger_input, InputRef::constant(Value::bool_value(false)));
    op.address = input(request->address_input, InputRef::constant(Value::integer_value(0)));
    const InputRef zero = InputRef::constant(Value::integer_value(0));
    if (request->kind == FlashOpKind::Program)
      op.data = request->data_input ? input(*request->data_input, zero) : zero;
    op.device = found->second;
    // Set for every kind, though only read uses it: the second slot of the block's integer memory.
    op.result_slot = layout.integer_memory_base + 1;
    op.chip_size = static_cast<std::uint32_t>(out.devices[op.device].memory.size());
    op.kind = request->kind;
    op.erase_size = request->erase_size;
    op.width = request->width;
    out.ops.push_back(op);
  }
  return out;
}

void run_flash_transfers(std::span<const FlashOp> ops, std::vector<FlashDevice>& devices, MemoryAreas& areas) {
  // Going through the ops once per kind lets a read see what was erased and programmed in the same
  // step, wherever its block stands in execution order.
  for (FlashOpKind pass : {FlashOpKind::Erase, FlashOpKind::Program, FlashOpKind::Read})
    for (const FlashOp& op : ops) {
      if (op.kind != pass || op.device >= devices.size() || !triggered(op.trigger, areas)) continue;
      std::vector<std::uint8_t>& memory = devices[op.device].memory;
      switch (pass) {
        case FlashOpKind::Erase: erase(op, memory, areas); break;
        case FlashOpKind::Program: program(op, memory, areas); break;
        case FlashOpKind::Read: read(op, memory, areas); break;
      }
    }
}

}  // namespace qv
