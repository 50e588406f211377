// Analyses of one sheet that serve drawing and editing: the numbering of hardware
// accesses, duplicate state ids, the net one block output drives, and the re-analysis
// the renderers run on a sheet that asks for it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hardware/hardware_registry.h"
#include "model/block_registry.h"
#include "model/output_timing.h"
#include "model/sheet.h"

namespace qv {

// ---- Hardware access tags ---------------------------------------------------------------

// One hardware access of a block, packed: bits 0–15 its number within its kind (from 1,
// in sheet order, modulo 65536), bits 16–23 the kind, bit 24 "outlined" (a write whose
// output is flushed later).
enum class AccessKind : std::uint8_t { Read = 0, Write = 1, ReadModifyWrite = 2, Poll = 3 };
using AccessTag = std::uint32_t;
inline constexpr AccessTag k_access_outlined = 1u << 24;

inline std::uint16_t access_sequence(AccessTag tag) { return static_cast<std::uint16_t>(tag & 0xFFFF); }
inline AccessKind access_kind(AccessTag tag) { return static_cast<AccessKind>((tag >> 16) & 0xFF); }
inline bool access_outlined(AccessTag tag) { return (tag & k_access_outlined) != 0; }

// Per hardware block, its tags in access order: one read (AnalogIn, DigitalIn,
// RegisterRead, RegisterPollBit), one write (DigitalOut, the PWM units, RegisterWrite),
// one read-modify-write (RegisterRMW), or a write and a poll (the flash, SPI, QSPI and
// I2C transfer blocks). Writes are outlined under the grouped and deferred timings.
std::unordered_map<ObjectId, std::vector<AccessTag>> assign_io_access_order(std::span<const Block> blocks,
                                                                            OutputTiming timing);

// ---- Findings and nets -------------------------------------------------------------------

// Replaces the sheet's "state_id" findings with one Error "Duplicate State ID: {}" per
// State block whose id (Int, or Float truncated) another State block shares.
void check_duplicate_state_ids(Sheet& sheet);

// Everything the output `port_name` of block `block_id` drives, by the last analysis.
struct DrivenNet {
  std::vector<ObjectId> wires;      // sheet order
  std::vector<ObjectId> labels;     // sheet order
  std::vector<ObjectId> consumers;  // other blocks with an input on the net, sheet order
  friend bool operator==(const DrivenNet&, const DrivenNet&) = default;
};
DrivenNet collect_wires_of_source(const Sheet& sheet, ObjectId block_id, std::string_view port_name);

// ---- Re-analysis -------------------------------------------------------------------------

// What the renderers run before drawing a sheet whose `needs_analysis` is set: topology
// with execution order, validation, the duplicate state check; then clears the flag.
void refresh_sheet_analysis(Sheet& sheet, const BlockRegistry& catalogue, const HardwareRegistry& hardware);

}  // namespace qv
