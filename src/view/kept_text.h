// What an editor field keeps between frames: the half-typed text, by ImGui id, the
// focus changes that start and end an edit, and the field that shows it. ImGui 1.86 keeps no strings per id: the
// kept-text store lives with the current GUI context and is dropped with it. Every
// editor that keeps a half-typed text uses these.
#pragma once

#include <imgui.h>

#include <optional>
#include <string>

namespace qv {

// ---- Focus changes of the last item ----
bool gained_focus();  // it took the keyboard this frame
bool lost_focus();    // it gave the keyboard up this frame

// ---- Kept texts, by ImGui id ----
// The text kept under `id`, or null.
const std::string* kept_text(ImGuiID id);
// Keeps `text` under `id` in place of what was kept.
void keep_text(ImGuiID id, std::string text);

// ---- Fields that keep what is typed ----
// A single-line text field `label` ("##id") of the next item width whose text is taken
// once the user is done with it. While it holds the keyboard it shows what the user
// typed, kept under `kept`; otherwise it shows `value_text`, so that a change made
// elsewhere (undo, redo, paste, a file action) shows at once and a refused text goes
// once the field lets go. Returns the typed text in the frame the field lets go of the
// keyboard: Enter, Tab, a click elsewhere; after Escape that is `value_text` again.
std::optional<std::string> done_text_field(const char* label, ImGuiID kept, const std::string& value_text);

// For the text field drawn last, whose text `changed` this frame: true at its first
// change since it took the keyboard. An edit records its one undo snapshot then, so
// that a click into a field changes nothing and marks nothing modified.
bool first_change_of_edit(bool changed);

}  // namespace qv
