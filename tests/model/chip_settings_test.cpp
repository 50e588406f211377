#include <gtest/gtest.h>

#include "hardware/hardware_fixture.h"
#include "model/catalogue_fixture.h"
#include "model/chip_settings.h"
#include "model/new_objects.h"

namespace qv {
namespace {

using test::text;

// GoogleTest builds a new fixture for each test, so edits never carry over. The catalogue must
// stay declared above the two indexes: members initialise in declaration order, and the indexes
// are looked up in it. The lookups are dereferenced unchecked, so both names must exist in
// model_catalogue.
struct ChipFixture : ::testing::Test {
  BlockRegistry catalogue = test::model_catalogue();
  HardwareRegistry hardware = test::two_family_hardware();
  std::size_t settings_index = *catalogue.find_block_type("ProjectSettings");
  std::size_t gain_index = *catalogue.find_block_type("Gain");

  // A new project with its ProjectSettings block (chip STM32F411CE).
  Project new_project() {
    Project p;
    populate_new_sheet(p, SheetId{0}, catalogue);
    return p;
  }
  // Relies on populate_new_sheet placing the settings block first. The reference points into the
  // blocks vector, so adding blocks to the main sheet can invalidate it.
  Block& settings(Project& p) { return p.main_sheet().blocks.at(0); }
};

TEST_F(ChipFixture, ChipSettingsOfTheMainSheet) {
  Project p = new_project();
  EXPECT_EQ(p.chip_settings(catalogue), (ChipSettings{"STM32F411CE", "[\"stm32f411\"]"}));

  // A chip_model that is present but not text reads as "Unknown", while a missing hal_features
  // gives an empty optional.
  settings(p).parameter_values["chip_model"] = ParameterValue::int_value(411);
  settings(p).parameter_values.erase("hal_features");
  EXPECT_EQ(p.chip_settings(catalogue), (ChipSettings{"Unknown", std::nullopt}));

  Project none;
  EXPECT_EQ(none.chip_settings(catalogue), (ChipSettings{"Unknown", std::nullopt}));
}

TEST_F(ChipFixture, SettingsBlockIsFoundByCatalogueEntry) {
  Project p = new_project();
  Block& b = settings(p);
  b.block_type_id = "Renamed";  // the entry at the index decides
  EXPECT_EQ(p.chip_settings(catalogue).chip_model, "STM32F411CE");
  // The reverse case: the id says ProjectSettings but the index leads to Gain, so no settings
  // block is found.
  b.block_type_index = gain_index;
  b.block_type_id = "ProjectSettings";
  EXPECT_EQ(p.chip_settings(catalogue).chip_model, "Unknown");
  // One past the last entry, so the lookup must treat an out-of-range index as no match.
  b.block_type_index = catalogue.block_types.size();
  EXPECT_EQ(p.chip_settings(catalogue).chip_model, "Unknown");

  // Only the main sheet counts.
  Project q;
  const SheetId sub = q.add_sheet(Sheet::new_subsystem("sub"));
  // The block is a genuine settings block with the catalogue's default chip; only its sheet keeps
  // it from counting.
  q.sheets.find(sub)->blocks.push_back(Block::new_block(q.next_object_id(), catalogue.block_types, settings_index, 0, 0));
  EXPECT_EQ(q.chip_settings(catalogue).chip_model, "Unknown");
  // Cleared first, so that a flag raised by the refused change would show up below.
  q.main_sheet().needs_analysis = q.main_sheet().needs_validation = false;
  EXPECT_FALSE(q.apply_chip_model(catalogue, hardware, "STM32G431CB"));
  EXPECT_FALSE(q.main_sheet().needs_analysis || q.main_sheet().needs_validation);
  EXPECT_EQ(q.sheets.find(sub)->blocks[0].parameter_values.at("chip_model"), text("STM32F411CE"));
}

TEST_F(ChipFixture, ApplyChipModelWritesTheDerivedSettings) {
  Project p = new_project();
  p.main_sheet().needs_analysis = p.main_sheet().needs_validation = false;
  ASSERT_TRUE(p.apply_chip_model(catalogue, hardware, "STM32F411CEU6"));
  EXPECT_TRUE(p.main_sheet().needs_analysis && p.main_sheet().needs_validation);
  // A reference to the live map, so the later apply calls show through v without fetching it
  // again.
  const ParameterMap& v = settings(p).parameter_values;
  EXPECT_EQ(v.at("chip_model"), text("STM32F411CEU6"));
  EXPECT_EQ(v.at("mcu_package"), text("STM32F411CEU6"));
  // The family drops the tail of the chip name, while chip_model and mcu_package keep the full
  // "STM32F411CEU6".
  EXPECT_EQ(v.at("mcu_family"), text("STM32F411"));
  EXPECT_EQ(v.at("architecture"), text("thumbv7em-none-eabihf"));
  EXPECT_EQ(v.at("hal_crate"), text("stm32f4xx-hal"));
  // The trailing newline tells this value apart from the catalogue default, which proves that the
  // parameter was rewritten.
  EXPECT_EQ(v.at("hal_features"), text("[\"stm32f411\"]\n"));
  EXPECT_EQ(v.at("max_frequency"), ParameterValue::float_value(100.0f));
  EXPECT_EQ(v.at("flash_origin"), text("0x08000000"));
  EXPECT_EQ(v.at("flash_length"), text("512K"));
  EXPECT_EQ(v.at("ram_origin"), text("0x20000000"));
  EXPECT_EQ(v.at("ram_length"), text("128K"));

  // A family without HAL crate, features or memory map leaves those parameters alone.
  ASSERT_TRUE(p.apply_chip_model(catalogue, hardware, "STM32G431CB"));
  EXPECT_EQ(v.at("chip_model"), text("STM32G431CB"));
  EXPECT_EQ(v.at("mcu_family"), text("STM32G431"));
  EXPECT_EQ(v.at("max_frequency"), ParameterValue::float_value(170.0f));
  // Left over from the F411 call above, so the order of the two calls matters.
  EXPECT_EQ(v.at("hal_crate"), text("stm32f4xx-hal"));
  EXPECT_EQ(v.at("flash_length"), text("512K"));

  // An unknown chip changes no parameter but still requests analysis and validation.
  const ParameterMap before = v;
  p.main_sheet().needs_analysis = p.main_sheet().needs_validation = false;
  // The result is true although nothing was written: it is false in these tests only when the main
  // sheet has no settings block.
  EXPECT_TRUE(p.apply_chip_model(catalogue, hardware, "STM32H743ZI"));
  // before is a copy taken ahead of the call; v alone would follow any change and prove nothing.
  EXPECT_EQ(v, before);
  EXPECT_TRUE(p.main_sheet().needs_analysis && p.main_sheet().needs_validation);
}

// A stand-in validation: an Error naming the chip of every block that has one, a
// Warning for every Gain block.
void fake_validate(Sheet& sheet, const BlockRegistry&, const HardwareRegistry&) {
  // Drops findings that came along with the sheet, so a report holds only what this run adds.
  sheet.issues.clear();
  sheet.needs_validation = false;
  for (const Block& b : sheet.blocks) {
    // The pointer is null for blocks without a text chip_model, such as Gain, and they get no
    // Error.
    if (const std::string* chip = b.string_parameter("chip_model"))
      sheet.issues.push_back({"chip_model", *chip, b.id, IssueSeverity::Error});
    if (b.block_type_id == "Gain") sheet.issues.push_back({"", "gain", b.id, IssueSeverity::Warning});
  }
}

TEST_F(ChipFixture, CheckValidatesCopiesOfEverySheet) {
  Project p = new_project();
  const SheetId sub = p.add_sheet(Sheet::new_subsystem("sub"));
  Sheet& s = *p.sheets.find(sub);
  s.blocks.push_back(Block::new_block(p.next_object_id(), catalogue.block_types, gain_index, 0, 0));
  s.blocks.push_back(Block::new_block(p.next_object_id(), catalogue.block_types, settings_index, 0, 0));
  // Seeds a stale finding that must not reach the report's warnings.
  s.issues.push_back({"", "old finding", ObjectId{1}, IssueSeverity::Warning});
  const Project before = p;

  const ChipCheckReport r = run_project_validation(p, catalogue, hardware, "STM32G431CB", fake_validate);
  EXPECT_EQ(p, before) << "the project is only read";
  EXPECT_EQ(r.project_chip, "STM32F411CE");
  EXPECT_EQ(r.detected_chip, "STM32G431CB");
  using Finding = std::pair<SheetId, ValidationIssue>;
  const ObjectId settings_id = p.main_sheet().blocks[0].id;
  // Both errors name the detected chip though the blocks still store STM32F411CE, so validation
  // saw copies with the chip swapped in. That includes the subsystem's settings block, which
  // apply_chip_model would leave alone. Main sheet findings come first.
  EXPECT_EQ(r.errors, (std::vector<Finding>{
                          {SheetId{0}, {"chip_model", "STM32G431CB", settings_id, IssueSeverity::Error}},
                          {sub, {"chip_model", "STM32G431CB", s.blocks[1].id, IssueSeverity::Error}},
                      }));
  EXPECT_EQ(r.warnings, (std::vector<Finding>{{sub, {"", "gain", s.blocks[0].id, IssueSeverity::Warning}}}));
  // Peripherals the project's chip has and the detected one lacks, not the other way round; the
  // next test reverses the chips and gets FDCAN1.
  EXPECT_EQ(r.missing_peripherals, (std::vector<std::string>{"I2C1", "SPI5", "USART6"}));
  EXPECT_EQ(r.project_hal_features, "[\"stm32f411\"]");
  // The fixture's G431 family lists no HAL features, which gives an empty optional rather than an
  // empty list.
  EXPECT_EQ(r.detected_hal_features, std::nullopt);
}

TEST_F(ChipFixture, CheckPeripheralsAndFeatures) {
  Project p = new_project();
  settings(p).parameter_values["chip_model"] = text("STM32G431CBT6");
  const ChipCheckReport to_f411 = run_project_validation(p, catalogue, hardware, "STM32F411CEU6", fake_validate);
  EXPECT_EQ(to_f411.missing_peripherals, (std::vector<std::string>{"FDCAN1"}));
  EXPECT_EQ(to_f411.detected_hal_features, (std::vector<std::string>{"stm32f411"}));

  // The stored name is STM32G431CBT6, so the longer and shorter names must resolve to the same
  // peripherals.
  const ChipCheckReport same = run_project_validation(p, catalogue, hardware, "STM32G431CB", fake_validate);
  EXPECT_TRUE(same.missing_peripherals.empty());

  const ChipCheckReport unknown = run_project_validation(p, catalogue, hardware, "STM32H743", fake_validate);
  // With no data for the detected chip, nothing is reported missing, rather than everything the
  // project's chip has.
  EXPECT_TRUE(unknown.missing_peripherals.empty());
  EXPECT_EQ(unknown.detected_hal_features, std::nullopt);

  // Without any blocks there is no chip to look up and nothing for fake_validate to flag.
  Project bare;
  const ChipCheckReport none = run_project_validation(bare, catalogue, hardware, "STM32F411CE", fake_validate);
  EXPECT_EQ(none.project_chip, "Unknown");
  EXPECT_EQ(none.project_hal_features, std::nullopt);
  EXPECT_TRUE(none.errors.empty() && none.warnings.empty() && none.missing_peripherals.empty());
}

TEST_F(ChipFixture, CheckWithTheCompiledInHardware) {
  const HardwareRegistry compiled_in = HardwareRegistry::from_embedded();
  const ChipCheckReport r =
      run_project_validation(new_project(), catalogue, compiled_in, "STM32G431CBT6", fake_validate);
  // Pinned to the embedded hardware data, so editing that data can change this list. The order is
  // by text, which puts TIM10 before TIM5.
  EXPECT_EQ(r.missing_peripherals,
            (std::vector<std::string>{"SPI4", "SPI5", "TIM10", "TIM11", "TIM5", "TIM9", "USART6"}));
  EXPECT_EQ(r.detected_hal_features, (std::vector<std::string>{"stm32g431"}));
}

TEST_F(ChipFixture, ChipQueriesStopWithoutMainSheet) {
  Project p;
  // No sheet has this id, so both calls must end the process with a message naming it. The
  // parentheses are escaped because EXPECT_DEATH matches a regular expression.
  p.main_sheet_id = SheetId{4};
  EXPECT_DEATH((void)p.chip_settings(catalogue), "SheetId SheetId\\(4\\) not found in project");
  EXPECT_DEATH((void)p.apply_chip_model(catalogue, hardware, "STM32F411CE"), "SheetId SheetId\\(4\\) not found");
}

}  // namespace
}  // namespace qv
