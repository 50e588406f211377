// Parameters of one block that contradict each other: limits, ranges and rates whose
// values cannot all hold (a Saturation whose upper limit lies below its lower one, a
// Map Range whose input range is empty); and values that leave the block's maths
// undefined (a leading coefficient, time constant or period of 0 that its equations
// divide by). Either may pass the field editors, or come from a file; validation shows
// them at the block and Simulate refuses to run them.
#pragma once

#include <string>
#include <vector>

#include "model/block.h"
#include "model/block_type.h"

namespace qv {

struct ParameterConflict {
  std::string parameter;  // the parameter the message belongs to
  std::string message;    // names the parameters as the Properties window does
};

// The conflicts of `block`, whose catalogue entry is `type`, in a fixed order; a
// parameter the block lacks counts with its catalogue default, one that is no number
// counts as absent.
std::vector<ParameterConflict> parameter_conflicts(const Block& block, const BlockType& type);

}  // namespace qv
