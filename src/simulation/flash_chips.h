// The flash chip catalogue: the external serial NOR flash chips that the flash
// blocks address, by chip id, with capacity, address width and 25-series command
// bytes. Compiled in as "resources/flash_chips.json"; parsed once per process on
// first use and read-only afterwards (safe to read from any thread).
//
// Document: {"chips": {chip id: ChipSpec, …}}; other keys are ignored at every
// level, a missing field or a key given twice fails. A ChipSpec may also be written
// as an array of its eleven values in field order, an EraseCmds as an array of four.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json_fwd.h"
#include "base/result.h"
#include "base/text.h"

namespace qv {

// Erase command bytes by granularity (JSON keys "Sector4K", "Block32K", "Block64K",
// "Chip").
struct EraseCmds {
  std::uint8_t sector_4k = 0;
  std::uint8_t block_32k = 0;
  std::uint8_t block_64k = 0;
  std::uint8_t chip = 0;
  friend bool operator==(const EraseCmds&, const EraseCmds&) = default;
};

struct ChipSpec {
  std::uint32_t size_bytes = 0;
  std::uint8_t addr_width_bits = 0;  // 24 or 32
  std::uint32_t page_size_bytes = 0;
  std::uint8_t read_cmd_qspi = 0;
  std::uint8_t read_cmd_spi = 0;
  std::uint8_t program_cmd = 0;
  EraseCmds erase_cmds;
  std::uint8_t write_enable_cmd = 0;
  std::uint8_t read_status_cmd = 0;
  std::uint8_t wip_bit_mask = 0;  // write-in-progress bit of the status register
  std::uint8_t qspi_dummy_cycles = 0;
  friend bool operator==(const ChipSpec&, const ChipSpec&) = default;
};

// Chip id (exact, case-sensitive) → chip.
using FlashChipCatalog = std::unordered_map<std::string, ChipSpec, TextHash, std::equal_to<>>;

// The compiled-in catalogue, loaded on the first call; always the same object.
const FlashChipCatalog& flash_chip_catalog();
// The chip of exactly that id, or none. No fallback: the caller decides.
const ChipSpec* lookup_flash_chip(std::string_view chip_id);

// Parses the compiled-in document; stops the program with "resources/flash_chips.json
// must be valid JSON matching the chip-catalog schema: {error}" when it does not read.
FlashChipCatalog load_flash_chip_catalog();
// Parses a catalogue document; the failure names the first fault.
Result<FlashChipCatalog> parse_flash_chip_catalog(std::string_view text);

// One command byte: a text holding a hexadecimal byte ("0x6B", " 6b ", "+6B"), or a
// JSON integer 0 … 255. Failures: "invalid hex byte: {text}", "number out of u8
// range: {number}", "expected hex string or number, got {value}".
Result<std::uint8_t> deserialize_command_byte(const json::Value& value);

}  // namespace qv
