// The compiled-in hardware-definition files, held against their documented contents.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "assets.h"
#include "base/json.h"
#include "hardware/embedded_hardware_data.h"
#include "hardware/hardware_records.h"

namespace qv {
namespace {

using Names = std::vector<std::string>;

// Records a failure for a missing path and returns an empty text, so the caller goes on to its own
// read check. EXPECT is used because ASSERT can return only from a function without a result.
std::string_view file_text(const std::string& path) {
  const std::optional<Bytes> bytes = get_embedded_hardware_file(path);
  EXPECT_TRUE(bytes) << path;
  return bytes ? as_text(*bytes) : std::string_view();
}

// Reads a family through file_text and gives an empty definition if that fails, so the calling
// test continues and reports further mismatches. The error text is asked for only when the
// expectation fails, since gtest evaluates the streamed part only then.
FamilyDefinition family_file(const std::string& name) {
  Result<FamilyDefinition> family = read_family_definition(file_text("families/" + name + ".json"));
  EXPECT_TRUE(family) << name << ": " << family.error();
  return family ? *family : FamilyDefinition{};
}

// Builds the expected list from the tables: 1 catalogue, 7 families and 24 packages make 32 paths.
// The comparison covers order as well as contents, so an extra, missing or misplaced file fails.
TEST(EmbeddedHardwareFiles, ThirtyTwoFilesInByteOrder) {
  Names expected = {"catalog/peripherals.json"};
  for (const auto& f : test::family_rows()) expected.push_back("families/" + std::string(f.name) + ".json");
  for (const auto& p : test::package_rows()) expected.push_back("packages/" + std::string(p.name) + ".json");
  const std::vector<std::string_view> paths = embedded_hardware_paths();
  EXPECT_EQ(Names(paths.begin(), paths.end()), expected);

  std::size_t bytes = 0;
  for (std::string_view path : paths) {
    const std::string_view text = as_text(*get_embedded_hardware_file(path));
    bytes += text.size();
    // Provenance in every family and package file, none in the catalogue.
    Result<json::Value> value = json::parse(text);
    // Has to stop the test, because the next line dereferences the parsed value.
    ASSERT_TRUE(value) << path;
    EXPECT_EQ(value->contains("_generated_from"), path != "catalog/peripherals.json") << path;
  }
  // Pins the total size of all the texts, so an edit that changes a file's length needs a new
  // number here, even if it only touches white space.
  EXPECT_EQ(bytes, 325868u);
}

// The two sizes catch types the table doesn't know; the loop catches types that are missing or
// differ. Together they make the match exact.
TEST(EmbeddedHardwareFiles, CatalogueHoldsFiveTimerAndFourInterfaceTypes) {
  Result<Catalog> catalog = read_catalog(file_text("catalog/peripherals.json"));
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(catalog->timers.size(), 5u);
  EXPECT_EQ(catalog->interfaces.size(), 4u);
  for (const auto& row : test::catalogue_rows()) {
    const auto& map = row.timer ? catalog->timers : catalog->interfaces;
    // Guards the at() below, which would throw on a missing name instead of reporting it.
    ASSERT_TRUE(map.contains(row.name)) << row.name;
    const PeripheralType& t = map.at(row.name);
    EXPECT_EQ(t.type, row.type) << row.name;
    EXPECT_EQ(t.bit_depth, row.bit_depth) << row.name;
    EXPECT_EQ(t.channels, row.channels) << row.name;
    EXPECT_EQ(t.capabilities, row.capabilities) << row.name;
  }
}

// Holds each family file against its table row: metadata first, then the type of each instance,
// then the set of pins. The function lists of the pins are left to the next test.
TEST(EmbeddedHardwareFiles, FamilyMetadataInstancesAndPins) {
  for (const auto& row : test::family_rows()) {
    SCOPED_TRACE(row.name);
    const FamilyDefinition family = family_file(row.name);
    EXPECT_EQ(family.name, row.name);
    EXPECT_TRUE(validate_family_definition(family));

    const FamilyMetadata& m = family.metadata;
    // Both crate names follow from the strategy, so a row with any other strategy would be
    // expected to name the g4 crates.
    const bool f4 = std::string_view(row.strategy) == "f4";
    std::string lower = row.name;
    // The parameter is unsigned because std::tolower is undefined for negative values other than
    // EOF, which a plain char can hold. "STM32F411" becomes "stm32f411", the one HAL feature
    // expected below.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(m.core, "Cortex-M4F");
    EXPECT_EQ(m.max_clock_hz, row.max_clock_hz);
    EXPECT_EQ(m.packet_crate, f4 ? "stm32f4" : "stm32g4");
    EXPECT_EQ(m.hal_crate, f4 ? "stm32f4xx-hal" : "stm32g4xx-hal");
    EXPECT_EQ(m.hal_features, Names{lower});
    EXPECT_EQ(m.target, "thumbv7em-none-eabihf");
    EXPECT_EQ(m.flash_origin, "0x08000000");
    EXPECT_EQ(m.ram_origin, "0x20000000");
    EXPECT_EQ(m.codegen_strategy, row.strategy);

    // Both sides are gathered by instance name, so a missing, extra or wrongly typed instance
    // shows while the order doesn't matter. The row "TIM2 TIM5" becomes two entries of type
    // TIM_GP_32.
    std::map<std::string, std::string> expected_types;
    for (const auto& [ranges, type] : row.instances)
      for (const std::string& name : test::expand_names(ranges)) expected_types[name] = type;
    std::map<std::string, std::string> types;
    for (const auto& [name, instance] : family.peripherals) {
      types[name] = instance.type;
      // Just these two types carry the category; the others must have an empty list, so a stray
      // category fails as well.
      const bool flash_bus = instance.type == "SPI_V1" || instance.type == "QUADSPI_V1";
      EXPECT_EQ(instance.categories, flash_bus ? Names{"FLASH_BUS"} : Names{}) << name;
    }
    EXPECT_EQ(types, expected_types);

    Names pins;
    for (const auto& [pin, functions] : family.pins) pins.push_back(pin);
    Names expected_pins = test::expand_names(row.pins);
    // Sorted as plain text on both sides, which puts PA10 before PA2. That is harmless here, since
    // only the same set of pins is wanted, not the port order.
    std::sort(pins.begin(), pins.end());
    std::sort(expected_pins.begin(), expected_pins.end());
    EXPECT_EQ(pins, expected_pins);
  }
}

// Each pin lists GPIO first, then its analogue inputs, then its alternate functions by
// ascending number; no function drives an output.
TEST(EmbeddedHardwareFiles, PinFunctionsCountsAndOrder) {
  // Counts across all seven families, so a pin such as PA0 counts once for each family that has
  // it.
  std::map<PinMode, std::size_t> modes;
  std::size_t pins = 0;
  for (const auto& row : test::family_rows()) {
    const FamilyDefinition family = family_file(row.name);
    std::size_t functions = 0;
    for (const auto& [pin, list] : family.pins) {
      SCOPED_TRACE(std::string(row.name) + " " + pin);
      ++pins;
      functions += list.size();
      // Needed before list[0] and begin() + 1, neither of which is valid on an empty list.
      ASSERT_FALSE(list.empty());
      EXPECT_EQ(list[0].name, "GPIO");
      EXPECT_EQ(list[0].mode, PinMode::Input);
      // GPIO must state function number 0; an absent number is not equal to 0 and would fail.
      EXPECT_EQ(list[0].af, 0);
      EXPECT_FALSE(list[0].peripheral || list[0].channel);
      // Analogue entries rank as (false, af) and alternate ones as (true, af), so the analogue
      // ones come first whatever their number. PA0 of the F411 gives (false, 0), (true, 1), (true,
      // 1), (true, 2), (true, 7); equal neighbours are allowed.
      auto rank = [](const PinFunction& f) { return std::pair(f.mode == PinMode::Alternate, f.af.value_or(0)); };
      EXPECT_TRUE(std::is_sorted(list.begin() + 1, list.end(),
                                 [&](const PinFunction& a, const PinFunction& b) { return rank(a) < rank(b); }));
      for (const PinFunction& f : list) {
        ++modes[f.mode];
        // Works in both directions: an input under another name fails, and so does a GPIO entry in
        // another mode.
        EXPECT_EQ(f.mode == PinMode::Input, f.name == "GPIO") << f.name;
        if (f.mode != PinMode::Input) {
          // The underscore makes the match whole: without it, "TIM1" would also fit "TIM10_CH1".
          // The test for a present peripheral comes first because the name is dereferenced after
          // it.
          EXPECT_TRUE(f.peripheral && f.name.starts_with(*f.peripheral + "_")) << f.name;
        }
        if (f.mode == PinMode::Analog) {
          EXPECT_EQ(f.af, 0) << f.name;
        }
      }
    }
    EXPECT_EQ(functions, row.functions) << row.name;
  }
  // The family sets add up to 36 + 51 + 36 + 50 + 50 + 50 + 42 = 315. Inputs have the same count,
  // one GPIO entry a pin, and 315 + 169 + 1155 = 1639 is also the sum of the `functions` column.
  EXPECT_EQ(pins, 315u);
  EXPECT_EQ(modes[PinMode::Input], 315u);
  EXPECT_EQ(modes[PinMode::Analog], 169u);
  EXPECT_EQ(modes[PinMode::Alternate], 1155u);
  EXPECT_EQ(modes[PinMode::Output], 0u);
}

// Spells out one pin in full, where the test above checks only counts and rules. TIM2_ETR and
// USART2_CTS show that a function can have a peripheral and no channel.
TEST(EmbeddedHardwareFiles, PinA0OfTheF411) {
  const FamilyDefinition family = family_file("STM32F411");
  struct Row {
    const char* name;
    PinMode mode;
    int af;
    std::optional<std::string> peripheral;
    std::optional<std::string> channel;
  };
  const Row expected[] = {
      {"GPIO", PinMode::Input, 0, std::nullopt, std::nullopt},
      {"ADC1_IN0", PinMode::Analog, 0, "ADC1", "0"},
      {"TIM2_CH1", PinMode::Alternate, 1, "TIM2", "1"},
      {"TIM2_ETR", PinMode::Alternate, 1, "TIM2", std::nullopt},
      {"TIM5_CH1", PinMode::Alternate, 2, "TIM5", "1"},
      {"USART2_CTS", PinMode::Alternate, 7, "USART2", std::nullopt},
  };
  const std::vector<PinFunction>& pa0 = family.pins.at("PA0");
  // The loop runs over the file's list and indexes the table with it, so a longer list must stop
  // here.
  ASSERT_EQ(pa0.size(), std::size(expected));
  for (std::size_t i = 0; i < pa0.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(pa0[i].name, expected[i].name);
    EXPECT_EQ(pa0[i].mode, expected[i].mode);
    EXPECT_EQ(pa0[i].af, expected[i].af);
    EXPECT_EQ(pa0[i].peripheral, expected[i].peripheral);
    EXPECT_EQ(pa0[i].channel, expected[i].channel);
  }
}

// Checks each package file against its row. The pin lists are compared unsorted, so here, unlike
// in the family test, the order is part of what is expected.
TEST(EmbeddedHardwareFiles, PackagesHousingsMemoryAndPins) {
  for (const auto& row : test::package_rows()) {
    SCOPED_TRACE(row.name);
    Result<PackageDefinition> p = read_package_definition(file_text("packages/" + std::string(row.name) + ".json"));
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->name, row.name);
    EXPECT_EQ(p->family, row.family);
    EXPECT_EQ(p->package, row.housing);
    EXPECT_EQ(p->memory.flash.origin, "0x08000000");
    EXPECT_EQ(p->memory.flash.size, row.flash);
    EXPECT_EQ(p->memory.ram.origin, "0x20000000");
    EXPECT_EQ(p->memory.ram.size, row.ram);
    EXPECT_EQ(p->available_pins, test::expand_names(row.pins)) << "port by port, ascending";
  }
}

}  // namespace
}  // namespace qv
