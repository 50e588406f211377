// What an editor field keeps between frames: the half-typed text, by ImGui id, the
// focus changes that start and end an edit, and the field that shows it. ImGui 1.86 keeps no strings per id: the
// kept-text store lives with the current GUI context and is dropped with it. Every
// editor that keeps a half-typed text uses these.
#pragma once

#include <imgui.h>

#include <cstdint>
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

// For the same field, which writes what is typed into the model as it comes: true in
// the frame it lets go of the keyboard to Escape after its edit recorded an undo step.
// ImGui gives the field, and so the model, the text from before the edit back; the step
// then changes nothing, and the field hands it to give_up_edit_step.
bool edit_given_up();
// The newest undo step, recorded by a field whose typing was given up, is taken back at
// the end of the frame (take_given_up_edit_step) if the history is still at
// `history_state` then: the project is as it was before the edit, its unsaved mark too.
void give_up_edit_step(std::uint64_t history_state);
std::optional<std::uint64_t> take_given_up_edit_step();

}  // namespace qv
