// Emulated hardware of a simulation: memory-mapped registers and external NOR
// flash chips.
//
// Registers are whole 32-bit words by address. Register blocks mirror them in their
// integer memories: the simulation loads every bound slot from the register file
// before an evaluation and stores the slots of register-writing blocks back after
// the update-output phase.
//
// A flash device holds the bytes of one chip (one per distinct bus and chip id). A
// flash transfer of one flash block runs in every step whose trigger is true:
// erases first, then programs, then reads, each pass in execution order. Programs
// follow the NOR rule (bits only fall from 1 to 0; a transfer that would raise one
// does nothing) and bytes are big-endian. Transfers that do not fit the device, or
// read slots outside their area, do nothing; none reports an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lang/memory.h"
#include "simulation/engine/block_layout.h"
#include "simulation/sim_block.h"

namespace qv {

// ---- Registers ------------------------------------------------------------------------

struct RegisterFile {
  std::map<std::uint32_t, std::int32_t> values;  // address → word

  // Registers → the bound integer-memory slots (a missing address or a slot outside
  // the area leaves the slot as it is).
  void load_registers(std::span<const BlockLayout> layouts, std::vector<std::int32_t>& memory_integer) const;
  // Bound slots of register-writing blocks → registers; of several writers of one
  // address the last in execution order wins.
  void store_registers(std::span<const BlockLayout> layouts, const std::vector<std::int32_t>& memory_integer);

  friend bool operator==(const RegisterFile&, const RegisterFile&) = default;
};

// ---- Flash --------------------------------------------------------------------------

struct FlashDevice {
  std::string chip_id;
  std::vector<std::uint8_t> memory;  // erased (0xFF) when built
  friend bool operator==(const FlashDevice&, const FlashDevice&) = default;
};

// (bus, chip id) → index into the devices.
using FlashDeviceIndex = std::map<std::pair<std::string, std::string>, std::size_t>;

// One flash block's transfer. Operands are what the block's inputs read; the pass
// reads the committed areas for slots.
struct FlashOp {
  InputRef trigger;
  InputRef address;  // byte address in the chip
  InputRef data;     // programs: the word to write; Absent otherwise
  std::size_t device = 0;
  std::size_t result_slot = 0;  // memory_integer slot a read stores into
  std::uint32_t chip_size = 0;  // bytes of the device, for a whole-chip erase
  FlashOpKind kind = FlashOpKind::Read;
  EraseSize erase_size = EraseSize::Sector4K;
  std::uint8_t width = 0;  // bytes per program or read, taken as 1 … 4
  friend bool operator==(const FlashOp&, const FlashOp&) = default;
};

struct FlashSetup {
  std::vector<FlashDevice> devices;
  FlashDeviceIndex device_index;
  std::vector<FlashOp> ops;  // in execution order
};

// The devices and transfers of the blocks' flash requests. A block whose chip the
// catalogue does not know gets neither.
FlashSetup build_flash_devices(std::span<const BlockLayout> layouts,
                               std::span<const std::unique_ptr<SimBlock>> blocks);

// One step's transfers: every triggered erase, then program, then read. Reads land
// in `areas.memory_integer`; triggers, addresses and data come from the commit areas.
void run_flash_transfers(std::span<const FlashOp> ops, std::vector<FlashDevice>& devices, MemoryAreas& areas);

}  // namespace qv
