/*
 * Fills a registry of hardware definitions from the embedded store and from a folder on disk, and
 * answers lookups by part and family. Both loaders first collect the catalogue, families and
 * packages, then call build_hardware_definitions, which indexes the packages by family and merges
 * each package with its family into a per-part definition. The lookups read only these results, so
 * a registry whose packages or families change has to be built again before it is queried. The
 * global registry loads the embedded data first and lays the folder over it.
 */
#include "hardware/hardware_registry.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/platform.h"

namespace qv {

namespace {


// Stores `record` under its name when `text` reads as one; a file that fails to read
// is passed over.
template <class R, class Read>
void register_if_read(std::unordered_map<std::string, R>& map, std::string_view text, Read read) {
  if (Result<R> record = read(text)) {
    // The key is copied out first because the record is moved from in the same call and must keep
    // its own name.
    std::string name = record->name;
    map.insert_or_assign(std::move(name), std::move(*record));
  }
}

// The extension of a file name is what follows its last "." unless that is the first
// character: ".json" has none.
bool has_json_extension(const std::filesystem::path& entry) {
  const std::string name = entry.filename().string();
  const std::size_t dot = name.rfind('.');
  // The comparison covers everything after the dot and letter case counts: "part.json" has its dot
  // at 4 and compares from 5, while "part.JSON" is passed over.
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "json") == 0;
}


// Reads every "json" entry of `folder` (not below it) with `read_entry`; the first
// failure ends the walk. No folder is no failure.
template <class ReadEntry>
Status for_each_json_entry(const std::filesystem::path& folder, ReadEntry read_entry) {
  std::error_code ec;
  // The error_code overload gives false for a missing folder instead of throwing, which makes an
  // absent folder an ordinary case.
  if (!std::filesystem::is_directory(folder, ec)) return ok_status();
  std::filesystem::directory_iterator entries(folder, ec);
  // The order of entries is up to the file system, so if two files hold records of the same name,
  // the one visited later wins.
  for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
    if (!has_json_extension(entries->path())) continue;
    // Failures name the file.
    const auto failed = [&](const std::string& error) { return fail(platform::path_text(entries->path()) + ": " + error); };
    Result<std::string> text = platform::read_file(entries->path());
    if (!text) return failed(text.error());
    if (Status read = read_entry(*text); !read) return failed(read.error());
  }
  // A failed step also ends the loop, so `ec` is what tells a broken walk from a finished one.
  if (ec) return fail("cannot read " + folder.string() + ": " + ec.message());
  return ok_status();
}

}  // namespace

HardwareRegistry HardwareRegistry::from_embedded(const EmbeddedStore& store) {
  // The status is dropped, so the caller gets whatever was loaded up to a failure.
  HardwareRegistry registry;
  (void)load_embedded_hardware_definitions(registry, store);
  return registry;
}

Status load_embedded_hardware_definitions(HardwareRegistry& registry, const EmbeddedStore& store) {
  // A catalogue that is absent or does not read leaves both maps as they were; parts are still
  // merged, but types not found there get no channel count.
  if (const std::optional<Bytes> catalog = store.find("catalog/peripherals.json")) {
    if (Result<Catalog> read = read_catalog(as_text(*catalog))) {
      registry.timers = std::move(read->timers);
      registry.interfaces = std::move(read->interfaces);
    }
  }
  for (std::size_t i = 0; i < store.size(); ++i) {
    const std::string_view path = store.path_at(i);
    if (!path.starts_with("families/") || !std::string_view(path).ends_with(".json")) continue;
    Result<FamilyDefinition> family = read_family_definition(as_text(store.bytes_at(i)));
    // A family file that does not read is skipped, but one that reads with a missing or unknown
    // strategy ends the load here, before any package is read or definition built.
    if (!family) continue;
    if (Status valid = validate_family_definition(*family); !valid) return valid;
    std::string name = family->name;
    registry.families.insert_or_assign(std::move(name), std::move(*family));
  }
  for (std::size_t i = 0; i < store.size(); ++i) {
    const std::string_view path = store.path_at(i);
    if (path.starts_with("packages/") && std::string_view(path).ends_with(".json"))
      register_if_read(registry.packages, as_text(store.bytes_at(i)), read_package_definition);
  }
  for (std::size_t i = 0; i < store.size(); ++i) {
    const std::string_view path = store.path_at(i);
    // Files at the top level of the store, with no slash in their path, are whole-part definitions
    // and need no family or package.
    if (path.find('/') == std::string_view::npos && std::string_view(path).ends_with(".json"))
      register_if_read(registry.definitions, as_text(store.bytes_at(i)), read_hardware_definition);
  }
  // This comes last because merging looks up families, packages and the catalogue together. It
  // also lets a merged part replace a whole-part definition of the same name.
  build_hardware_definitions(registry);
  return ok_status();
}

