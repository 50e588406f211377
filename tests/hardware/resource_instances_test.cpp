/*
 * Checks which peripheral instances are listed for a resource type on a chip, and how parts are
 * grouped into families with their base parts. An instance list depends on the peripheral's type
 * or category and on the pins, since an instance that needs a pin and has none is dropped.
 */
#include "hardware/resource_instances.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardware/hardware_fixture.h"

namespace qv {
namespace {

using Names = std::vector<std::string>;

TEST(ListResourceInstances, InstancesThatAPinBringsOut) {
  const HardwareRegistry hw = test::f411_hardware();
  // QUADSPI appears under the name QSPI, and a name that is no peripheral type, such as
  // mcu_models, gives an empty list.
  const struct {
    const char* resource_type;
    Names expected;
  } cases[] = {
      {"TIM", {"TIM1", "TIM2", "TIM3"}},  // TIM5 has no channel on a pin
      {"RTIC_TIMER", {"TIM2", "TIM3"}},   // TIM1 has no monotonic
      {"TIM_GP", {"TIM2", "TIM3"}},
      {"TIM_ADV", {"TIM1"}},
      {"TIM_LITE_1CH", {}},
      {"FLASH_BUS", {"QSPI", "SPI1", "SPI3"}},  // SPI2 has no clock pin
      {"SPI", {"SPI1", "SPI3"}},
      {"I2C", {"I2C1"}},
      {"ADC", {"ADC1"}},
      {"USART", {"USART2"}},
      {"mcu_models", {}},
  };
  // STM32F411CEU6 has no definition of its own and is resolved to STM32F411CE by prefix.
  for (const auto& c : cases)
    EXPECT_EQ(list_resource_instances(hw, "STM32F411CEU6", c.resource_type), c.expected) << c.resource_type;
  EXPECT_TRUE(list_resource_instances(hw, "STM32G431CB", "TIM").empty());
  EXPECT_TRUE(list_resource_instances(HardwareRegistry{}, "STM32F411CE", "TIM").empty());
}

TEST(ListResourceInstances, AChipWithoutPinsKeepsOnlyUntestedNames) {
  HardwareRegistry hw = test::f411_hardware();
  HardwareDefinition& chip = hw.definitions.at("STM32F411CE");
  chip.pins.clear();
  // OCTOSPI1 is listed without a pin test, so it stays, while QUADSPI and the SPI instances drop
  // out with their pins.
  chip.peripherals["OCTOSPI1"] = PeripheralMetadata{std::nullopt, "OCTOSPI", {"FLASH_BUS"}};
  EXPECT_EQ(list_resource_instances(hw, "STM32F411CE", "FLASH_BUS"), (Names{"OCTOSPI1"}));
  EXPECT_TRUE(list_resource_instances(hw, "STM32F411CE", "TIM").empty());
}

TEST(FamilyPackages, PartsInByteOrderAndTheBaseParts) {
  const HardwareRegistry hw = test::f411_hardware();
  EXPECT_EQ(hw.family_packages.at("STM32F411"), (Names{"STM32F411CE", "STM32F411CEUx", "STM32F411CEYx"}));
  EXPECT_EQ(hw.base_parts, (std::unordered_set<std::string>{"STM32F411CE"}));

  // The parts are added out of order and must come back sorted. STM32G431CBU extends STM32G431CB
  // but belongs to another family, so it is still a base part.
  HardwareRegistry two;
  for (const char* part : {"STM32G431KB", "STM32G431CBTx", "STM32G431CB"})
    two.packages[part] = PackageDefinition{part, "STM32G431", "LQFP48", {}, {}};
  two.packages["STM32G431CBU"] = PackageDefinition{"STM32G431CBU", "Elsewhere", "UFQFPN48", {}, {}};
  build_family_packages(two);
  EXPECT_EQ(two.family_packages.at("STM32G431"), (Names{"STM32G431CB", "STM32G431CBTx", "STM32G431KB"}));
  EXPECT_EQ(two.base_parts,
            (std::unordered_set<std::string>{"STM32G431CB", "STM32G431KB", "STM32G431CBU"}));  // by family only
}

}  // namespace
}  // namespace qv
