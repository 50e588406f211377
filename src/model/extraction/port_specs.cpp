#include "model/extraction/port_specs.h"

#include <string_view>

namespace qv {

using namespace std::string_view_literals;

namespace {

std::string parameter_text(const Block& block, const char* name, std::string fallback) {
  const auto found = block.parameter_values.find(name);
  return found == block.parameter_values.end() ? fallback : found->second.fmt();
}

}  // namespace

std::vector<PortSpec> collect_sheet_port_specs(std::span<const Block> blocks) {
  std::vector<PortSpec> specs;
  for (const Block& block : blocks) {
    const bool is_input = block.block_type_id == "InputPort"sv;
    if (!is_input && block.block_type_id != "OutputPort"sv) continue;
    std::string port_name = parameter_text(block, "port_name", "");
    if (port_name == "state_active"sv) continue;
    specs.push_back({std::move(port_name), is_input, parameter_text(block, "signal_type", "Float")});
  }
  return specs;
}

}  // namespace qv
