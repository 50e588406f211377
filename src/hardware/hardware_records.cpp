/*
 * Maps the hardware records to JSON and reads definition files through those tables. A
 * `RecordTraits` specialisation pairs keys with struct members and marks which keys must be
 * present; `json::read` is given the record type and works on the parsed value. The four public
 * readers share one path through read_definition: parse the text, then read the root as the
 * record. Whether a family's code strategy is a known one is not part of the tables, so
 * validate_family_definition checks it as a separate step that the caller runs after reading.
 */
#include "hardware/hardware_records.h"

#include <algorithm>
#include <span>

#include "base/json.h"
#include "base/record.h"

namespace qv::json {

template <>
struct RecordTraits<PeripheralType> {
  static constexpr std::string_view name = "PeripheralType";
  // Only `type` must be there. A type without `channels` still reads, and
  // merge_hardware_definition then leaves its instances without a channel count.
  static constexpr std::array fields{
      required<&PeripheralType::type>("type"),
      optional<&PeripheralType::bit_depth>("bit_depth"),
      optional<&PeripheralType::channels>("channels"),
      optional<&PeripheralType::capabilities>("capabilities"),
  };
};

template <>
struct RecordTraits<Catalog> {
  static constexpr std::string_view name = "Catalog";
  // Neither map is required, so a catalogue that holds just timers, or just interfaces, still
  // reads.
  static constexpr std::array fields{
      defaulted<&Catalog::timers>("timers"),
      defaulted<&Catalog::interfaces>("interfaces"),
  };
};

template <>
struct RecordTraits<FamilyMetadata> {
  static constexpr std::string_view name = "FamilyMetadata";
  // `codegen_strategy` is optional here although a family needs one: reading accepts its absence,
  // and validate_family_definition then fails with a message that names the family and lists the
  // known strategies.
  static constexpr std::array fields{
      required<&FamilyMetadata::core>("core"),
      required<&FamilyMetadata::max_clock_hz>("max_clock_hz"),
      optional<&FamilyMetadata::packet_crate>("packet_crate"),
      optional<&FamilyMetadata::hal_crate>("hal_crate"),
      optional<&FamilyMetadata::hal_features>("hal_features"),
      optional<&FamilyMetadata::target>("target"),
      optional<&FamilyMetadata::flash_origin>("flash_origin"),
      optional<&FamilyMetadata::ram_origin>("ram_origin"),
      optional<&FamilyMetadata::codegen_strategy>("codegen_strategy"),
  };
};

template <>
struct RecordTraits<PeripheralInstance> {
  static constexpr std::string_view name = "PeripheralInstance";
  static constexpr std::array fields{
      required<&PeripheralInstance::type>("type"),
      defaulted<&PeripheralInstance::categories>("categories"),
  };
};

template <>
struct EnumTraits<PinMode> {
  // The count has to match the rows: a fifth row does not compile until the 4 is raised, while a
  // count above the number of rows would leave a blank entry at the end.
  static constexpr std::array<EnumVariant<PinMode>, 4> variants{{
      {"Analog", PinMode::Analog},
      {"Alternate", PinMode::Alternate},
      {"Input", PinMode::Input},
      {"Output", PinMode::Output},
  }};
};

template <>
struct RecordTraits<PinFunction> {
  static constexpr std::string_view name = "PinFunction";
  // `mode` is required, so the struct's default of Input does not stand in for a key that was left
  // out.
  static constexpr std::array fields{
      required<&PinFunction::name>("name"),
      optional<&PinFunction::peripheral>("peripheral"),
      optional<&PinFunction::channel>("channel"),
      required<&PinFunction::mode>("mode"),
      optional<&PinFunction::af>("af"),
  };
};

template <>
struct RecordTraits<FamilyDefinition> {
  static constexpr std::string_view name = "FamilyDefinition";
  // `peripherals` must be given here, even if it is empty, unlike in a HardwareDefinition, where
  // it may be left out.
  static constexpr std::array fields{
      required<&FamilyDefinition::name>("name"),
      required<&FamilyDefinition::metadata>("metadata"),
      required<&FamilyDefinition::peripherals>("peripherals"),
      required<&FamilyDefinition::pins>("pins"),
  };
};

template <>
struct RecordTraits<MemoryRegion> {
  static constexpr std::string_view name = "MemoryRegion";
  static constexpr std::array fields{
      required<&MemoryRegion::origin>("origin"),
      required<&MemoryRegion::size>("size"),
  };
};

template <>
struct RecordTraits<MemoryConfig> {
  static constexpr std::string_view name = "MemoryConfig";
  static constexpr std::array fields{
      required<&MemoryConfig::flash>("flash"),
      required<&MemoryConfig::ram>("ram"),
  };
};

template <>
struct RecordTraits<PackageDefinition> {
  static constexpr std::string_view name = "PackageDefinition";
  static constexpr std::array fields{
      required<&PackageDefinition::name>("name"),
      required<&PackageDefinition::family>("family"),
      required<&PackageDefinition::package>("package"),
      required<&PackageDefinition::memory>("memory"),
      required<&PackageDefinition::available_pins>("available_pins"),
  };
};

template <>
struct RecordTraits<PeripheralMetadata> {
  static constexpr std::string_view name = "PeripheralMetadata";
  static constexpr std::array fields{
      optional<&PeripheralMetadata::channel_count>("channel_count"),
      optional<&PeripheralMetadata::type_name>("type_name"),
      defaulted<&PeripheralMetadata::categories>("categories"),
  };
};

template <>
struct RecordTraits<HardwareDefinition> {
  static constexpr std::string_view name = "HardwareDefinition";
  // A name and pins are enough for a whole-part file. `has_quadspi` is taken as the file states
  // it; it is worked out from the catalogue only for parts that merge_hardware_definition builds.
  static constexpr std::array fields{
      required<&HardwareDefinition::name>("name"),
      required<&HardwareDefinition::pins>("pins"),
      defaulted<&HardwareDefinition::peripherals>("peripherals"),
      optional<&HardwareDefinition::metadata>("metadata"),
      optional<&HardwareDefinition::memory>("memory"),
      defaulted<&HardwareDefinition::has_quadspi>("has_quadspi"),
  };
};

}  // namespace qv::json

