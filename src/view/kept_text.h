// What an editor field keeps between frames: the half-typed text, by ImGui id, and the
// focus changes that start and end an edit. ImGui 1.86 keeps no strings per id: the
// kept-text store lives with the current GUI context and is dropped with it. Every
// editor that keeps a half-typed text uses these.
#pragma once

#include <imgui.h>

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

}  // namespace qv
