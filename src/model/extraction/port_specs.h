// The port blocks of a sheet as a list of port descriptions, from which another sheet
// can be given the same ports.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "model/block.h"

namespace qv {

struct PortSpec {
  std::string port_name;
  bool is_input = false;
  std::string signal_type;  // "Float" when the block has none
  friend bool operator==(const PortSpec&, const PortSpec&) = default;
};

// One spec per InputPort or OutputPort block, in block order; a port named
// "state_active" (the mode input of a mode sheet) is left out.
std::vector<PortSpec> collect_sheet_port_specs(std::span<const Block> blocks);

}  // namespace qv