namespace qv {
namespace {

// The maps of the definition files: keys repeated in them keep the later value, while
// a key repeated in any other object is a duplicate field.
bool is_definition_map(std::span<const std::string> path) {
  // A path of one key means an object directly under the root. A pin name repeated inside `pins`
  // is therefore accepted at {"pins"}, while `type` repeated inside one timer sits at {"timers",
  // "TIM_GP_16"}, two keys deep, and is refused.
  return path.size() == 1 &&
         (path[0] == "timers" || path[0] == "interfaces" || path[0] == "peripherals" || path[0] == "pins");
}

template <class R>
Result<R> read_definition(std::string_view text) {
  // The rule on repeated keys is handed to the parser, which still knows where in the document a
  // key stands.
  Result<json::Value> root = json::parse(text, {.duplicate_key_allowed = is_definition_map});
  if (!root) return fail(root.error());
  return json::read<R>(*root);
}

std::string known_strategies() {
  std::string list = "[";
  for (std::string_view name : k_codegen_strategies) {
    // The opening bracket is already one character, so the first name gets no comma before it: f4
    // and g4 give ["f4", "g4"].
    if (list.size() > 1) list += ", ";
    list += '"' + std::string(name) + '"';
  }
  return list + "]";
}

}  // namespace

Result<Catalog> read_catalog(std::string_view text) { return read_definition<Catalog>(text); }
Result<FamilyDefinition> read_family_definition(std::string_view text) {
  return read_definition<FamilyDefinition>(text);
}
Result<PackageDefinition> read_package_definition(std::string_view text) {
  return read_definition<PackageDefinition>(text);
}
Result<HardwareDefinition> read_hardware_definition(std::string_view text) {
  return read_definition<HardwareDefinition>(text);
}

Status validate_family_definition(const FamilyDefinition& family) {
  const std::optional<std::string>& strategy = family.metadata.codegen_strategy;
  if (!strategy)
    return fail("family '" + family.name + "' is missing required metadata.codegen_strategy (known: " +
                known_strategies() + ")");
  // The comparison is exact, so "F4" is unknown. A strategy added to k_codegen_strategies is
  // accepted here and listed in both messages without further change.
  if (std::find(k_codegen_strategies.begin(), k_codegen_strategies.end(), *strategy) == k_codegen_strategies.end())
    return fail("family '" + family.name + "' declares unknown codegen_strategy '" + *strategy +
                "' (known: " + known_strategies() + ")");
  return ok_status();
}

}  // namespace qv
