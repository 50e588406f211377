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
#include "view/widgets.h"

namespace qv {

namespace {

constexpr float k_max_height = 600;
const ImVec2 k_page_grid_spacing{10, 10};
constexpr float k_min_text_field_width = 60;
constexpr float k_margin_field_width = 40;  // at most: narrower when the cell has less room
constexpr float k_margin_field_gap = 4;

// One margin field, `width` wide, its text kept under `id` while the user types. A
// text that is not a finite number, or a margin that `fits` refuses, stays in the field
// and leaves `mm` as it was. Out of focus the field shows the value, so undo and a
// change of sheet show through. Returns whether the user changed the text.
template <class Fits>
bool margin_field(const char* id, float width, float& mm, Fits fits) {
  const ImGuiID kept = ImGui::GetID(id);
  const std::string label = std::string("##") + id;
  const bool editing = ImGui::GetActiveID() == ImGui::GetID(label.c_str());
  const std::string* typed = editing ? kept_text(kept) : nullptr;
  std::string text = typed ? *typed : format_positional(mm);
  ImGui::SetNextItemWidth(width);
  const bool changed = input_text(label.c_str(), text);
  if (gained_focus()) keep_text(kept, text);
  if (changed) {
    if (const auto value = margin_from_text(text); value && fits(*value)) mm = *value;
    keep_text(kept, std::move(text));
  }
  if (lost_focus()) keep_text(kept, format_positional(mm));
  return changed;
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
        input_text("##text", text);
        ImGui::PopID();
        if (text != sheet.iso_data.*row.field) {
          app.push_undo_snapshot(sheet);
          set_metadata_text(app.project, app.active_sheet, row, text);
        }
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
  PageMargins margins = sheet_margins(sheet);
  constexpr std::array<const char*, 4> ids{"margin_left", "margin_right", "margin_top", "margin_bottom"};
  // The four share the cell when it has less room than four full fields.
  const float width = std::clamp((cell_room(right) - 3 * k_margin_field_gap) / 4, 1.0f, k_margin_field_width);
  bool changed = false;
  for (std::size_t i = 0; i < margins.size(); ++i) {
    if (i > 0) ImGui::SameLine(0, k_margin_field_gap);
    changed |= margin_field(ids[i], width, margins[i], [&](float value) {
      PageMargins tried = margins;
      tried[i] = value;
      return margins_fit_page(sheet.area.size(), tried);
    });
  }
  if (changed) app.push_undo_snapshot(sheet);
  sheet.margin_left_mm = margins[0];
  sheet.margin_right_mm = margins[1];
  sheet.margin_top_mm = margins[2];
  sheet.margin_bottom_mm = margins[3];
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
