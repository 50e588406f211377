/*
 * Edits a data label through local copies of its name and direction. The widgets change the copies
 * and raise two flags, one for an undo snapshot and one for a commit; the sheet is touched after
 * the grid is closed, snapshot first.
 */
#include "view/property_editor/label.h"

#include <imgui.h>

#include <array>
#include <cfloat>
#include <string>

#include "view/app.h"
#include "view/kept_text.h"
#include "view/widgets.h"

namespace qv {

namespace {

constexpr std::array k_directions{Direction::Up, Direction::Down, Direction::Left, Direction::Right};
const ImVec2 k_label_grid_spacing{10, 8};

}  // namespace

void show_label_properties(App& app, Sheet& sheet, std::size_t label_index) {
  const DataLabel& label = sheet.data_labels.at(label_index);
  // Copies keep the sheet unchanged while the widgets run, so the snapshot below still holds the
  // old name and direction.
  std::string name = label.name;
  Direction orientation = label.orientation;
  bool undo_requested = false;
  bool commit = false;

  if (!begin_grid("label_properties_grid", 2, k_label_grid_spacing)) return;
  ImGui::TableSetupColumn("##label", ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableSetupColumn("##value", ImGuiTableColumnFlags_WidthStretch);
  grid_row("Name", true);
  ImGui::SetNextItemWidth(-FLT_MIN);
  commit |= input_text("##label_name", name);
  undo_requested |= first_change_of_edit(commit);
  if (edit_given_up()) give_up_edit_step(app.undo_history.state());

  grid_row("Orientation", true);
  ImGui::SetNextItemWidth(-FLT_MIN);
  if (ImGui::BeginCombo("##label_orientation", std::string(direction_name(orientation)).c_str())) {
    for (Direction d : k_directions)
      if (ImGui::Selectable(std::string(direction_name(d)).c_str(), d == orientation) && d != orientation) {
        orientation = d;
        undo_requested = commit = true;
      }
    ImGui::EndCombo();
  }
  end_grid();

  if (undo_requested) app.push_undo_snapshot(sheet);
  if (!commit) return;
  // The reference above is const, so the label is looked up again for writing.
  DataLabel& edited = sheet.data_labels.at(label_index);
  edited.name = std::move(name);
  edited.orientation = orientation;
  sheet.needs_analysis = true;
}

}  // namespace qv