Status load_hardware_definitions(HardwareRegistry& registry, const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return ok_status();

  const std::filesystem::path catalog_path = folder / "catalog" / "peripherals.json";
  if (std::filesystem::exists(catalog_path, ec)) {
    Result<std::string> text = platform::read_file(catalog_path);
    if (!text) return fail(platform::path_text(catalog_path) + ": " + text.error());
    Result<Catalog> catalog = read_catalog(*text);
    if (!catalog) return fail(platform::path_text(catalog_path) + ": " + catalog.error());
    // The catalogue is replaced as a whole, not merged by key: a type that only the earlier
    // catalogue had is gone. Families and packages below are replaced name by name instead.
    registry.timers = std::move(catalog->timers);
    registry.interfaces = std::move(catalog->interfaces);
  }
  Status families = for_each_json_entry(folder / "families", [&](std::string_view text) -> Status {
    Result<FamilyDefinition> family = read_family_definition(text);
    if (!family) return fail(family.error());
    if (Status valid = validate_family_definition(*family); !valid) return valid;
    std::string name = family->name;
    registry.families.insert_or_assign(std::move(name), std::move(*family));
    return ok_status();
  });
  // Stopping here or after the packages skips the rebuild, so `definitions` stays as it was before
  // the call, although catalogue, family and package records read so far are already in the
  // registry.
  if (!families) return families;
  Status packages = for_each_json_entry(folder / "packages", [&](std::string_view text) -> Status {
    Result<PackageDefinition> package = read_package_definition(text);
    if (!package) return fail(package.error());
    std::string name = package->name;
    registry.packages.insert_or_assign(std::move(name), std::move(*package));
    return ok_status();
  });
  if (!packages) return packages;
  // Every package is merged again, not just those from the folder, so a family file on disk also
  // changes the embedded parts of that family.
  build_hardware_definitions(registry);
  return ok_status();
}

HardwareDefinition merge_hardware_definition(const PackageDefinition& package, const FamilyDefinition& family,
                                             const HardwareRegistry& catalogue) {
  HardwareDefinition merged;
  merged.name = package.name;
  merged.metadata = family.metadata;
  merged.memory = package.memory;
  merged.pins.reserve(package.available_pins.size());
  // A pin that the family does not describe is left out, so the merged part can have fewer pins
  // than the package lists.
  for (const std::string& pin : package.available_pins)
    if (auto it = family.pins.find(pin); it != family.pins.end()) merged.pins.insert_or_assign(pin, it->second);
  merged.peripherals.reserve(family.peripherals.size());
  for (const auto& [name, instance] : family.peripherals) {
    // The type name is kept even if the catalogue has no entry for it, as with "ADC_V1"; only the
    // channel count stays empty then.
    PeripheralMetadata meta{std::nullopt, instance.type, instance.categories};
    // Timers are searched first, so a type name present in both maps takes its count from the
    // timers.
    if (auto timer = catalogue.timers.find(instance.type); timer != catalogue.timers.end()) {
      meta.channel_count = timer->second.channels;
    } else if (auto interface = catalogue.interfaces.find(instance.type); interface != catalogue.interfaces.end()) {
      meta.channel_count = interface->second.channels;
      // The test is on the entry's own `type`, not on its key: an instance of type "QUADSPI_V1"
      // sets the flag because that entry says "QUADSPI".
      if (interface->second.type == "QUADSPI") merged.has_quadspi = true;
    }
    merged.peripherals.emplace(name, std::move(meta));
  }
  return merged;
}

