#include "view/property_editor/page_setup.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <string>

#include "base/number_format.h"
#include "model/page_setup.h"
#include "view/app.h"
#include "view/frame_hooks.h"
#include "view/kept_text.h"
#include "view/property_editor/field_refusal.h"
#include "view/widgets.h"

namespace qv {

namespace {

constexpr float k_max_height = 600;
const ImVec2 k_page_grid_spacing{10, 10};
constexpr float k_min_text_field_width = 60;
constexpr float k_margin_field_width = 40;  // at most: narrower when the cell has less room
constexpr float k_margin_field_gap = 4;

constexpr std::array<const char*, 4> k_margin_ids{"margin_left", "margin_right", "margin_top", "margin_bottom"};

std::string margin_text(float mm) { return format_positional(mm); }

// Margin field `index`, `width` wide, its text kept while the user types and taken once
// the user is done with the field. A text that gives no margin leaving a drawing area
// keeps the margin as it was and says why under the row. Out of focus the field shows
// the value, so undo and a change of sheet show through. Returns the margin taken.
std::optional<float> margin_field(App& app, std::size_t index, float width, const PageMargins& margins, Vec2 page) {
  const char* id = k_margin_ids[index];
  const std::string shown = margin_text(margins[index]);
  const std::string key = sheet_field_key(app.active_sheet, id);
  ImGui::SetNextItemWidth(width);
  const std::optional<std::string> typed =
      done_text_field((std::string("##") + id).c_str(), ImGui::GetID(id), shown);
  if (!typed || *typed == shown) return std::nullopt;
  const Result<float> value = margin_from_field(*typed, index, margins, page);
  if (!value) {
    keep_refusal(app, key, value.error(), shown, "mm");
    return std::nullopt;
  }
  drop_refusal(app, key);
  if (margin_text(*value) == shown) return std::nullopt;
  return *value;
}

// The x where the grids end: the right edge of the area's content.
float grid_right() { return ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x; }

// The room left in the current cell up to the grid's right end.
float cell_room(float right) { return right - ImGui::GetCursorScreenPos().x - k_page_grid_spacing.x / 2; }

// Text fields fill their cell.
void fill_cell_up_to(float right) { ImGui::SetNextItemWidth(std::max(cell_room(right), k_min_text_field_width)); }

void show_metadata(App& app) {
  Sheet& sheet = app.project.sheet(app.active_sheet);
  const SheetNumbering numbering = app.project.sheet_numbering(app.active_sheet);
  const float right = grid_right();
  if (!begin_grid("metadata_grid", 2, k_page_grid_spacing, true)) return;
  for (const MetadataRow& row : metadata_rows()) {
    grid_row(std::string(row.label).c_str(), true);
    switch (row.kind) {
      case MetadataRow::Kind::SubTitle: ImGui::TextUnformatted(sheet.sheet_name.c_str()); break;
      case MetadataRow::Kind::SheetNumber: ImGui::TextUnformatted(std::to_string(numbering.position).c_str()); break;
      case MetadataRow::Kind::NumberOfSheets: ImGui::TextUnformatted(std::to_string(numbering.count).c_str()); break;
      case MetadataRow::Kind::Text: {
        std::string text = sheet.iso_data.*row.field;
        ImGui::PushID(row.label.data(), row.label.data() + row.label.size());
        fill_cell_up_to(right);
        const bool changed = input_text("##text", text);
        if (first_change_of_edit(changed)) app.push_undo_snapshot(sheet);
        if (edit_given_up()) give_up_edit_step(app.undo_history.state());
        ImGui::PopID();
        if (changed) set_metadata_text(app.project, app.active_sheet, row, text);
        break;
      }
    }
  }
  end_grid();
}

// A check box bound to `flag`, recorded before it changes.
void frame_switch(App& app, Sheet& sheet, const char* label, const char* id, bool Sheet::*flag) {
  grid_row(label, true);
  bool ticked = sheet.*flag;
  if (ImGui::Checkbox(id, &ticked)) {
    app.push_undo_snapshot(sheet);
    sheet.*flag = ticked;
  }
}

void show_frame_setup(App& app) {
  Sheet& sheet = app.project.sheet(app.active_sheet);
  const float right = grid_right();
  if (!begin_grid("page_setup_grid", 2, k_page_grid_spacing, true)) return;
  frame_switch(app, sheet, "Show ISO 5457 (Grid)", "##show_iso_5457", &Sheet::show_iso_5457);
  frame_switch(app, sheet, "Show ISO 7200 (Title)", "##show_iso_7200", &Sheet::show_iso_7200);

  grid_row("Margins (L/R/T/B)", true);
  const PageMargins margins = sheet_margins(sheet);
  // The four share the cell when it has less room than four full fields.
  const float width = std::clamp((cell_room(right) - 3 * k_margin_field_gap) / 4, 1.0f, k_margin_field_width);
  std::optional<std::pair<std::size_t, float>> taken;
  for (std::size_t i = 0; i < margins.size(); ++i) {
    if (i > 0) ImGui::SameLine(0, k_margin_field_gap);
    if (const std::optional<float> mm = margin_field(app, i, width, margins, sheet.area.size())) taken = {i, *mm};
  }
  for (std::size_t i = 0; i < margins.size(); ++i)
    show_refusal(app, sheet_field_key(app.active_sheet, k_margin_ids[i]), margin_text(margins[i]));
  if (taken) {
    app.push_undo_snapshot(sheet);
    float Sheet::*const fields[] = {&Sheet::margin_left_mm, &Sheet::margin_right_mm, &Sheet::margin_top_mm,
                                    &Sheet::margin_bottom_mm};
    sheet.*fields[taken->first] = taken->second;
  }
  end_grid();
}

}  // namespace

void show_page_setup(App& app) {
  follow_sheet_name(app.project.sheet(app.active_sheet));
  // As high as the sections' content of the last frame, scrolling beyond 600 points or
  // the window's own height.
  const ImGuiID area_id = ImGui::GetID("page_setup");
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const float height =
      std::min({storage->GetFloat(area_id, k_max_height), k_max_height, ImGui::GetContentRegionAvail().y});
  if (ImGui::BeginChild(area_id, ImVec2(0, height))) {
    if (ImGui::CollapsingHeader("Document Metadata (ISO 7200)")) show_metadata(app);
    if (ImGui::CollapsingHeader("Page Setup")) show_frame_setup(app);
    storage->SetFloat(area_id, ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y);
  }
  ImGui::EndChild();
}

void show_sheet_properties_contents(App& app) { show_page_setup(app); }

}  // namespace qv
