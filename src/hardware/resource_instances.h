// Which peripheral instances of a chip can serve a parameter's resource type: the
// instance lists of the property editors and the availability check of validation.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "hardware/hardware_registry.h"

namespace qv {

// The timers rtic-monotonics can drive on an STM32: one stm32_tim* feature each in the
// Cargo.toml of the release the firmware pins (firmware_dependencies.cpp), read at commit
// 42ebfe57f1268485da7057d7e1cbaad866ad2088 of github.com/rtic-rs/rtic, which released
// rtic-monotonics 2.1.0 (the repository tags only rtic's own releases). A timer outside
// the list has no feature, so cargo refuses the firmware's dependencies.
inline constexpr std::string_view k_monotonics_timers_release = "2.1.0";
inline constexpr std::array<std::string_view, 5> k_monotonics_timers{"TIM2", "TIM3", "TIM4", "TIM5", "TIM15"};

// The names, in byte order, of the instances of `chip` (found as find_family_definition
// finds it) that can serve `resource_type`:
//   "TIM", "TIM_GP", "TIM_ADV", "TIM_LITE_1CH", "TIM_LITE_2CH"  timers by catalogue type;
//   "RTIC_TIMER"  the timers of k_monotonics_timers, in its order;
//   "FLASH_BUS"  the instances in that category, QUADSPI listed as "QSPI";
//   anything else  the peripherals of the pin functions named like it ("ADC" → ADC1).
// Only instances that bring a signal out on some pin are kept (a timer channel, an SPI
// clock, ...). Empty for an unknown chip.
std::vector<std::string> list_resource_instances(const HardwareRegistry& registry, std::string_view chip,
                                                 std::string_view resource_type);

}  // namespace qv
