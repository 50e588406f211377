// The peripheral-controller plan: every block of a simulated model that talks to a
// serial bus or an external NOR flash chip, gathered once per export.
//
// It settles which bus controllers the firmware needs (one per instance: SPI1, I2C1,
// QSPI) and which of their operations, the 16-bit owner id with which each block
// claims its bus, and per block its parameters as typed values and the global slots
// its generated code reads and writes. Owner ids run 1, 2, 3 … over the SPI and I2C
// blocks in layout order, then the QSPI command blocks, then the flash blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "model/ids.h"
#include "model/parameter.h"
#include "simulation/sim_block.h"

namespace qv {

class CodegenContext;
class Simulation;

enum class BusKind : std::uint8_t { Spi = 0, I2c = 1, Qspi = 2 };
enum class FlashBus : std::uint8_t { Qspi = 0, Spi = 1, Other = 2 };
enum class BusDirection : std::uint8_t { Read = 0, Write = 1, Transfer = 2 };

// One SPITransfer, I2CReadRegister, I2CWriteRegister, QSPIFlashRead or QSPIFlashWrite
// block. Slots are global: `mem_slots` and `addr_slot` in memory_integer, the output
// slots in work_logic.
struct BusBlockPlan {
  std::string instance;  // "QSPI" for the QSPI blocks
  BusKind bus_kind = BusKind::Spi;
  BusDirection direction = BusDirection::Transfer;
  std::uint8_t qspi_direction = 2;  // 0 QSPIFlashRead, 1 QSPIFlashWrite, 2 no QSPI command
  std::uint16_t owner = 0;
  bool async_mode = false;
  bool defer_transfer = false;
  bool width16 = false;  // 16-bit words
  std::uint32_t timeout_ms = 10;
  std::uint32_t max_poll_steps = 1000;
  std::uint8_t device_addr = 0;
  std::uint8_t reg_addr = 0;
  // QSPI command geometry; 0 for the SPI and I2C blocks.
  std::uint8_t instruction = 0;
  std::uint8_t address_size = 0;
  std::uint8_t dummy_cycles = 0;
  std::uint8_t data_bytes = 0;
  std::uint8_t instruction_lines = 0;
  std::uint8_t address_lines = 0;
  std::uint8_t data_lines = 0;
  std::array<std::size_t, 3> mem_slots{};
  std::size_t addr_slot = 0;  // QSPI only
  std::size_t done_slot = 0, waiting_slot = 0, error_slot = 0;
  friend bool operator==(const BusBlockPlan&, const BusBlockPlan&) = default;
};

// One FlashRead, FlashProgram or FlashErase block.
struct FlashBlockPlan {
  std::string bus;
  std::string cs_pin;
  std::string chip_id;
  FlashOpKind op = FlashOpKind::Read;
  std::uint16_t owner = 0;
  bool async_mode = false;
  std::uint32_t timeout_ms = 100;
  std::uint32_t max_poll_steps = 5000;
  std::uint8_t length = 4;  // bytes, 1 … 4
  EraseSize scope = EraseSize::Sector4K;
  std::array<std::size_t, 5> mem_slots{};
  std::size_t done_slot = 0, waiting_slot = 0, error_slot = 0;
  std::size_t busy_slot = 0;  // done_slot when the block has no "busy" output
  friend bool operator==(const FlashBlockPlan&, const FlashBlockPlan&) = default;
};

// Word-width codes of a controller.
inline constexpr std::uint8_t k_width_8 = 0;
inline constexpr std::uint8_t k_width_16 = 1;

// One bus controller of the generated firmware.
struct ControllerSpec {
  std::set<std::uint8_t> widths;  // k_width_8, k_width_16
  BusKind bus_kind = BusKind::Spi;  // from the block that first names the instance
  bool needs_blocking = false;
  bool needs_async = false;
  bool i2c_read = false;
  bool i2c_write = false;
  bool track_poll_max = false;      // the controller carries `poll_max`
  bool track_stall_max_us = false;  // the controller carries `stall_max_us`
  friend bool operator==(const ControllerSpec&, const ControllerSpec&) = default;
};

struct PeripheralControllerPlan {
  std::unordered_map<ObjectId, BusBlockPlan> bus_blocks;
  std::unordered_map<ObjectId, FlashBlockPlan> flash_blocks;
  std::map<std::string, ControllerSpec, std::less<>> controllers;  // byte order: "I2C1" < "QSPI" < "SPI1"
  friend bool operator==(const PeripheralControllerPlan&, const PeripheralControllerPlan&) = default;
};

// ---- Building ---------------------------------------------------------------------------

// Reads the simulation's flat blocks, SimBlocks and layouts (positions below the smaller
// count of the last two). Parameters of a wrong type take their defaults and unknown
// bus names give no controller. Stops, with its message, when an owner id would pass
// 65 535 or a bus or flash block lacks its "done", "waiting" or "error" output.
Result<PeripheralControllerPlan> build_peripheral_controller_plan(const Simulation& simulation);

// A byte parameter: an Int 0 … 255, or a String (trimmed) of decimal digits or of
// hexadecimal digits after "0x"/"0X", either with one leading "+", up to 255; none
// for anything else.
std::optional<std::uint8_t> read_u8_param(const ParameterMap& parameters, std::string_view name);

// ---- Bus names ------------------------------------------------------------------------------

// "QSPI" → Qspi; "SPI1" … "SPI6" → Spi; anything else (other case too) → Other.
FlashBus classify_flash_bus(std::string_view bus);
// The instance's first character upper-cased and its other ASCII capitals lowered,
// then "Controller": "I2C1" → "I2c1Controller", "" → "Controller".
std::string controller_type_name(std::string_view instance);

// ---- Block structs in the SystemState literal --------------------------------------------

// One line "{indent}{ident}: {type_name}," per block struct of the context, in the
// order of its structural blocks ("{type_name}::new()" for a UnitDelay, whose struct
// has a field); empty when no block has a struct. The firmware's literal indents 12.
std::string write_block_struct_inits(const CodegenContext& context, std::string_view indent = "            ");

}  // namespace qv
