/*
 * Checks how a chip name leads to a definition and from there to a family, on a registry where one
 * part name extends another.
 */
#include <gtest/gtest.h>

#include "hardware/hardware_fixture.h"
#include "hardware/hardware_registry.h"

namespace qv {
namespace {

TEST(FindFamilyDefinition, ExactThenLongestPrefix) {
  const HardwareRegistry hw = test::two_family_hardware();
  // A definition matches when the chip name begins with its whole name, in the same case.
  // STM32F411CEUx7 begins with both STM32F411CE and STM32F411CEUx, and the longer wins; STM32F411
  // is shorter than the part names, so nothing matches.
  const struct {
    const char* chip;
    const char* found;  // nullptr: none
  } cases[] = {
      {"STM32F411CE", "STM32F411CE"},
      {"STM32F411CEUx", "STM32F411CEUx"},
      {"STM32F411CEU6", "STM32F411CE"},
      {"STM32F411CEUx7", "STM32F411CEUx"},
      {"STM32G431CBT6", "STM32G431CB"},
      {"STM32F411", nullptr},
      {"stm32f411ceu6", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const HardwareDefinition* d = find_family_definition(hw, c.chip);
    if (c.found) {
      ASSERT_NE(d, nullptr) << c.chip;
      EXPECT_EQ(d->name, c.found) << c.chip;
    } else {
      EXPECT_EQ(d, nullptr) << c.chip;
    }
  }
  EXPECT_EQ(find_family_definition(HardwareRegistry{}, "STM32F411CE"), nullptr);
}

TEST(FamilyOfPart, ThroughThePackageOfTheFoundDefinition) {
  HardwareRegistry hw = test::two_family_hardware();
  EXPECT_EQ(family_of_part(hw, "STM32F411CEU6"), "STM32F411");
  EXPECT_EQ(family_of_part(hw, "STM32G431CB"), "STM32G431");
  EXPECT_EQ(family_of_part(hw, "STM32H743"), std::nullopt);
  // The definition is still there, but the family is taken from the package.
  hw.packages.erase("STM32G431CB");
  EXPECT_EQ(family_of_part(hw, "STM32G431CB"), std::nullopt);
}

}  // namespace
}  // namespace qv
