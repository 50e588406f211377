/*
 * Builds one more mode sheet for a ModeSelector and enters it in the block's two text parameters.
 * add_mode_sheet reads the ports of the first listed mode sheet, fills a Sheet that is still
 * outside the project, moves it in, then extends "subsystem_sheets" and "mode_indices" by one
 * entry each. Synchronising ports and noting the change are left to the caller, which does both
 * when true comes back.
 */
#include "control/project_handler/mode_sheets.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "control/app_state.h"
#include "model/extraction/port_specs.h"
#include "model/mode_indices.h"

namespace qv {

namespace {

// Inputs and outputs each run down their own column: the third port of a column sits at 30 + 2 *
// 20 = 70 mm.
constexpr float k_input_column_mm = 20, k_output_column_mm = 200, k_mode_input_column_mm = 35;
constexpr float k_first_port_y_mm = 30, k_port_step_mm = 20;

// A port block of the new sheet; nothing when the catalogue lacks the type.
void add_port_block(AppState& app, Sheet& sheet, std::string_view type, Vec2 at, const std::string& port_name,
                    const std::string& signal_type) {
  const auto index = app.block_registry.find_block_type(type);
  // The caller steps down the column even when nothing was added here, so a missing type leaves a
  // gap.
  if (!index) return;
  Block block = Block::new_block(app.project.next_object_id(), app.block_registry.block_types, *index, at.x, at.y);
  block.parameter_values["port_name"] = ParameterValue::string_value(port_name);
  block.parameter_values["signal_type"] = ParameterValue::string_value(signal_type);
  sheet.blocks.push_back(std::move(block));
}

// The pointer goes into the sheet's block vector: it holds only until blocks are added or the
// sheet moves.
Block* find_block(Sheet& sheet, ObjectId id) {
  const auto b = std::find_if(sheet.blocks.begin(), sheet.blocks.end(), [&](const Block& x) { return x.id == id; });
  return b == sheet.blocks.end() ? nullptr : &*b;
}

}  // namespace

std::string new_mode_sheet_name(const std::set<std::string, std::less<>>& taken,
                                const std::optional<std::string>& name) {
  const auto numbered = [&](std::string_view base, std::size_t n) {
    while (taken.contains(std::string(base) + std::to_string(n))) ++n;
    return std::string(base) + std::to_string(n);
  };
  // With no name given the count starts past the number of sheets: three sheets give "Subsystem4",
  // or "Subsystem5" if that is taken. A blank name starts at 1 instead.
  if (!name) return numbered("Subsystem", taken.size() + 1);
  const std::string_view trimmed = trim(*name);
  if (trimmed.empty()) return numbered("Subsystem", 1);
  if (!taken.contains(trimmed)) return std::string(trimmed);
  return numbered(trimmed, 1);
}

bool add_mode_sheet(AppState& app, SheetId active, ObjectId block_id, const std::optional<std::string>& name) {
  Project& project = app.project;
  const Block* selector = find_block(project.sheet(active), block_id);
  if (!selector) {
    app.log("# ModeSelector block not found.");
    return false;
  }

  // The ports of the first listed mode sheet.
  std::vector<PortSpec> template_ports;
  // An own copy of the text, since it is needed again after the sheet is added, when `selector`
  // may dangle.
  const std::string listed = selector->parameter_text("subsystem_sheets").value_or("");
  const std::vector<std::string> names = read_name_list(listed);
  if (!names.empty())
    if (const SheetMap::Entry* entry = find_sheet_by_name(project, names.front()))
      template_ports = collect_sheet_port_specs(entry->sheet.blocks);

  std::set<std::string, std::less<>> taken;
  for (const auto& entry : project.sheets) taken.insert(entry.sheet.sheet_name);
  Sheet sheet;
  sheet.sheet_name = new_mode_sheet_name(taken, name);
  sheet.sheet_type = SheetType::Subsystem;
  float input_y = k_first_port_y_mm, output_y = k_first_port_y_mm;
  for (const PortSpec& spec : template_ports) {
    float& y = spec.is_input ? input_y : output_y;
    add_port_block(app, sheet, spec.is_input ? "InputPort" : "OutputPort",
                   {spec.is_input ? k_input_column_mm : k_output_column_mm, y}, spec.port_name, spec.signal_type);
    y += k_port_step_mm;
  }
  // Placed below the last copied input: after two inputs at 30 and 50 mm it lands at 70; with no
  // template at 30.
  add_port_block(app, sheet, "InputPort", {k_mode_input_column_mm, input_y}, "state_active", "Logic");
  const std::string new_name = sheet.sheet_name;
  project.add_sheet(std::move(sheet));

  // Adding the sheet may have moved the sheets: look the selector up again.
  Block& block = *find_block(project.sheet(active), block_id);
  // A blank list takes the name alone, so no leading comma appears; "A, B" becomes "A, B,
  // Subsystem4".
  const std::string existing(trim(listed));
  block.parameter_values["subsystem_sheets"] =
      ParameterValue::string_value(existing.empty() ? new_name : existing + ", " + new_name);
  std::vector<std::int32_t> indices = read_mode_indices(block.parameter_text("mode_indices").value_or(""));
  indices.push_back(smallest_free_mode_index(indices));
  block.parameter_values["mode_indices"] = ParameterValue::string_value(join_mode_indices(indices));
  return true;
}

}  // namespace qv
