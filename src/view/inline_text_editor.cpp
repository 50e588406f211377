/*
 * Edits an annotation's text in a borderless, self-sizing ImGui window laid over the canvas. Each
 * frame it finds the edited block, scales the font to the sheet, sizes the field to the text and
 * notes whether the edit ended. The text lives in the app's state between frames, and a flag in
 * the calling window's storage records that the field has already asked for the keyboard. Ending
 * the edit commits or drops the text and clears that flag.
 */
#include "view/inline_text_editor.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>

#include "control/canvas_edits.h"
#include "view/app.h"
#include "view/canvas_view.h"
#include "view/theme.h"
#include "view/widgets.h"

namespace qv {

namespace {

constexpr float k_text_height_mm = 4.0f;
constexpr Vec2 k_min_field_mm{8.0f, 4.0f};
constexpr float k_field_margin = 4.0f;  // points around the text, half on each side

constexpr ImGuiWindowFlags k_editor_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                                            ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoNav;

}  // namespace

void show_inline_text_editor(App& app, Sheet& sheet, const Rect& drawing_area, float scale) {
  if (!app.edit_active || app.edit_target == ObjectId{}) return;
  // Whether the field has asked for the keyboard in this edit, kept with the canvas.
  ImGuiStorage& storage = *ImGui::GetStateStorage();
  // Taken before Begin, so that the id and the storage belong to the calling window and not to the
  // editor's own.
  const ImGuiID focus_marker = ImGui::GetID("annotation_editor_focus");
  auto end_edit = [&](bool keep_text) {
    if (keep_text)
      commit_annotation_edit(app, sheet);
    else
      end_annotation_edit(app);
    // Without this the next edit would find the flag set and not ask for the keyboard.
    storage.SetBool(focus_marker, false);
  };

  const auto block = std::find_if(sheet.blocks.begin(), sheet.blocks.end(),
                                  [&](const Block& b) { return b.id == app.edit_target; });
  // Checked before anything is pushed or begun, so the early return leaves ImGui's stacks
  // balanced.
  if (block == sheet.blocks.end()) {
    end_edit(false);
    return;
  }

  const ImGuiIO& io = ImGui::GetIO();
  const bool dark = visuals_are_dark(ImGui::GetStyle());
  const Rgba ink = (dark ? app.settings.dark_theme : app.settings.light_theme).annotation_color.opaque();
  ImFont* font = app.fonts.monospace ? app.fonts.monospace : ImGui::GetFont();

  const Vec2 centre = sheet_to_screen(block->pos_mm, drawing_area, scale);
  // The pivot of one half keeps the window centred on the block as it grows with the text.
  ImGui::SetNextWindowPos(to_imgui(centre), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(k_field_margin / 2, k_field_margin / 2));
  ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(ink));
  std::optional<bool> keep_text;  // set when the edit ends in this frame
  if (ImGui::Begin("##annotation_editor", nullptr, k_editor_flags)) {
    ImGui::PushFont(font);
    // At 5 points per millimetre the text is 4 * 5 = 20 points high; a font of size 16 then needs
    // a scale of 1.25.
    ImGui::SetWindowFontScale(k_text_height_mm * scale / font->FontSize);
    const ImVec2 text = ImGui::CalcTextSize(app.edit_text.empty() ? " " : app.edit_text.c_str());
    // At that scale a short text gets at least 8 * 5 + 4 = 44 by 4 * 5 + 4 = 24 points.
    const ImVec2 size(std::max(text.x, k_min_field_mm.x * scale) + k_field_margin,
                      std::max(text.y, k_min_field_mm.y * scale) + k_field_margin);
    // Must be computed inside this window and from the field's own label, or it would not match
    // the field's id.
    const ImGuiID field = ImGui::GetID("##annotation_text");
    const bool enter = key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter);
    if (ImGui::GetActiveID() == field && io.KeyShift && enter) {
      // Taken before the field sees it, which would start a new line.
      ImGui::ClearActiveID();
      keep_text = true;
    } else {
      if (!storage.GetBool(focus_marker)) {
        ImGui::SetKeyboardFocusHere();
        storage.SetBool(focus_marker, true);
      }
      input_text_multiline("##annotation_text", app.edit_text, size);
      if (ImGui::IsItemActivated())
        if (ImGuiInputTextState* state = ImGui::GetInputTextState(field)) {
          state->Stb.cursor = state->CurLenW;  // typing continues the text
          state->ClearSelection();
        }
      // Losing the keyboard ends the edit however it happens; Escape alone discards the text.
      if (ImGui::IsItemDeactivated()) keep_text = !key_pressed(ImGuiKey_Escape);
    }
    ImGui::PopFont();
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  // Left until the window is closed and the styles are popped, so that the commit runs with
  // ImGui's stacks restored.
  if (keep_text) end_edit(*keep_text);
}

}  // namespace qv
