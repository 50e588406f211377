// Hardware-definition files and the records read from them: the peripheral catalogue
// (catalog/peripherals.json), one file per family (families/*.json), one per orderable
// part (packages/*.json), and a whole per-part definition in one file.
//
// Reading rules, the same for every record: keys match exactly; unknown keys are
// skipped at every level; a missing required key fails with "missing field `{}`" and
// a key given twice in a record with "duplicate field `{}`", while a key repeated
// inside a map (`timers`, `interfaces`, `peripherals`, `pins`) keeps the later value;
// optional fields take null as absent; only white space may follow the record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace qv {

// ---- Peripheral catalogue ----

struct PeripheralType {
  std::string type;  // "Timer", "SPI", "I2C", "USART", "QUADSPI"
  std::optional<std::uint8_t> bit_depth;
  std::optional<std::uint64_t> channels;  // the channel count of every instance of this type
  std::optional<std::vector<std::string>> capabilities;
};

struct Catalog {
  std::unordered_map<std::string, PeripheralType> timers;      // by type name, e.g. "TIM_GP_16"
  std::unordered_map<std::string, PeripheralType> interfaces;  // by type name, e.g. "QUADSPI_V1"
};

// ---- Families ----

// Build and code-generation facts of a family.
struct FamilyMetadata {
  std::string core;
  std::uint32_t max_clock_hz = 0;
  std::optional<std::string> packet_crate;
  std::optional<std::string> hal_crate;
  std::optional<std::vector<std::string>> hal_features;
  std::optional<std::string> target;
  std::optional<std::string> flash_origin;
  std::optional<std::string> ram_origin;
  std::optional<std::string> codegen_strategy;  // one of k_codegen_strategies
};

struct PeripheralInstance {
  std::string type;                     // catalogue type name; "ADC_V1" has no entry
  std::vector<std::string> categories;  // e.g. "FLASH_BUS"
};

enum class PinMode : std::uint8_t { Analog, Alternate, Input, Output };

// One function a pin can take: "GPIO", or an instance's signal such as "TIM2_CH1".
struct PinFunction {
  std::string name;
  std::optional<std::string> peripheral;  // "TIM2"; none for "GPIO"
  std::optional<std::string> channel;     // "1" for TIM2_CH1 and TIM1_CH1N, "0" for ADC1_IN0
  PinMode mode = PinMode::Input;
  std::optional<std::uint8_t> af;  // alternate-function number
};

struct FamilyDefinition {
  std::string name;  // e.g. "STM32F411"
  FamilyMetadata metadata;
  std::unordered_map<std::string, PeripheralInstance> peripherals;  // by instance name
  std::unordered_map<std::string, std::vector<PinFunction>> pins;   // by pin name, e.g. "PA0"
};

// The code strategies the firmware generator knows, in this order.
inline constexpr std::array<std::string_view, 2> k_codegen_strategies{"f4", "g4"};

// ---- Packages ----

struct MemoryRegion {
  std::string origin;  // "0x08000000"
  std::string size;    // "512K"
};

struct MemoryConfig {
  MemoryRegion flash;
  MemoryRegion ram;
};

struct PackageDefinition {
  std::string name;     // part name
  std::string family;   // family name, e.g. "STM32F411"
  std::string package;  // housing, e.g. "UFQFPN48"
  MemoryConfig memory;
  std::vector<std::string> available_pins;  // pin names of the family's `pins`
};

// ---- Merged per-part definition ----

struct PeripheralMetadata {
  std::optional<std::uint64_t> channel_count;
  std::optional<std::string> type_name;
  std::vector<std::string> categories;
};

// Everything known about one orderable part, merged from its package and family.
struct HardwareDefinition {
  std::string name;  // part name, the registry key
  std::unordered_map<std::string, std::vector<PinFunction>> pins;   // pins the part brings out
  std::unordered_map<std::string, PeripheralMetadata> peripherals;  // by instance name
  std::optional<FamilyMetadata> metadata;
  std::optional<MemoryConfig> memory;
  bool has_quadspi = false;
};

// ---- Reading ----

Result<Catalog> read_catalog(std::string_view text);
Result<FamilyDefinition> read_family_definition(std::string_view text);
Result<PackageDefinition> read_package_definition(std::string_view text);
Result<HardwareDefinition> read_hardware_definition(std::string_view text);

// The family's `codegen_strategy` is present and known; else the failure naming it.
Status validate_family_definition(const FamilyDefinition& family);

}  // namespace qv
