#include "view/property_editor/field_refusal.h"

#include <imgui.h>

#include "model/parameter_edit.h"
#include "view/widgets.h"

namespace qv {

std::string parameter_field_key(ObjectId block, std::string_view parameter, std::string_view field) {
  return "block " + std::to_string(block.value) + "/" + std::string(parameter) + "/" + std::string(field);
}

std::string sheet_field_key(SheetId sheet, std::string_view field) {
  return "sheet " + std::to_string(sheet.value) + "/" + std::string(field);
}

void keep_refusal(UiState& app, const std::string& key, std::string_view reason, const std::string& kept_text,
                  std::string_view unit) {
  // A field lets go of the keyboard in the frame of the click elsewhere that ends its
  // edit, and that click is judged by the places of this frame: the note, which moves
  // what lies below it, shows from the next.
  app.field_refusals.insert_or_assign(
      key, FieldRefusal{refusal_note(reason, kept_text, unit), kept_text, ImGui::GetFrameCount() + 1});
}

void drop_refusal(UiState& app, const std::string& key) { app.field_refusals.erase(key); }

const std::string* refusal_note_of(const UiState& app, const std::string& key, const std::string& value_text) {
  const auto it = app.field_refusals.find(key);
  if (it == app.field_refusals.end() || it->second.kept_text != value_text ||
      ImGui::GetFrameCount() < it->second.shown_from_frame)
    return nullptr;
  return &it->second.note;
}

void show_refusal(const UiState& app, const std::string& key, const std::string& value_text) {
  if (const std::string* note = refusal_note_of(app, key, value_text)) editor_message(*note);
}

}  // namespace qv
