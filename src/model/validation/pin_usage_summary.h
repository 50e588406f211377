// Pins of blocks: the function a pin parameter asks of its pin, whether a chip's pin
// offers it, and the pin table that validation writes into every PinUsageSummary block
// of a sheet from the pin uses it collected.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hardware/hardware_registry.h"
#include "model/block.h"
#include "model/block_registry.h"
#include "model/sheet.h"

namespace qv {

// One parameter of one block naming a pin.
struct PinUse {
  ObjectId block_id;
  std::string param;
};
// By pin, the uses in the order found.
using PinUses = std::map<std::string, std::vector<PinUse>>;

// A parameter's hardware capability with each "{name}" replaced by the value text of
// the block's parameter `name`, in name order ("{timer_instance}_CH1" → "TIM2_CH1").
std::string expand_capability(std::string_view capability, const Block& block);

// Whether the chip's pin can take the function `capability` ("GPIO", "TIM2_CH1",
// "ADC"): a function of the pin whose name begins with it, of that peripheral, or of
// that peripheral's channel ("{peripheral}_CH{channel}").
bool pin_supports(const HardwareDefinition& chip, const std::string& pin, const std::string& capability);

// One line "{pin} | {function} | {mode} | {attributes}" per use, pins in byte order;
// the lines, their count and the table's height go into every PinUsageSummary block.
void write_pin_usage_summary(Sheet& sheet, const BlockRegistry& catalogue, const PinUses& uses);

}  // namespace qv
