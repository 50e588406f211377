/*
 * Filters a sheet's blocks down to its port blocks and reads each one's parameters into a spec,
 * with defaults for missing values.
 */
#include "model/extraction/port_specs.h"

#include <string_view>

namespace qv {

using namespace std::string_view_literals;

std::vector<PortSpec> collect_sheet_port_specs(std::span<const Block> blocks) {
  std::vector<PortSpec> specs;
  for (const Block& block : blocks) {
    const bool is_input = block.block_type_id == "InputPort"sv;
    if (!is_input && block.block_type_id != "OutputPort"sv) continue;
    // A port block without a name still yields a spec, under an empty name.
    std::string port_name = block.parameter_text("port_name").value_or("");
    if (port_name == "state_active"sv) continue;
    specs.push_back({std::move(port_name), is_input, block.parameter_text("signal_type").value_or("Float")});
  }
  return specs;
}

}  // namespace qv
