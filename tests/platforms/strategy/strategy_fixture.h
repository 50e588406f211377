// A registry of timer pins for the code-strategy tests, and golden-text cases.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "platforms/stm32/strategy/codegen_strategy.h"

namespace qv::test {

// Parts "STM32F411CE" (strategy "f4") and "STM32G431CB" (strategy "g4") with the same pins:
//   PA0, PA5  TIM2_CH1 af 1         PA4   TIM3_CH2 without af
//   PA6       TIM3_CH1 af 2         PA8   GPIO, TIM1_CH1 af 1
//   PB13      TIM1_CH1N, channel "1" as the definition files give it
//   PB14      TIM1_CH1N, channel "1N"
//   PC9       odd channel texts of TIM3 ("0", "x", "-1", "+2") and TIMCH_CH2
inline HardwareRegistry timer_pin_hardware() {
  auto timer = [](const char* peripheral, const char* channel, std::optional<std::uint8_t> af) {
    return PinFunction{std::string(peripheral) + "_CH" + channel, peripheral, channel, PinMode::Alternate, af};
  };
  HardwareDefinition d;
  d.pins["PA0"] = {timer("TIM2", "1", 1)};
  d.pins["PA5"] = {timer("TIM2", "1", 1)};
  d.pins["PA4"] = {timer("TIM3", "2", std::nullopt)};
  d.pins["PA6"] = {timer("TIM3", "1", 2)};
  d.pins["PA8"] = {PinFunction{"GPIO", std::nullopt, std::nullopt, PinMode::Input, 0}, timer("TIM1", "1", 1)};
  d.pins["PB13"] = {PinFunction{"TIM1_CH1N", "TIM1", "1", PinMode::Alternate, 1}};
  d.pins["PB14"] = {timer("TIM1", "1N", 1)};
  d.pins["PC9"] = {timer("TIM3", "0", 2), timer("TIM3", "x", 2), timer("TIM3", "-1", 2), timer("TIM3", "+2", 2),
                   timer("TIMCH", "2", 3)};

  HardwareRegistry r;
  for (const auto& [part, strategy] : {std::pair{"STM32F411CE", "f4"}, std::pair{"STM32G431CB", "g4"}}) {
    d.name = part;
    d.metadata = FamilyMetadata{};
    d.metadata->codegen_strategy = strategy;
    r.definitions[part] = d;
  }
  return r;
}

// One golden text: what `emit` appends to an empty text.
struct GoldenCase {
  const char* label;
  std::function<void(std::string&)> emit;
  std::string expected;
};

inline void expect_golden(std::initializer_list<GoldenCase> cases) {
  for (const GoldenCase& c : cases) {
    std::string out;
    c.emit(out);
    EXPECT_EQ(out, c.expected) << c.label;
  }
}

}  // namespace qv::test
