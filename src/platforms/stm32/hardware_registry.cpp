/*
 * Answers which definition, family and parts belong to a chip name through lookups in the
 * registry's containers. The family lists and base parts are derived from the packages map by
 * build_family_packages, which has to run again whenever that map changes, since the family
 * queries read only the derived data. Definitions match by longest prefix, and family_of_part goes
 * on from the match to the package entry.
 */
#include "platforms/stm32/hardware_registry.h"

#include <algorithm>
#include <system_error>

namespace qv {

HardwareRegistry HardwareRegistry::from_embedded(const EmbeddedStore& /*store*/) { return {}; }

Status load_hardware_definitions(HardwareRegistry& /*registry*/, const std::filesystem::path& folder) {
  // The error_code overloads report instead of throwing; a path whose status cannot be read counts
  // as no folder here.
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return ok_status();
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) return fail("cannot read " + folder.string() + ": " + ec.message());
  return ok_status();
}

void build_family_packages(HardwareRegistry& registry) {
  registry.family_packages.clear();
  registry.base_parts.clear();
  for (const auto& [name, package] : registry.packages) registry.family_packages[package.family].push_back(name);
  for (auto& [family, parts] : registry.family_packages) {
    std::sort(parts.begin(), parts.end());
    for (const std::string& part : parts) {
      // A part is a base part when it begins with no shorter part of its family: of "STM32F411CE"
      // and "STM32F411CEUx" only the first is one. A part unrelated to the others is a base part
      // too.
      const bool extends_another = std::any_of(parts.begin(), parts.end(), [&](const std::string& other) {
        return other.size() < part.size() && part.starts_with(other);
      });
      if (!extends_another) registry.base_parts.insert(part);
    }
  }
}

const HardwareDefinition* find_family_definition(const HardwareRegistry& registry, std::string_view chip) {
  if (auto it = registry.definitions.find(std::string(chip)); it != registry.definitions.end()) return &it->second;
  const HardwareDefinition* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& [key, definition] : registry.definitions) {
    // Two different keys of equal length cannot both be prefixes of one chip, so the map's
    // iteration order cannot change the result.
    if (key.size() <= chip.size() && chip.substr(0, key.size()) == key && (!best || key.size() > best_length)) {
      best = &definition;
      best_length = key.size();
    }
  }
  return best;
}

std::optional<std::string> family_of_part(const HardwareRegistry& registry, std::string_view part) {
  const HardwareDefinition* definition = find_family_definition(registry, part);
  if (!definition) return std::nullopt;
  // The lookup uses the matched definition's name, not the given text: "STM32F411CEU6" is looked
  // up as "STM32F411CE".
  auto it = registry.packages.find(definition->name);
  if (it == registry.packages.end()) return std::nullopt;
  return it->second.family;
}

const std::vector<std::string>& packages_of_family(const HardwareRegistry& registry, std::string_view family) {
  // Gives the returned reference a target for an unknown family; a found list belongs to the
  // registry and is gone once build_family_packages clears it.
  static const std::vector<std::string> none;
  const auto it = registry.family_packages.find(std::string(family));
  return it == registry.family_packages.end() ? none : it->second;
}

std::vector<std::string> family_names(const HardwareRegistry& registry) {
  std::vector<std::string> names;
  names.reserve(registry.family_packages.size());
  for (const auto& [family, parts] : registry.family_packages) names.push_back(family);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> orderable_packages_of_family(const HardwareRegistry& registry, std::string_view family) {
  std::vector<std::string> parts;
  for (const std::string& part : packages_of_family(registry, family))
    if (!registry.base_parts.contains(part)) parts.push_back(part);
  return parts;
}

std::string package_label(const HardwareRegistry& registry, const std::string& part) {
  const auto it = registry.packages.find(part);
  return it == registry.packages.end() ? part : part + " \u2014 " + it->second.package;
}

std::optional<std::string> part_for_family(const HardwareRegistry& registry, std::string_view family) {
  const std::vector<std::string>& parts = packages_of_family(registry, family);
  if (parts.empty()) return std::nullopt;
  const auto orderable = std::find_if(parts.begin(), parts.end(),
                                      [&](const std::string& part) { return !registry.base_parts.contains(part); });
  // A family whose parts are all base parts, such as one with a single part, still yields a
  // choice.
  return orderable == parts.end() ? parts.front() : *orderable;
}

}  // namespace qv
