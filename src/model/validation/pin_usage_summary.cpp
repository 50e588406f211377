/*
 * Works out which function a pin parameter asks for, tests it against the pins of a chip, and
 * renders the collected pin uses as a text table. Validation calls expand_capability and
 * pin_supports for each pin it checks, and write_pin_usage_summary once at its end, when the uses
 * are complete. A row is put together from the using block's parameters, its type name and the
 * capability of the parameter that names the pin.
 */
#include "model/validation/pin_usage_summary.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/text.h"
#include "model/validation/validation.h"

namespace qv {

namespace {

std::optional<std::string> value_text_of(const Block& block, const std::string& name) {
  auto it = block.parameter_values.find(name);
  if (it == block.parameter_values.end()) return std::nullopt;
  return validation_value_text(it->second);
}

// "push/pull / pull up": the electrical settings of the using block, "-" without any.
std::string pin_attributes(const Block& block) {
  std::vector<std::string> attributes;
  if (const auto driver = value_text_of(block, "driver")) {
    // Known names match in any letter case; another text is shown as it stands, except exactly
    // "None", which adds nothing.
    const std::string lower = to_lower_ascii(*driver);
    if (lower == "pushpull")
      attributes.push_back("push/pull");
    else if (lower == "opendrain")
      attributes.push_back("open drain");
    else if (*driver != "None")
      attributes.push_back(*driver);
  }
  // Taken before the pull is added, because "floating" is shown only without a driver text: a
  // push/pull driver with a floating pull gives just "push/pull".
  const bool driven = !attributes.empty();
  if (const auto pull = value_text_of(block, "pull")) {
    const std::string lower = to_lower_ascii(*pull);
    if (lower == "pullup")
      attributes.push_back("pull up");
    else if (lower == "pulldown")
      attributes.push_back("pull down");
    else if (lower == "floating") {
      if (!driven) attributes.push_back("floating");
    } else if (*pull != "None") {
      attributes.push_back(*pull);
    }
  }
  if (attributes.empty()) return "-";
  std::string joined;
  for (const std::string& a : attributes) joined += (joined.empty() ? "" : " / ") + a;
  return joined;
}

std::string pin_mode(std::string_view type_name) {
  // The test is case-sensitive and comes first, so a name holding both "In" and "Out" counts as
  // Input.
  if (type_name.find("In") != std::string_view::npos) return "Input";
  if (type_name.find("Out") != std::string_view::npos || type_name.find("PWM") != std::string_view::npos)
    return "Output";
  return "AF";
}

}  // namespace

std::string expand_capability(std::string_view capability, const Block& block) {
  std::string expanded(capability);
  if (expanded.find('{') == std::string::npos) return expanded;
  // Each replacement works on the text left by the one before; a "{name}" that no parameter
  // matches stays in place with its braces.
  for (const auto& [name, value] : block.parameter_values)
    expanded = replace_all(expanded, "{" + name + "}", validation_value_text(value));
  return expanded;
}

bool pin_supports(const HardwareDefinition& chip, const std::string& pin, const std::string& capability) {
  auto it = chip.pins.find(pin);
  if (it == chip.pins.end()) return false;
  // An unset peripheral never equals the capability, and the channel form needs both parts:
  // peripheral "TIM2" with channel "1" answers to "TIM2_CH1".
  return std::any_of(it->second.begin(), it->second.end(), [&](const PinFunction& f) {
    return f.name.starts_with(capability) || f.peripheral == capability ||
           (f.peripheral && f.channel && *f.peripheral + "_CH" + *f.channel == capability);
  });
}

void write_pin_usage_summary(Sheet& sheet, const BlockRegistry& catalogue, const PinUses& uses) {
  std::string table;
  for (const auto& [pin, pin_uses] : uses)
    for (const PinUse& use : pin_uses) {
      // A use holds only the block's id, so the block is looked up again; a use whose block or
      // type is not found gives no row.
      auto block =
          std::find_if(sheet.blocks.begin(), sheet.blocks.end(), [&](const Block& b) { return b.id == use.block_id; });
      if (block == sheet.blocks.end()) continue;
      const BlockType* type = catalogue.block_type_at(block->block_type_index);
      if (!type) continue;
      const Parameter* parameter = type->find_parameter(use.param);
      const std::string function = parameter && parameter->hardware_capability
                                       ? expand_capability(*parameter->hardware_capability, *block)
                                       : "GPIO";
      if (!table.empty()) table += '\n';
      table += pin + " | " + function + " | " + pin_mode(type->name) + " | " + pin_attributes(*block);
    }

  // Lines of the text (a value may hold a line feed), a final line feed ending the last.
  const std::size_t lines = table.empty() ? 0
                                          : static_cast<std::size_t>(std::count(table.begin(), table.end(), '\n')) +
                                                (table.back() == '\n' ? 0 : 1);
  // 5 per line plus 10, rounded up to a multiple of 2.5, less 1: three lines give 25 and so 24, an
  // empty table 10 and so 9.
  const float height = static_cast<float>(std::ceil((5.0 * static_cast<double>(lines) + 10.0) / 2.5) * 2.5 - 1.0);
  for (Block& block : sheet.blocks) {
    const BlockType* type = catalogue.block_type_at(block.block_type_index);
    if (!type || type->name != "PinUsageSummary") continue;
    // Written even when there are no uses, so the table of an earlier run does not linger.
    block.parameter_values.insert_or_assign("pin_metadata", ParameterValue::string_value(table));
    block.parameter_values.insert_or_assign("calculated_height", ParameterValue::float_value(height));
    block.parameter_values.insert_or_assign("title_offset_y", ParameterValue::float_value(-1.5f));
    block.parameter_values.insert_or_assign("table_offset_y", ParameterValue::float_value(1.0f));
  }
}

}  // namespace qv
