// The compiled-in hardware definitions: the store's look-up and the registry they make.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "assets.h"
#include "hardware/embedded_hardware_data.h"
#include "hardware/hardware_registry.h"
#include "support/fixture_store.h"
#include "test_paths.h"

namespace qv {
namespace {

using Names = std::vector<std::string>;

// Built once, on first use, and shared as a constant; a test that loads something on top makes its
// own registry instead.
const HardwareRegistry& compiled_in() {
  static const HardwareRegistry registry = HardwareRegistry::from_embedded();
  return registry;
}

// The accepted spellings are the exact path and the same path with backslashes. Other case, a
// leading slash, an empty path and a bare folder name must all find nothing.
TEST(EmbeddedHardwareStore, LookupIsExactAfterTurningBackslashes) {
  const std::optional<Bytes> catalog = get_embedded_hardware_file("catalog/peripherals.json");
  ASSERT_TRUE(catalog);
  const std::optional<Bytes> backslash = get_embedded_hardware_file("catalog\\peripherals.json");
  ASSERT_TRUE(backslash);
  // Compares addresses, not contents: both spellings must lead to the same stored bytes, not to a
  // copy.
  EXPECT_EQ(backslash->data(), catalog->data()) << "read in place";
  for (const char* missing : {"Catalog/peripherals.json", "/catalog/peripherals.json", "", "catalog"})
    EXPECT_FALSE(get_embedded_hardware_file(missing)) << missing;

  const std::optional<Bytes> short_name = get_embedded_hardware_file("packages/STM32F411CE.json");
  const std::optional<Bytes> full_name = get_embedded_hardware_file("packages/STM32F411CEUx.json");
  ASSERT_TRUE(short_name && full_name);
  // Different addresses show that the short name has an entry of its own and is not an alias of
  // the full one.
  EXPECT_NE(short_name->data(), full_name->data());
  const std::vector<std::string_view> paths = embedded_hardware_paths();
  EXPECT_LT(std::find(paths.begin(), paths.end(), "packages/STM32F411CE.json"),
            std::find(paths.begin(), paths.end(), "packages/STM32F411CEUx.json"));
}

// Follows the files into the merged registry: 24 packages must give 24 definitions, each with its
// package's pins and not the whole family's.
TEST(EmbeddedHardwareRegistry, NewRegistryHoldsTheWholeSet) {
  const HardwareRegistry& hw = compiled_in();
  EXPECT_EQ(hw.timers.size() + hw.interfaces.size(), 9u);
  EXPECT_EQ(hw.families.size(), 7u);
  EXPECT_EQ(hw.packages.size(), 24u);
  EXPECT_EQ(hw.definitions.size(), 24u);

  Names families;
  for (const auto& f : test::family_rows()) families.push_back(f.name);
  // An ordered comparison, so the names must come back ascending as the table has them.
  EXPECT_EQ(family_names(hw), families);

  // Every available pin is a pin of the family, so each part has exactly those.
  for (const auto& row : test::package_rows()) {
    ASSERT_TRUE(hw.definitions.contains(row.name)) << row.name;
    const HardwareDefinition& d = hw.definitions.at(row.name);
    // Sets on both sides, because only membership matters here; the order of a package's list is
    // checked on the files.
    std::set<std::string> pins;
    for (const auto& [pin, functions] : d.pins) pins.insert(pin);
    const Names available = test::expand_names(row.pins);
    EXPECT_EQ(pins, std::set<std::string>(available.begin(), available.end())) << row.name;
    const std::string family = row.family;
    // The three families whose instance tables hold QUADSPI; F413 has it through the copy of F412.
    const bool quadspi = family == "STM32F412" || family == "STM32F413" || family == "STM32F446";
    EXPECT_EQ(d.has_quadspi, quadspi) << row.name;
  }
  // 16 pins of port A, PB0, the six from PB3 to PB8, PF0, PF1 and PG10 make 26, well below the
  // family's 42.
  EXPECT_EQ(hw.definitions.at("STM32G431KB").pins.size(), 26u);
  // Shares flash, RAM and pins with the short-named part but has another housing, so a look-up
  // that fell back to STM32F401CC would show as UFQFPN48.
  const HardwareDefinition& f401ccfx = hw.definitions.at("STM32F401CCFx");
  EXPECT_EQ(hw.packages.at("STM32F401CCFx").package, "WLCSP49");
  EXPECT_EQ(f401ccfx.memory->flash.size, "256K");
  EXPECT_EQ(f401ccfx.memory->ram.size, "64K");
  // The number comes by way of the catalogue: the F411 lists TIM9 as TIM_GP_16_2CH, and that type
  // has two channels.
  EXPECT_EQ(hw.definitions.at("STM32F411CE").peripherals.at("TIM9").channel_count, 2u);
}

// Covers the ways from a chip or family name to a part, and the lists made for a family.
TEST(EmbeddedHardwareRegistry, PartLookupsAndFamilyLists) {
  const HardwareRegistry& hw = compiled_in();
  // A full order code finds the short-named part, even though STM32F411CEUx also begins like
  // STM32F411CEU6. A family name alone is not enough, and lower case finds nothing.
  const struct {
    const char* chip;
    std::optional<std::string> found;
  } cases[] = {
      {"STM32F411CEU6", "STM32F411CE"}, {"STM32F446RET6", "STM32F446RE"}, {"STM32G431CBT6", "STM32G431CB"},
      {"STM32F411", std::nullopt},      {"stm32f446ret6", std::nullopt},
  };
  for (const auto& c : cases) {
    const HardwareDefinition* d = find_family_definition(hw, c.chip);
    // Turns a null result into an empty optional, so that found and not-found cases share one
    // comparison.
    EXPECT_EQ(d ? std::optional(d->name) : std::nullopt, c.found) << c.chip;
  }

  // The base parts are the short names; the chip pickers offer the rest.
  EXPECT_EQ(std::set<std::string>(hw.base_parts.begin(), hw.base_parts.end()),
            (std::set<std::string>{"STM32F401CC", "STM32F405RG", "STM32F411CE", "STM32F412RE", "STM32F413RG",
                                   "STM32F446RE", "STM32G431CB", "STM32G431KB"}));
  EXPECT_EQ(packages_of_family(hw, "STM32F412"),
            (Names{"STM32F412RE", "STM32F412RETx", "STM32F412REYx", "STM32F412REYxP"}));
  // Leaves out the base parts STM32G431CB and STM32G431KB, which packages_of_family would list, as
  // the F412 case above shows with STM32F412RE.
  EXPECT_EQ(orderable_packages_of_family(hw, "STM32G431"),
            (Names{"STM32G431CBTx", "STM32G431CBUx", "STM32G431CBYx", "STM32G431KBTx", "STM32G431KBUx"}));
  // The part chosen for a family is a full name, not the base part STM32F401CC.
  EXPECT_EQ(part_for_family(hw, "STM32F401"), "STM32F401CCFx");
  EXPECT_EQ(package_label(hw, "STM32F446RETx"), "STM32F446RETx \u2014 LQFP64");
}

// The repository's own folder is the compiled-in set: reading it on top changes nothing.
TEST(EmbeddedHardwareRegistry, RepositoryFolderOverlaysWithoutChange) {
  // A registry of its own, because the load below writes into it.
  HardwareRegistry hw = HardwareRegistry::from_embedded();
  const Status overlaid = load_hardware_definitions(hw, QV_SOURCE_DIR "/resources/hardware_definitions");
  ASSERT_TRUE(overlaid) << overlaid.error();
  EXPECT_EQ(hw.families.size(), 7u);
  EXPECT_EQ(hw.packages.size(), 24u);
  EXPECT_EQ(hw.definitions.size(), 24u);
  // Would differ if the second reading appended functions to a pin instead of replacing them.
  EXPECT_EQ(hw.definitions.at("STM32F446RE").pins.at("PA0").size(),
            compiled_in().definitions.at("STM32F446RE").pins.at("PA0").size());
}

// The compiled-in files by path, with `changes` laid over them.
std::map<std::string, std::string> compiled_in_files(const std::map<std::string, std::string>& changes) {
  // A change under an existing path replaces that file; under a new path it adds one. Both uses
  // occur below.
  std::map<std::string, std::string> files = test::store_files(embedded_store_hardware());
  for (const auto& [path, text] : changes) files[path] = text;
  return files;
}

// Loads altered sets to show how far a bad file reaches: a bad family stops the load, while a bad
// package costs only itself.
TEST(EmbeddedHardwareRegistry, SetWithAChangedFile) {
  const std::string f405 = std::string(as_text(*get_embedded_hardware_file("families/STM32F405.json")));
  const std::string f4 = R"("codegen_strategy": "f4")";
  std::string h7 = f405;
  // Depends on the exact spelling in the file, with one space after the colon. If the text isn't
  // found, replace gets npos as its position and throws std::out_of_range.
  h7.replace(h7.find(f4), f4.size(), R"("codegen_strategy": "h7")");
  // Differs on purpose from what the package file gives, with no pins and QUADSPI set, so the
  // checks below can tell which of the two won.
  const std::string whole_f411 = R"({"name": "STM32F411CE", "pins": {}, "has_quadspi": true})";
  const std::string package_f446 = std::string(as_text(*get_embedded_hardware_file("packages/STM32F446RETx.json")));

  {
    SCOPED_TRACE("a family that fails validation ends the load");
    const test::FixtureStore store(compiled_in_files({{"families/STM32F405.json", h7}}));
    HardwareRegistry hw;
    const Status loaded = load_embedded_hardware_definitions(hw, store.store());
    // Stops the test if the load succeeds, since the next line reads the error.
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), R"(family 'STM32F405' declares unknown codegen_strategy 'h7' (known: ["f4", "g4"]))");
    // What was read before the failure stays in the registry: the whole catalogue and STM32F401,
    // the one family ahead of STM32F405. Packages come later, so there are none, and a caller
    // can't take a failed load for an untouched registry.
    EXPECT_EQ(hw.timers.size() + hw.interfaces.size(), 9u);
    ASSERT_EQ(hw.families.size(), 1u);
    EXPECT_TRUE(hw.families.contains("STM32F401"));
    EXPECT_TRUE(hw.packages.empty() && hw.definitions.empty());
  }
  {
    SCOPED_TRACE("top-level whole definitions; a package with a second value");
    const test::FixtureStore store(compiled_in_files({{"Extra.json", R"({"name": "STM32X1", "pins": {"PA0": []}})"},
                                                      {"STM32F411CE.json", whole_f411},
                                                      {"packages/STM32F446RETx.json", package_f446 + "{}"}}));
    // This way of loading returns a registry even with a spoiled package in the set. The added
    // "{}" makes a second JSON value after the first, and that file alone is dropped: 24 - 1 = 23.
    const HardwareRegistry hw = HardwareRegistry::from_embedded(store.store());
    EXPECT_EQ(hw.packages.size(), 23u);
    EXPECT_FALSE(hw.definitions.contains("STM32F446RETx"));
    // The short-named part has its own file, so losing the full name leaves it in place.
    EXPECT_TRUE(hw.definitions.contains("STM32F446RE"));
    // Listed under the name inside the text, STM32X1, and not under the file's name, Extra.
    ASSERT_TRUE(hw.definitions.contains("STM32X1"));
    EXPECT_EQ(hw.definitions.at("STM32X1").pins.size(), 1u);
    const HardwareDefinition& f411 = hw.definitions.at("STM32F411CE");
    EXPECT_FALSE(f411.has_quadspi) << "the merged package replaces the whole definition";
    // The F411 package's own pins: 16 of port A, 11 + 4 of port B, 3 of port C and 2 of port H,
    // where the whole definition had none.
    EXPECT_EQ(f411.pins.size(), 36u);
  }
}

}  // namespace
}  // namespace qv
