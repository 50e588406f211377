/*
 * Checks how a hardware registry is filled, first from an embedded set of JSON files and then from
 * a folder laid over it. The string builders make small family and package texts; a FixtureStore
 * serves them as the embedded set, and HardwareOverlay writes others to a temporary folder. A load
 * reads the catalogue, then families, then packages, and at last merges packages with their
 * families into definitions. A bad family stops the load before packages are read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "hardware/hardware_registry.h"
#include "support/fixture_store.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// ADC_V1, which the families use, has no entry here, so the merge leaves its channel count empty
// but keeps its type name.
const char* const k_catalog = R"({"timers": {
  "TIM_GP_32": {"type": "Timer", "bit_depth": 32, "channels": 4},
  "TIM_GP_16_2CH": {"type": "Timer", "bit_depth": 16, "channels": 2}},
 "interfaces": {
  "SPI_V1": {"type": "SPI", "capabilities": ["FullDuplex"]},
  "QUADSPI_V1": {"type": "QUADSPI"}}})";

// The strategy goes in unchecked, so a test can give one that validation refuses. The packages
// below do not offer PA1 and PB0, so these pins vanish in the merge.
std::string family(const std::string& name, const std::string& strategy, int clock = 100000000) {
  return R"({"name": ")" + name + R"(", "_generated_from": "data r1", "metadata": {"core": "Cortex-M4F", "max_clock_hz": )" +
         std::to_string(clock) + R"(, "codegen_strategy": ")" + strategy + R"("},
  "peripherals": {"TIM2": {"type": "TIM_GP_32"}, "TIM9": {"type": "TIM_GP_16_2CH"}, "ADC1": {"type": "ADC_V1"},
    "SPI1": {"type": "SPI_V1", "categories": ["FLASH_BUS"]}, "QUADSPI": {"type": "QUADSPI_V1", "categories": ["FLASH_BUS"]}},
  "pins": {"PA0": [{"name": "GPIO", "mode": "Input", "af": 0},
                   {"name": "TIM2_CH1", "peripheral": "TIM2", "channel": "1", "mode": "Alternate", "af": 1}],
           "PA1": [{"name": "GPIO", "mode": "Input"}],
           "PB0": [{"name": "TIM3_CH3", "peripheral": "TIM3", "channel": "3", "mode": "Alternate", "af": 2}]}})";
}

// The pins text is pasted into the JSON array as it stands, so it needs its own quotes and commas.
// By default only PA0 survives the merge: the package offers PZ9, but the family does not know it.
std::string package(const std::string& name, const std::string& family_name, const std::string& pins = R"("PA0", "PZ9")") {
  return R"({"name": ")" + name + R"(", "family": ")" + family_name + R"(", "package": "LQFP64", "_generated_from": "x",
  "memory": {"flash": {"origin": "0x08000000", "size": "512K"}, "ram": {"origin": "0x20000000", "size": "256K"}},
  "available_pins": [)" + pins + "]}";
}

using test::FixtureStore;

std::map<std::string, std::string> embedded_files() {
  return {
      {"catalog/peripherals.json", k_catalog},
      {"families/STM32F412.json", family("STM32F412", "f4")},
      {"families/STM32G431.json", family("STM32G431", "g4", 170000000)},
      {"packages/STM32F412RE.json", package("STM32F412RE", "STM32F412")},
      {"packages/STM32F412REYx.json", package("STM32F412REYx", "STM32F412")},
      {"packages/STM32F412REYxP.json", package("STM32F412REYxP", "STM32F412", "")},
      {"packages/STM32G431CB.json", package("STM32G431CB", "STM32G431")},
      {"packages/STM32G431CBTx.json", package("STM32G431CBTx", "STM32G431")},
      {"packages/STM32G431KB.json", package("STM32G431KB", "STM32G431")},
      {"packages/broken.json", package("STM32G431KBUx", "STM32G431") + " {}"},
      {"Whole.json", R"({"name": "STM32X1", "pins": {"PA0": []}, "has_quadspi": true})"},
  };
}

// The store is static, so it is built once and stays alive; each call still loads a new registry
// that the test may change.
HardwareRegistry embedded_registry() {
  static const FixtureStore fixture(embedded_files());
  return HardwareRegistry::from_embedded(fixture.store());
}

TEST(HardwareRegistryLoad, EmbeddedSetMergesEveryPackage) {
  const HardwareRegistry hw = embedded_registry();
  // Seven package files less broken.json give 6 packages; each merges into a definition, and
  // STM32X1 from Whole.json makes 7.
  EXPECT_EQ(hw.packages.size(), 6u) << "the package with a second JSON value is passed over";
  EXPECT_EQ(hw.definitions.size(), 7u);
  EXPECT_TRUE(hw.definitions.at("STM32X1").has_quadspi) << "whole definitions are kept";
  EXPECT_EQ(packages_of_family(hw, "STM32F412"),
            (std::vector<std::string>{"STM32F412RE", "STM32F412REYx", "STM32F412REYxP"}));
  // A base part is one whose name does not extend that of another part in its family.
  // STM32F412REYx extends STM32F412RE, so it is none, although STM32F412REYxP extends it in turn.
  for (const char* part : {"STM32F412RE", "STM32G431CB", "STM32G431KB"}) EXPECT_TRUE(hw.base_parts.contains(part)) << part;
  for (const char* part : {"STM32F412REYxP", "STM32F412REYx", "STM32G431CBTx"})
    EXPECT_FALSE(hw.base_parts.contains(part)) << part;

  // No definition has this name, so the longest one that the chip name begins with is taken,
  // leaving T6 over.
  const HardwareDefinition* f412 = find_family_definition(hw, "STM32F412RET6");
  ASSERT_NE(f412, nullptr);
  EXPECT_EQ(f412->name, "STM32F412RE");
  ASSERT_EQ(f412->pins.size(), 1u) << "only available pins the family has";
  ASSERT_EQ(f412->pins.at("PA0").size(), 2u);
  EXPECT_EQ(f412->pins.at("PA0")[1].name, "TIM2_CH1");
  EXPECT_EQ(f412->metadata->max_clock_hz, 100000000u);
  EXPECT_EQ(f412->memory->ram.size, "256K");
  EXPECT_TRUE(f412->has_quadspi);
  EXPECT_TRUE(hw.definitions.at("STM32F412REYxP").pins.empty());

  const struct {
    const char* instance;
    std::optional<std::uint64_t> channels;
    const char* type;
  } instances[] = {
      {"TIM9", 2, "TIM_GP_16_2CH"}, {"TIM2", 4, "TIM_GP_32"}, {"ADC1", std::nullopt, "ADC_V1"},
      {"SPI1", std::nullopt, "SPI_V1"}, {"QUADSPI", std::nullopt, "QUADSPI_V1"},
  };
  ASSERT_EQ(f412->peripherals.size(), std::size(instances));
  for (const auto& c : instances) {
    const PeripheralMetadata& meta = f412->peripherals.at(c.instance);
    EXPECT_EQ(meta.channel_count, c.channels) << c.instance;
    EXPECT_EQ(meta.type_name, c.type) << c.instance;
  }
  EXPECT_EQ(f412->peripherals.at("SPI1").categories, std::vector<std::string>{"FLASH_BUS"});
}

TEST(HardwareRegistryLoad, EmbeddedFamilyFailingValidationEndsTheLoad) {
  std::map<std::string, std::string> files = embedded_files();
  files["families/STM32F413.json"] = family("STM32F413", "h7");
  const FixtureStore fixture(files);
  HardwareRegistry hw;
  const Status loaded = load_embedded_hardware_definitions(hw, fixture.store());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), R"(family 'STM32F413' declares unknown codegen_strategy 'h7' (known: ["f4", "g4"]))");
  // The catalogue is read first, then families in path order: STM32F412 is stored, STM32F413
  // fails, and STM32G431 and the packages are not reached.
  EXPECT_EQ(hw.timers.size(), 2u);
  EXPECT_TRUE(hw.families.contains("STM32F412")) << "families before it in path order stay";
  EXPECT_FALSE(hw.families.contains("STM32G431"));
  EXPECT_TRUE(hw.packages.empty());
  EXPECT_TRUE(hw.definitions.empty());
}

// Three near misses: an instance named QUADSPI whose type the catalogue lacks, a QUADSPI type
// found among the timers, and an interface type that differs in case. TIM_Q is in both maps, so T
// gets 3 channels from the timers, not 9 from the interfaces.
TEST(HardwareRegistryMerge, QuadspiOnlyFromAnInterfaceOfThatType) {
  HardwareRegistry catalogue;
  catalogue.timers["TIM_Q"] = {"QUADSPI", std::nullopt, 3, std::nullopt};
  catalogue.interfaces["TIM_Q"] = {"QUADSPI", std::nullopt, 9, std::nullopt};
  catalogue.interfaces["QSPI_X"] = {"Quadspi", std::nullopt, std::nullopt, std::nullopt};
  FamilyDefinition f{"F", {}, {}, {}};
  const PackageDefinition p{"P", "F", "LQFP48", {}, {}};

  f.peripherals = {{"QUADSPI", {"QUADSPI_UNKNOWN", {}}}, {"T", {"TIM_Q", {}}}, {"X", {"QSPI_X", {}}}};
  const HardwareDefinition merged = merge_hardware_definition(p, f, catalogue);
  EXPECT_FALSE(merged.has_quadspi);
  EXPECT_EQ(merged.peripherals.at("T").channel_count, 3u) << "timers first";
}

// Gives each test a folder named after it, emptied before use and deleted afterwards.
class HardwareOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("qv_hw_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  void write(const std::string& path, const std::string& text) {
    fs::create_directories((folder_ / path).parent_path());
    // The stream is a temporary that closes at the end of the statement, so the text is written
    // out before a load reads it.
    std::ofstream(folder_ / path) << text;
  }

  fs::path folder_;
};

TEST_F(HardwareOverlay, NoFolderChangesNothing) {
  HardwareRegistry hw = embedded_registry();
  EXPECT_TRUE(load_hardware_definitions(hw, folder_ / "absent"));
  EXPECT_EQ(hw.definitions.size(), 7u);
  EXPECT_EQ(hw.interfaces.size(), 2u);
}

// A catalogue on disk replaces the embedded one as a whole, so TIM9 loses its channel count with
// the missing entry. STM32X1 is left out of the loop because its flag comes from its own file, not
// from a merge.
TEST_F(HardwareOverlay, CatalogueWithOnlyTimersLeavesNoQuadspi) {
  write("catalog/peripherals.json", R"({"timers": {"TIM_GP_32": {"type": "Timer", "channels": 4}}})");
  HardwareRegistry hw = embedded_registry();
  ASSERT_TRUE(load_hardware_definitions(hw, folder_));
  EXPECT_TRUE(hw.interfaces.empty());
  EXPECT_FALSE(hw.timers.contains("TIM_GP_16_2CH"));
  for (const auto& [name, definition] : hw.definitions) {
    if (name != "STM32X1") {
      EXPECT_FALSE(definition.has_quadspi) << name;
    }
  }
  EXPECT_EQ(hw.definitions.at("STM32F412RE").peripherals.at("TIM9").channel_count, std::nullopt);
}

TEST_F(HardwareOverlay, DiskFilesReplaceAndAdd) {
  write("families/any_name.json", family("STM32F412", "f4", 84000000));
  write("packages/P.json", package("STM32H743ZI", "STM32H743"));
  // None of these counts as a family file; reading one would fail the load, since the text is not
  // JSON.
  for (const char* skipped : {"families/notes.txt", "families/.json", "families/F401.JSON", "families/sub/x.json"})
    write(skipped, "not JSON");
  HardwareRegistry hw = embedded_registry();
  const Status loaded = load_hardware_definitions(hw, folder_);
  ASSERT_TRUE(loaded) << loaded.error();
  // The family is matched by the name inside the file, not by the file name, and the embedded
  // packages are merged again with it.
  for (const char* part : {"STM32F412RE", "STM32F412REYx", "STM32F412REYxP"})
    EXPECT_EQ(hw.definitions.at(part).metadata->max_clock_hz, 84000000u) << part;
  EXPECT_EQ(hw.definitions.at("STM32G431CB").metadata->max_clock_hz, 170000000u);
  // A package whose family is unknown is kept and listed, but has nothing to merge with and so
  // gets no definition.
  EXPECT_TRUE(hw.packages.contains("STM32H743ZI"));
  EXPECT_EQ(packages_of_family(hw, "STM32H743"), std::vector<std::string>{"STM32H743ZI"});
  EXPECT_FALSE(hw.definitions.contains("STM32H743ZI"));
  EXPECT_EQ(find_family_definition(hw, "STM32H743ZIT6"), nullptr);
}

TEST_F(HardwareOverlay, FirstFailureKeepsThePreviousMerge) {
  write("families/H7.json", family("STM32F412", "h7", 84000000));
  write("packages/P.json", package("STM32H743ZI", "STM32F412"));
  HardwareRegistry hw = embedded_registry();
  const Status loaded = load_hardware_definitions(hw, folder_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), (folder_ / "families/H7.json").string() +
                                R"(: family 'STM32F412' declares unknown codegen_strategy 'h7' (known: ["f4", "g4"]))");
  EXPECT_FALSE(hw.packages.contains("STM32H743ZI")) << "files after the failure are not read";
  // Definitions are not rebuilt when a file fails, so the old clock remains.
  EXPECT_EQ(hw.definitions.at("STM32F412RE").metadata->max_clock_hz, 100000000u);

  // The bad family file is still there, but the catalogue is read first and its error is the one
  // reported. Column 13 is the last character of the text, where the outer brace is still open.
  write("catalog/peripherals.json", "{\"timers\": {}");
  const Status syntax = load_hardware_definitions(hw, folder_);
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error(), (folder_ / "catalog/peripherals.json").string() + ": EOF while parsing an object at line 1 column 13");
}

}  // namespace
}  // namespace qv
