// Where the pointer finds the menu bar's titles and the rows of an open menu, as
// ImGui 1.86 lays them out.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstdio>

#include "view/app.h"

namespace qv::test {

// The middle of the menu bar's title `index`: from 8 points in, each title's text with 8
// points on either side.
inline ImVec2 title_centre(const App& app, std::size_t index) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  float x = spacing;
  const auto& menus = app.menu.bar.menus();
  for (std::size_t i = 0; i < index; ++i) x += ImGui::CalcTextSize(menus[i].text.c_str()).x + 2 * spacing;
  x += spacing / 2 + ImGui::CalcTextSize(menus[index].text.c_str()).x / 2;
  return ImVec2(x, ImGui::GetFrameHeight() / 2);
}

// The middle of row `row` (separators not counted) of the open menu at `depth`.
inline ImVec2 item_centre(int depth, int row) {
  char name[16];
  std::snprintf(name, sizeof name, "##Menu_%02d", depth);
  const ImGuiWindow* popup = ImGui::FindWindowByName(name);
  if (!popup || !popup->Active) return ImVec2(-FLT_MAX, -FLT_MAX);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float pitch = ImGui::GetFontSize() + style.ItemSpacing.y;
  return ImVec2(popup->Pos.x + style.WindowPadding.x + 20,
                popup->Pos.y + style.WindowPadding.y + pitch * static_cast<float>(row) + ImGui::GetFontSize() / 2);
}

inline bool menu_open(int depth) { return item_centre(depth, 0).x != -FLT_MAX; }

}  // namespace qv::test
