// A small hardware registry of two families for tests: STM32F411 (parts STM32F411CE
// and STM32F411CEUx) and STM32G431 (part STM32G431CB, no metadata features list).
#pragma once

#include <initializer_list>
#include <string>

#include "platforms/stm32/hardware_registry.h"

namespace qv::test {

// Builds a registry in memory by passing each part through one lambda, which stores it under its
// part name in both definitions and packages, so the two maps keep the same keys. The two F411
// parts get equal metadata, memory and peripherals and differ only in name. The registry is
// returned by value, so a test can change its own without touching another's.
inline HardwareRegistry two_family_hardware() {
  HardwareRegistry r;
  auto add = [&](const std::string& part, const std::string& family, std::initializer_list<const char*> peripherals,
                 std::optional<FamilyMetadata> metadata, std::optional<MemoryConfig> memory) {
    HardwareDefinition d;
    d.name = part;
    // Presence of the key is what counts here: each peripheral gets default metadata.
    for (const char* p : peripherals) d.peripherals[p] = PeripheralMetadata{};
    d.metadata = std::move(metadata);
    d.memory = std::move(memory);
    r.definitions[part] = d;
    r.packages[part] = PackageDefinition{part, family, "LQFP48"};
  };

  FamilyMetadata f411;
  f411.core = "Cortex-M4F";
  f411.max_clock_hz = 100000000;
  f411.hal_crate = "stm32f4xx-hal";
  f411.hal_features = std::vector<std::string>{"stm32f411"};
  f411.target = "thumbv7em-none-eabihf";
  f411.codegen_strategy = "f4";
  const MemoryConfig f411_memory{{"0x08000000", "512K"}, {"0x20000000", "128K"}};
  // Deduces to std::initializer_list<const char*>, whose backing array lives as long as this
  // variable, so both calls below can read it.
  const auto f411_peripherals = {"ADC1", "I2C1", "SPI1", "SPI5", "TIM1", "TIM2", "USART1", "USART6"};
  add("STM32F411CE", "STM32F411", f411_peripherals, f411, f411_memory);
  add("STM32F411CEUx", "STM32F411", f411_peripherals, f411, f411_memory);

  FamilyMetadata g431;
  g431.core = "Cortex-M4F";
  g431.max_clock_hz = 170000000;
  g431.target = "thumbv7em-none-eabihf";
  g431.codegen_strategy = "g4";
  // Has no memory configuration, and its hal_crate stays at the default.
  add("STM32G431CB", "STM32G431", {"ADC1", "FDCAN1", "SPI1", "TIM1", "TIM2", "USART1"}, g431, std::nullopt);
  return r;
}

}  // namespace qv::test
