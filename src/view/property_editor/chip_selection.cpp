/*
 * Draws the family and package combo boxes of a block and writes a chosen part into a sheet. Both
 * rows go through chip_combo, which reports a click in the frame it happens and stores nothing, so
 * the caller must pass the returned part to apply_chip_choice. The package list is built from the
 * family the block holds, not from a choice still to be applied.
 */
#include "view/property_editor/chip_selection.h"

#include <imgui.h>

#include <vector>

#include "model/chip_settings.h"
#include "view/app.h"

namespace qv {

namespace {

// A null lookup becomes empty text, which chip_combo takes as nothing chosen and shows as its
// placeholder.
std::string string_value(const Block& block, std::string_view name) {
  const std::string* value = block.string_parameter(name);
  return value ? *value : std::string();
}

// A combo box under the block's id listing `items` (with their labels), the current
// one marked; the item clicked this frame unless it is the current one.
std::optional<std::string> chip_combo(const Block& block, const char* id, const std::string& current,
                                      const char* placeholder, const std::vector<std::string>& items,
                                      const std::vector<std::string>& labels, bool editable) {
  std::optional<std::string> chosen;
  ImGui::PushID(std::to_string(block.id.value).c_str());
  ImGui::BeginDisabled(!editable);
  // The closed box shows the stored value itself and not its label, so a package row reads as the
  // bare part until its list opens.
  if (ImGui::BeginCombo(id, current.empty() ? placeholder : current.c_str())) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const bool selected = items[i] == current;
      ImGui::PushID(items[i].c_str());
      if (ImGui::Selectable(labels[i].c_str(), selected) && !selected) chosen = items[i];
      if (selected) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
  ImGui::PopID();
  return chosen;
}

}  // namespace

std::optional<std::string> show_family_combo(const Block& block, const HardwareRegistry& hardware, bool editable) {
  const std::vector<std::string> families = family_names(hardware);
  const auto chosen = chip_combo(block, "##mcu_family_combo", string_value(block, "mcu_family"),
                                 "Select family\u2026", families, families, editable);
  return chosen ? part_for_family(hardware, *chosen) : std::nullopt;
}

std::optional<std::string> show_package_combo(const Block& block, const HardwareRegistry& hardware, bool editable) {
  const std::vector<std::string> parts = orderable_packages_of_family(hardware, string_value(block, "mcu_family"));
  std::vector<std::string> labels;
  labels.reserve(parts.size());
  for (const std::string& part : parts) labels.push_back(package_label(hardware, part));
  return chip_combo(block, "##mcu_package_combo", string_value(block, "mcu_package"), "Select package\u2026", parts,
                    labels, editable);
}

void apply_chip_choice(App& app, Sheet& sheet, std::size_t block_index, std::string_view part) {
  // apply_chip_model changes the block in place; a snapshot taken after it would hold the new chip
  // and leave undo nothing to restore.
  app.push_undo_snapshot(sheet);
  apply_chip_model(sheet.blocks.at(block_index), app.hardware, part);
}

}  // namespace qv
