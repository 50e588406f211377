/*
 * Checks how parts are grouped under families, which part is picked when only a family is given,
 * and how a part is labelled. One test takes a single registry through all of it, so the erase
 * near the end affects the checks after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardware/hardware_fixture.h"

namespace qv {
namespace {

using Names = std::vector<std::string>;

TEST(FamilyParts, ListsAndTheChoiceOfAFamily) {
  HardwareRegistry hw = test::f411_hardware();
  hw.packages["STM32G431CB"] = PackageDefinition{"STM32G431CB", "STM32G431", "LQFP48", {}, {}};
  hw.packages["STM32G431KB"] = PackageDefinition{"STM32G431KB", "STM32G431", "LQFP32", {}, {}};
  // The fixture built its lists before these two packages were added, so they must be built again
  // for the new family to appear.
  build_family_packages(hw);

  EXPECT_EQ(family_names(hw), (Names{"STM32F411", "STM32G431"}));
  EXPECT_EQ(packages_of_family(hw, "STM32F411"), (Names{"STM32F411CE", "STM32F411CEUx", "STM32F411CEYx"}));
  EXPECT_EQ(orderable_packages_of_family(hw, "STM32F411"), (Names{"STM32F411CEUx", "STM32F411CEYx"}));
  EXPECT_TRUE(orderable_packages_of_family(hw, "STM32G431").empty()) << "every part is a base part";

  const struct {
    const char* family;
    std::optional<std::string> part;
  } choices[] = {
      {"STM32F411", "STM32F411CEUx"},  // the first part that names a package
      {"STM32G431", "STM32G431CB"},    // only base parts: the first
      {"STM32H743", std::nullopt},     // unknown
      {"", std::nullopt},
  };
  for (const auto& c : choices) EXPECT_EQ(part_for_family(hw, c.family), c.part) << c.family;

  EXPECT_EQ(package_label(hw, "STM32F411CEUx"), "STM32F411CEUx \u2014 UFQFPN48");
  EXPECT_EQ(package_label(hw, "STM32F411CEYx"), "STM32F411CEYx \u2014 WLCSP49");
  // Only the package record goes; the label then falls back to the bare part name.
  hw.packages.erase("STM32F411CEYx");
  EXPECT_EQ(package_label(hw, "STM32F411CEYx"), "STM32F411CEYx") << "no package definition";
  EXPECT_TRUE(packages_of_family(hw, "STM32H743").empty());
}

}  // namespace
}  // namespace qv
