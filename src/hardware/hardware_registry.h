// Hardware definitions of the supported microcontrollers: the peripheral catalogue,
// the family and package records, and the merged per-part definitions that chip
// pickers, validation, chip repairs and the firmware generator read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/embedded_store.h"
#include "base/result.h"
#include "hardware/hardware_records.h"

namespace qv {

struct HardwareRegistry {
  std::unordered_map<std::string, HardwareDefinition> definitions;  // by part name
  std::unordered_map<std::string, PeripheralType> timers;           // catalogue, by type name
  std::unordered_map<std::string, PeripheralType> interfaces;       // catalogue, by type name
  std::unordered_map<std::string, FamilyDefinition> families;       // by family name
  std::unordered_map<std::string, PackageDefinition> packages;      // by part name
  // Derived by the merge: per family text of the packages, its part names in byte
  // order; and the base parts, those no other part name of their family begins with
  // ("STM32F411CE" beside "STM32F411CEUx").
  std::unordered_map<std::string, std::vector<std::string>> family_packages;
  std::unordered_set<std::string> base_parts;

  // The registry of the definition files in `store` (load_embedded_hardware_definitions),
  // its failure discarded.
  static HardwareRegistry from_embedded(const EmbeddedStore& store = embedded_store_hardware());
};

// ---- Loading ----
// Reads the catalogue, the families (validated), the packages and the whole definitions
// at the top level of `store`, then merges. A file that fails to read is passed over;
// a family that fails validation ends the load with its message, before the merge.
Status load_embedded_hardware_definitions(HardwareRegistry& registry, const EmbeddedStore& store);

// Overlays the definition files of `folder` (relative to the working folder) when it
// exists and is a directory; no folder is no failure. The first failure ends the
// overlay and leaves the previous merge; the caller prints it after
// "Warning: Failed to load hardware definitions: ".
Status load_hardware_definitions(HardwareRegistry& registry,
                                 const std::filesystem::path& folder = "resources/hardware_definitions");

// Recomputes `family_packages`, `base_parts` and the merged definition of every package
// whose family is registered; never removes a definition.
void build_hardware_definitions(HardwareRegistry& registry);

// The part of `package` merged with its family and the catalogue.
HardwareDefinition merge_hardware_definition(const PackageDefinition& package, const FamilyDefinition& family,
                                             const HardwareRegistry& catalogue);

// The registry of the firmware generator: the compiled-in definitions overlaid from the
// working folder, made on first use and read-only afterwards.
const HardwareRegistry& global_hardware_registry();

// Recomputes `family_packages` and `base_parts` from `packages` (the merge's first step).
void build_family_packages(HardwareRegistry& registry);

// ---- Look-up ----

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
