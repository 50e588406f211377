// Which peripheral instances of a chip can serve a parameter's resource type: the
// instance lists of the property editors and the availability check of validation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hardware/hardware_registry.h"

namespace qv {

// The names, in byte order, of the instances of `chip` (found as find_family_definition
// finds it) that can serve `resource_type`:
//   "TIM", "TIM_GP", "TIM_ADV", "TIM_LITE_1CH", "TIM_LITE_2CH"  timers by catalogue type;
//   "FLASH_BUS"  the instances in that category, QUADSPI listed as "QSPI";
//   anything else  the peripherals of the pin functions named like it ("ADC" → ADC1).
// Only instances that bring a signal out on some pin are kept (a timer channel, an SPI
// clock, ...). Empty for an unknown chip.
std::vector<std::string> list_resource_instances(const HardwareRegistry& registry, std::string_view chip,
                                                 std::string_view resource_type);

}  // namespace qv
