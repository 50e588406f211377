// Hardware definitions of the supported microcontrollers, as far as the project
// model reads them: per part, the family's build metadata, the peripheral instances,
// the pin functions and the memory map; per package, its family; per family, its
// parts. Loading the compiled-in and on-disk definition files and the peripheral
// catalogue come with the firmware target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/embedded_store.h"
#include "base/result.h"

namespace qv {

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
  std::optional<std::string> codegen_strategy;  // "f4" or "g4"
};

struct MemoryRegion {
  std::string origin;  // "0x08000000"
  std::string size;    // "512K"
};

struct MemoryConfig {
  MemoryRegion flash;
  MemoryRegion ram;
};

struct PeripheralMetadata {
  std::optional<std::uint64_t> channel_count;
  std::optional<std::string> type_name;
  std::vector<std::string> categories;
};

// One function a pin can take: "GPIO", or an instance's signal such as "TIM2_CH1".
struct PinFunction {
  std::string name;
  std::optional<std::string> peripheral;  // "TIM2"; none for "GPIO"
  std::optional<std::string> channel;     // "1" for TIM2_CH1 and TIM1_CH1N, "0" for ADC1_IN0
};

// Everything known about one orderable part, merged from its package and family.
struct HardwareDefinition {
  std::string name;  // part name, the registry key
  std::unordered_map<std::string, std::vector<PinFunction>> pins;   // by pin name, e.g. "PA0"
  std::unordered_map<std::string, PeripheralMetadata> peripherals;  // by instance name
  std::optional<FamilyMetadata> metadata;
  std::optional<MemoryConfig> memory;
  bool has_quadspi = false;
};

struct PackageDefinition {
  std::string name;    // part name
  std::string family;  // family name, e.g. "STM32F411"
  std::string package; // housing, e.g. "UFQFPN48"
};

struct HardwareRegistry {
  std::unordered_map<std::string, HardwareDefinition> definitions;  // by part name
  std::unordered_map<std::string, PackageDefinition> packages;      // by part name
  // Derived from `packages` by build_family_packages: per family text, its part names
  // in byte order; and the base parts, those no other part name of their family begins
  // with ("STM32F411CE" beside "STM32F411CEUx").
  std::unordered_map<std::string, std::vector<std::string>> family_packages;
  std::unordered_set<std::string> base_parts;

  // HardwareRegistry::new: the registry of the compiled-in definitions; a file that
  // fails to read is passed over. The definition files are read by the firmware target's
  // loader; until it is built in, the registry of any store is empty.
  static HardwareRegistry from_embedded(const EmbeddedStore& store = embedded_store_hardware());
};

// Overlays the definition files of `folder` (relative to the working folder) when it
// exists and is a directory; no folder is no failure. A failure leaves what was
// overlaid before it; the caller prints it after "Warning: Failed to load hardware
// definitions: ". Until the definition reader is built in, only the folder is read.
Status load_hardware_definitions(HardwareRegistry& registry,
                                 const std::filesystem::path& folder = "resources/hardware_definitions");

// Recomputes `family_packages` and `base_parts` from `packages`.
void build_family_packages(HardwareRegistry& registry);

// The definition whose part name equals `chip`, else the one whose part name is the
// longest prefix of it ("STM32F411CEU6" finds "STM32F411CE"), else none.
const HardwareDefinition* find_family_definition(const HardwareRegistry& registry, std::string_view chip);

// The family name of a chip: its definition's package entry names it. None when either
// lookup finds nothing.
std::optional<std::string> family_of_part(const HardwareRegistry& registry, std::string_view part);

// ---- Families and their parts ----
// The family's parts in byte order; empty for an unknown family.
const std::vector<std::string>& packages_of_family(const HardwareRegistry& registry, std::string_view family);
// Every family name, in byte order.
std::vector<std::string> family_names(const HardwareRegistry& registry);
// The family's parts without its base parts, in byte order: the package list.
std::vector<std::string> orderable_packages_of_family(const HardwareRegistry& registry, std::string_view family);
// How a list names a part: "{part} — {package}", or the part alone when no package
// definition holds it.
std::string package_label(const HardwareRegistry& registry, const std::string& part);
// The part that choosing `family` picks: its first part that is not a base part, else
// its first part; none for a family without parts.
std::optional<std::string> part_for_family(const HardwareRegistry& registry, std::string_view family);

}  // namespace qv
