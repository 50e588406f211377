// The pin table that validation writes into every PinUsageSummary block of a sheet,
// from the pin uses it collected.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// One line "{pin} | {function} | {mode} | {attributes}" per use, pins in byte order;
// the lines, their count and the table's height go into every PinUsageSummary block.
void write_pin_usage_summary(Sheet& sheet, const BlockRegistry& catalogue, const PinUses& uses);

}  // namespace qv
