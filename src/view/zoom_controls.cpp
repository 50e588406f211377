/*
 * Draws a small zoom panel over the canvas and turns its clicks into zoom changes.
 * show_zoom_controls gets a place from zoom_controls_area, opens a child window there and has
 * show_zoom_buttons fill it; a click hands its target zoom to zoom_from_controls. The zoom itself
 * lives in the caller's CanvasView, and nothing is kept here between frames.
 */
#include "view/zoom_controls.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "view/panels.h"
#include "view/widgets.h"

namespace qv {

namespace {

constexpr float k_button_side = 20;
constexpr float k_percent_width = 35;
constexpr float k_percent_font_size = 11;
constexpr float k_zoom_epsilon = 0.000001f;

// A framed text button of fixed size with its text in `font_size`.
bool small_text_button(const char* id, const std::string& text, ImVec2 size, float font_size) {
  // Taken before InvisibleButton, which moves the cursor on; the frame and text are painted at
  // this spot afterwards.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(id, size);
  const ImGuiCol fill = ImGui::IsItemActive() ? ImGuiCol_ButtonActive
                        : ImGui::IsItemHovered() ? ImGuiCol_ButtonHovered
                                                 : ImGuiCol_Button;
  const ImVec2 max(pos.x + size.x, pos.y + size.y);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(pos, max, ImGui::GetColorU32(fill), ImGui::GetStyle().FrameRounding);
  ImFont* font = ImGui::GetFont();
  // Measured at font_size rather than the current size, so that the centring below fits the text
  // as drawn.
  const ImVec2 t = font->CalcTextSizeA(font_size, FLT_MAX, 0, text.c_str());
  dl->AddText(font, font_size, ImVec2(pos.x + (size.x - t.x) / 2, pos.y + (size.y - t.y) / 2),
              ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
  return clicked;
}


}  // namespace

// On a canvas from (0, 0) to (800, 600) the area is (676, 544) to (781, 570). With keep_clear from
// (300, 550) to (700, 590) the two overlap, so the bottom edge rises to 544 and the top to 518.
std::optional<Rect> zoom_controls_area(const Rect& canvas, std::optional<Rect> keep_clear) {
  Vec2 max{canvas.max.x - 19, canvas.max.y - 30};
  const Vec2 size{k_zoom_controls_width, k_zoom_controls_height};
  if (keep_clear && max.x > keep_clear->min.x && max.x - size.x < keep_clear->max.x && max.y > keep_clear->min.y &&
      max.y - size.y < keep_clear->max.y)
    max.y = std::min(max.y, keep_clear->min.y - 6);
  const Vec2 min = max - size;
  // Touching the canvas's left or top edge already counts as not fitting.
  if (!(min.x > canvas.min.x && min.y > canvas.min.y)) return std::nullopt;
  return Rect{min, max};
}

void zoom_from_controls(CanvasView& view, const Rect& canvas, float new_zoom) {
  // Half the size is the centre as an offset from the canvas's corner, not a screen position.
  zoom_about(view, new_zoom, canvas.size() / 2, k_zoom_epsilon);
}

void show_zoom_controls(const Rect& canvas, CanvasView& view, std::optional<Rect> keep_clear) {
  const auto area = zoom_controls_area(canvas, keep_clear);
  if (!area) return;
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::SetCursorScreenPos(ImVec2(area->min.x, area->min.y));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, scaled_color(style.Colors[ImGuiCol_FrameBg], 0.85f));
  ImGui::PushStyleColor(ImGuiCol_Border, style.Colors[ImGuiCol_Border]);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 2));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, style.ItemSpacing.y));
  if (ImGui::BeginChild("zoom_controls", ImVec2(k_zoom_controls_width, k_zoom_controls_height), true,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
    show_zoom_buttons(canvas, view);
  // ImGui wants EndChild whatever BeginChild returned, so it stays outside the if; the pops match
  // the four variables and two colours pushed above.
  ImGui::EndChild();
  ImGui::PopStyleVar(4);
  ImGui::PopStyleColor(2);
}

void show_zoom_buttons(const Rect& canvas, CanvasView& view) {
  // One row, centred vertically in the area.
  const float top = (k_zoom_controls_height - k_button_side) / 2;
  // (26 − 20) / 2 puts the row 3 points down, in place of the 2 points of window padding.
  ImGui::SetCursorPosY(top);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  if (ImGui::Button("-", ImVec2(k_button_side, k_button_side)))
    zoom_from_controls(view, canvas, zoom_step(view.zoom, 0.8f));
  hover_text("Zoom Out");
  ImGui::SameLine();
  ImGui::SetCursorPosY(top);
  // The fixed id keeps this the same button for ImGui while its percent text changes.
  if (small_text_button("##zoom_reset", zoom_percent_text(view.zoom), ImVec2(k_percent_width, k_button_side),
                        k_percent_font_size))
    zoom_from_controls(view, canvas, 1.0f);
  hover_text("Reset Zoom");
  ImGui::SameLine();
  ImGui::SetCursorPosY(top);
  if (ImGui::Button("+", ImVec2(k_button_side, k_button_side)))
    zoom_from_controls(view, canvas, zoom_step(view.zoom, 1.25f));
  hover_text("Zoom In");
  ImGui::PopStyleVar();
}

}  // namespace qv
