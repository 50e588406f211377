// Small hardware registries for tests.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "hardware/hardware_registry.h"

namespace qv::test {

inline FamilyMetadata f411_metadata() {
  FamilyMetadata f411;
  f411.core = "Cortex-M4F";
  f411.max_clock_hz = 100000000;
  f411.hal_crate = "stm32f4xx-hal";
  f411.hal_features = std::vector<std::string>{"stm32f411"};
  f411.target = "thumbv7em-none-eabihf";
  f411.codegen_strategy = "f4";
  return f411;
}

inline MemoryConfig f411_memory_map() { return {{"0x08000000", "512K"}, {"0x20000000", "128K"}}; }

// Two families: STM32F411 (parts STM32F411CE and STM32F411CEUx) and STM32G431 (part
// STM32G431CB, no metadata features list). No pins, no peripheral types.
inline HardwareRegistry two_family_hardware() {
  HardwareRegistry r;
  auto add = [&](const std::string& part, const std::string& family, std::initializer_list<const char*> peripherals,
                 std::optional<FamilyMetadata> metadata, std::optional<MemoryConfig> memory) {
    HardwareDefinition d;
    d.name = part;
    for (const char* p : peripherals) d.peripherals[p] = PeripheralMetadata{};
    d.metadata = std::move(metadata);
    d.memory = std::move(memory);
    r.definitions[part] = d;
    r.packages[part] = PackageDefinition{part, family, "LQFP48", {}, {}};
  };

  const auto f411_peripherals = {"ADC1", "I2C1", "SPI1", "SPI5", "TIM1", "TIM2", "USART1", "USART6"};
  add("STM32F411CE", "STM32F411", f411_peripherals, f411_metadata(), f411_memory_map());
  add("STM32F411CEUx", "STM32F411", f411_peripherals, f411_metadata(), f411_memory_map());

  FamilyMetadata g431;
  g431.core = "Cortex-M4F";
  g431.max_clock_hz = 170000000;
  g431.target = "thumbv7em-none-eabihf";
  g431.codegen_strategy = "g4";
  add("STM32G431CB", "STM32G431", {"ADC1", "FDCAN1", "SPI1", "TIM1", "TIM2", "USART1"}, g431, std::nullopt);
  return r;
}

// One family with what validation and the instance lists read: parts STM32F411CE,
// STM32F411CEUx (UFQFPN48) and STM32F411CEYx (WLCSP49), all alike; peripherals QUADSPI,
// SPI1 to SPI3 (FLASH_BUS), I2C1, ADC1, USART2, TIM1 (advanced), TIM2 and TIM5 (GP_32),
// TIM3 (GP_16); and a few pins. SPI2 and TIM5 bring nothing out, TIM1 only CH1 and CH1N.
inline HardwareRegistry f411_hardware() {
  HardwareDefinition d;
  auto peripheral = [&](const char* name, const char* type, std::vector<std::string> categories = {}) {
    d.peripherals[name] = PeripheralMetadata{std::nullopt, type, std::move(categories)};
  };
  peripheral("QUADSPI", "QUADSPI_V1", {"FLASH_BUS"});
  peripheral("SPI1", "SPI_V1", {"FLASH_BUS"});
  peripheral("SPI2", "SPI_V1", {"FLASH_BUS"});
  peripheral("SPI3", "SPI_V1", {"FLASH_BUS"});
  peripheral("I2C1", "I2C_V1");
  peripheral("ADC1", "ADC_V1");
  peripheral("USART2", "USART_V1");
  peripheral("TIM1", "TIM_ADV_16");
  peripheral("TIM2", "TIM_GP_32");
  peripheral("TIM5", "TIM_GP_32");
  peripheral("TIM3", "TIM_GP_16");

  const PinFunction gpio{"GPIO", std::nullopt, std::nullopt, PinMode::Input, 0};
  auto signal = [](const char* instance, const char* rest, std::optional<std::string> channel = std::nullopt) {
    return PinFunction{std::string(instance) + "_" + rest, instance, std::move(channel), PinMode::Alternate, std::nullopt};
  };
  d.pins["PA0"] = {gpio, signal("ADC1", "IN0", "0"), signal("TIM2", "CH1", "1")};
  d.pins["PA2"] = {gpio, signal("USART2", "TX")};
  d.pins["PA4"] = {gpio, signal("SPI1", "NSS")};
  d.pins["PA5"] = {gpio, signal("SPI1", "SCK"), signal("TIM2", "CH1", "1")};
  d.pins["PA6"] = {gpio, signal("TIM3", "CH1", "1")};
  d.pins["PA8"] = {gpio, signal("TIM1", "CH1", "1")};
  d.pins["PB3"] = {gpio, signal("SPI3", "SCK")};
  d.pins["PB8"] = {gpio, signal("I2C1", "SCL")};
  d.pins["PB10"] = {gpio, signal("QUADSPI", "CLK")};
  d.pins["PB13"] = {gpio, signal("TIM1", "CH1N", "1")};

  d.metadata = f411_metadata();
  d.memory = f411_memory_map();
  d.has_quadspi = true;

  HardwareRegistry r;
  for (const auto& [part, package] : {std::pair{"STM32F411CE", "UFQFPN48"}, std::pair{"STM32F411CEUx", "UFQFPN48"},
                                      std::pair{"STM32F411CEYx", "WLCSP49"}}) {
    d.name = part;
    r.definitions[part] = d;
    r.packages[part] = PackageDefinition{part, "STM32F411", package, f411_memory_map(), {}};
  }
  build_family_packages(r);
  return r;
}

}  // namespace qv::test
