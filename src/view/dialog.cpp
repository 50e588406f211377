#include "view/dialog.h"

#include <string>

#include <imgui.h>

namespace qv {

void show_dialog_buttons(std::span<const DialogButton> buttons) {
  const ImVec2 size(110, 32);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float total = static_cast<float>(buttons.size()) * size.x + static_cast<float>(buttons.size() - 1) * spacing;
  const float avail = ImGui::GetContentRegionAvail().x;
  if (avail > total) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - total) / 2);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const DialogButton& b = buttons[i];
    if (i) ImGui::SameLine();
    int colors = 0;
    float border = 0;
    switch (b.style) {
      case DialogButtonStyle::Primary:
        ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 119, 204, 255));
        ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
        colors = 2;
        break;
      case DialogButtonStyle::Danger:
        ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(200, 0, 0, 255));
        ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
        colors = 2;
        break;
      case DialogButtonStyle::Secondary:
        ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(128, 128, 128, 255));
        colors = 2;
        border = 1;
        break;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, border);
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Button(std::string(b.label).c_str(), size) && b.clicked) *b.clicked = true;
    ImGui::PopID();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(colors);
  }
}

}  // namespace qv
