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
// A single-line text field `label` ("##id") of the next item width. While it holds the
// keyboard it shows what the user typed, kept under `kept`; otherwise it shows
// `value_text`, so that a change made elsewhere (undo, redo, paste, a file action)
// shows at once and a refused text goes once the field lets go. Returns the text when
// the user changed it this frame.
std::optional<std::string> kept_text_field(const char* label, ImGuiID kept, const std::string& value_text);

}  // namespace qv