void build_hardware_definitions(HardwareRegistry& registry) {
  build_family_packages(registry);
  for (const auto& [name, package] : registry.packages) {
    const auto family = registry.families.find(package.family);
    // A package of an unknown family gets no merged definition; one already stored under its name
    // stays.
    if (family == registry.families.end()) continue;
    registry.definitions.insert_or_assign(name, merge_hardware_definition(package, family->second, registry));
  }
}

const HardwareRegistry& global_hardware_registry() {
  // A function-local static is initialised once, on the first call, even if several threads arrive
  // together. The registry is const from then on, so pointers and references that the lookups
  // return into it stay valid.
  static const HardwareRegistry registry = [] {
    HardwareRegistry loaded = HardwareRegistry::from_embedded();
    (void)load_hardware_definitions(loaded);
    return loaded;
  }();
  return registry;
}

void build_family_packages(HardwareRegistry& registry) {
  registry.family_packages.clear();
  registry.base_parts.clear();
  // The packages come from an unordered map, so the lists are sorted below to give the same order
  // on each run.
  for (const auto& [name, package] : registry.packages) registry.family_packages[package.family].push_back(name);
  for (auto& [family, parts] : registry.family_packages) {
    std::sort(parts.begin(), parts.end());
    for (const std::string& part : parts) {
      // A part is a base part when no shorter name in its family is a prefix of it. With
      // "STM32F411CE" and "STM32F411CEU6", the first is a base part and the second extends it. A
      // part standing alone in its family counts as a base part too.
      const bool extends_another = std::any_of(parts.begin(), parts.end(), [&](const std::string& other) {
        return other.size() < part.size() && part.starts_with(other);
      });
      if (!extends_another) registry.base_parts.insert(part);
    }
  }
}

// Tries the exact name, then the longest key that is a prefix of `chip`: for "STM32F411CEU6", a
// key "STM32F411CE" of 11 characters beats "STM32F411" of 9. Two different keys of equal length
// cannot both be prefixes, so the map's order does not affect the result. The pointer refers into
// `registry`, and is null when nothing fits.
const HardwareDefinition* find_family_definition(const HardwareRegistry& registry, std::string_view chip) {
  if (auto it = registry.definitions.find(std::string(chip)); it != registry.definitions.end()) return &it->second;
  const HardwareDefinition* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& [key, definition] : registry.definitions) {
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
  // The name of the definition found is looked up, not `part`, which may be longer than any known
  // name. A definition without a package record behind it has no family to give.
  auto it = registry.packages.find(definition->name);
  if (it == registry.packages.end()) return std::nullopt;
  return it->second.family;
}

const std::vector<std::string>& packages_of_family(const HardwareRegistry& registry, std::string_view family) {
  // An unknown family needs something that outlives the call to refer to, hence the static empty
  // list.
  static const std::vector<std::string> none;
  const auto it = registry.family_packages.find(std::string(family));
  return it == registry.family_packages.end() ? none : it->second;
}

std::vector<std::string> family_names(const HardwareRegistry& registry) {
  std::vector<std::string> names;
  names.reserve(registry.family_packages.size());
  // The names come from the packages, so a family that no package belongs to is not listed.
  for (const auto& [family, parts] : registry.family_packages) names.push_back(family);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> orderable_packages_of_family(const HardwareRegistry& registry, std::string_view family) {
  std::vector<std::string> parts;
  // The sorted order is kept. The result is empty when every part of the family is a base part.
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
  // The first orderable part in sorted order is taken, with the first base part as the fallback:
  // from "STM32F411CE" and "STM32F411CEU6" the second is chosen, while a family with a single part
  // gives that part.
  const auto orderable = std::find_if(parts.begin(), parts.end(),
                                      [&](const std::string& part) { return !registry.base_parts.contains(part); });
  return orderable == parts.end() ? parts.front() : *orderable;
}

}  // namespace qv
