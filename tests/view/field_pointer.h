// Text fields through the pointer, in whole frames of the application: where the fields
// of a window lie, and the text a field starts its edit from once clicked.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "base/geometry.h"
#include "view/headless_frames.h"

namespace qv::test {

// The middles of the text fields that the pointer meets moving down the column `x`
// through `area` (screen points), top to bottom: where ImGui shows the text cursor,
// one point per field. `hover(at)` draws a frame with the pointer at `at`, no button
// held.
template <class Hover>
std::vector<ImVec2> text_fields_down(Hover&& hover, const Rect& area, float x, float step = 3) {
  std::vector<ImVec2> found;
  ImGuiID current = 0;
  float first = 0, last = 0;
  const auto close = [&] {
    if (current) found.push_back(ImVec2(x, (first + last) / 2));
  };
  for (float y = area.min.y + 1; y < area.max.y; y += step) {
    hover(ImVec2(x, y));
    const ImGuiID hovered = ImGui::GetMouseCursor() == ImGuiMouseCursor_TextInput ? ImGui::GetCurrentContext()->HoveredId : 0;
    if (hovered != current) {
      close();
      current = hovered;
      first = y;
    }
    last = y;
  }
  close();
  return found;
}

inline std::vector<ImVec2> text_fields_down(HeadlessFrames& gui, const Rect& area, float x, float step = 3) {
  return text_fields_down(
      [&](ImVec2 at) {
        gui.pointer = at;
        gui.frame();
      },
      area, x, step);
}

// The text the field holding the keyboard showed when it took it; empty when no field
// holds it.
inline std::string active_field_text() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (g.ActiveId == 0 || g.InputTextState.ID != g.ActiveId || g.InputTextState.InitialTextA.Size == 0) return {};
  return g.InputTextState.InitialTextA.Data;
}

}  // namespace qv::test
