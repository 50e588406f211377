/*
 * Edits the list of mode sheets and their state numbers, which are stored apart: the names in the
 * edited parameter, the numbers in the block's "mode_indices". Each frame reads both into `start`,
 * draws the rows from it and collects changes in `working`. Edits tells which of the two lists
 * must be written back at the end. Creating a new sheet takes another path, as an action queued on
 * the app.
 */
#include "view/property_editor/mode_selector.h"

#include <imgui.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "model/mode_indices.h"
#include "model/mode_sheet_list.h"
#include "model/parameter_edit.h"
#include "view/app.h"
#include "view/fonts.h"
#include "view/icons.h"
#include "view/kept_text.h"
#include "view/property_editor/field_refusal.h"
#include "view/widgets.h"

namespace qv {

namespace {

constexpr float k_id_field_width = 30;
constexpr float k_delete_icon_size = 12;
constexpr float k_new_name_width = 100;
const ImVec4 k_missing_red(1, 0, 0, 1);
const ImVec4 k_note_orange(1, 165 / 255.0f, 0, 1);
constexpr IntLimits k_any_int{INT32_MIN, INT32_MAX};

// Typing a state number sets `ids` alone; adding or removing a row sets both, since the two lists
// must stay equally long.
struct Edits {
  bool names = false;
  bool ids = false;
};

// A 12 × 12 delete icon as a button, tinted with the text colour, centred on the row.
bool delete_button(TextureCache& textures) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float row = ImGui::GetFrameHeight();
  // The click area takes the full row height while the icon is centred in it: in a row 20 high the
  // icon starts (20 - 12) / 2 = 4 below the top.
  const bool clicked = ImGui::InvisibleButton("##delete", ImVec2(k_delete_icon_size, row));
  // The hover test refers to the item submitted last, so it must directly follow the button.
  const ImU32 tint = ImGui::GetColorU32(ImGui::IsItemHovered() ? ImGuiCol_ButtonHovered : ImGuiCol_Text);
  paint_icon(textures, Icon::Delete, *ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + (row - k_delete_icon_size) / 2),
             ImVec2(k_delete_icon_size, k_delete_icon_size), tint);
  return clicked;
}

// One row, read from the list as the frame found it; changes go to `working`. Returns
// whether the row is to be removed.
bool show_mode_sheet_row(ParameterEditContext& ctx, const ModeSheetList& start, ModeSheetList& working,
                         std::size_t row, Edits& edits) {
  const std::string& name = start.names[row];
  ImGui::PushID(static_cast<int>(row));
  // The state number, taken once the user is done with the field; another row that held
  // it takes this row's old one.
  const std::string shown = std::to_string(start.ids[row]);
  // The key uses the sheet name rather than the row number, so a note stays with its sheet when a
  // row above is removed.
  const std::string key = parameter_field_key(ctx.block_id, ctx.parameter.name, "state " + name);
  ImGui::SetNextItemWidth(k_id_field_width);
  if (const std::optional<std::string> typed = done_text_field("##state_id", ImGui::GetID("state_id"), shown);
      typed && *typed != shown) {
    // The limits span all of int32, so negative state numbers pass too. A refused text leaves
    // `working` as it was.
    if (const Result<std::int32_t> id = int_from_text(IntField::Dec, *typed, k_any_int); !id) {
      keep_refusal(ctx.app, key, id.error(), shown);
    } else {
      drop_refusal(ctx.app, key);
      if (set_mode_id(working, row, *id)) {
        // The block still holds the old numbers here, as they are written at the end of
        // show_mode_sheet_editor, so this snapshot can restore them.
        ctx.app.push_undo_snapshot(ctx.sheet);
        edits.ids = true;
      }
    }
  }

  ImGui::SameLine();
  ImGui::TextUnformatted(":");
  ImGui::SameLine();
  const bool exists = std::find(ctx.subsystem_sheet_names.begin(), ctx.subsystem_sheet_names.end(), name) !=
                      ctx.subsystem_sheet_names.end();
  if (exists)
    ImGui::TextUnformatted(name.c_str());
  else
    ImGui::TextColored(k_missing_red, "%s (missing)", name.c_str());
  ImGui::SameLine();
  const bool remove = delete_button(ctx.app.textures);
  // Looked up with the text shown in this frame: once the number changes, a note made for the old
  // one no longer matches.
  show_refusal(ctx.app, key, shown);
  ImGui::PopID();
  return remove;
}

void show_add_existing(ParameterEditContext& ctx, const ModeSheetList& start, ModeSheetList& working, Edits& edits) {
  const std::vector<std::string> addable = addable_mode_sheets(ctx.subsystem_sheet_names, start);
  if (addable.empty()) return;
  if (!ImGui::BeginCombo("##add_subsystem_sheet", "+ Add sheet...")) return;
  for (const std::string& name : addable)
    if (ImGui::Selectable(name.c_str(), false)) {
      append_mode_sheet(working, name);
      edits.names = edits.ids = true;
    }
  ImGui::EndCombo();
}

void show_add_mode_sheet_row(ParameterEditContext& ctx) {
  // The typed name belongs to no block yet, so it is held under this id from one frame to the
  // next.
  const ImGuiID kept = ImGui::GetID("new_subsystem_name");
  const std::string* stored = kept_text(kept);
  std::string text = stored ? *stored : std::string();
  ImGui::SetNextItemWidth(k_new_name_width);
  input_text_with_hint("##new_subsystem_name", "Sheet name\u2026", text);
  ImGui::SameLine();
  if (ImGui::Button("+")) {
    const std::string_view name = trim(text);
    // A blank name is sent as no name at all, and " Idle " is sent as "Idle".
    ctx.app.push_action({SheetAction{SheetAction::AddModeSheet{
        ctx.block_id, name.empty() ? std::nullopt : std::optional<std::string>(std::string(name))}}});
    text.clear();
  }
  keep_text(kept, std::move(text));
}

}  // namespace

void show_mode_sheet_editor(ParameterEditContext& ctx) {
  Block& block = ctx.sheet.blocks.at(ctx.block_index);
  const ModeSheetList start = read_mode_sheets(ctx.value.as_string(), block);
  ModeSheetList working = start;
  Edits edits;
  std::optional<std::size_t> removed;
  // The loop runs over `start`, and a removal waits until it ends. Erasing row 1 of 3 during the
  // loop would make row 2 point past the end of `working`.
  for (std::size_t row = 0; row < start.names.size(); ++row)
    if (show_mode_sheet_row(ctx, start, working, row, edits)) removed = row;
  if (removed) {
    remove_mode_sheet(working, *removed);
    edits.names = edits.ids = true;
  }
  show_add_existing(ctx, start, working, edits);
  if (edits.names) ctx.app.push_undo_snapshot(ctx.sheet);  // before the ids reach the block

  {
    ScopedFont small(10);
    for (const std::string& note : block.messages) ImGui::TextColored(k_note_orange, "\u26A0 %s", note.c_str());
  }
  show_add_mode_sheet_row(ctx);

  if (edits.names) {
    ctx.value = ParameterValue::string_value(join_name_list(working.names));
    ctx.commit = true;
  }
  if (edits.ids) {
    // This is a different parameter from the one being edited, so it bypasses ctx.value and
    // block_changed reports it instead.
    block.parameter_values.insert_or_assign("mode_indices", ParameterValue::string_value(join_mode_indices(working.ids)));
    ctx.block_changed = true;
  }
}

}  // namespace qv
