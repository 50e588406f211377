/*
 * Flows items like the words of a paragraph: each width is measured before drawing, and the
 * private place compares it with the room left to stay on the line or let ImGui's line break
 * stand.
 */
#include "view/wrapped_row.h"

#include <imgui.h>

#include "base/text.h"

namespace qv {

WrappedRow::WrappedRow() : right_(ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x) {}

void WrappedRow::place(float width) { place(width, ImGui::GetStyle().ItemSpacing.x); }

void WrappedRow::place(float width, float spacing) {
  // After an item ImGui starts a new line by itself; stay on its line when this one fits.
  if (!first_ && end_ + spacing + width <= right_) ImGui::SameLine(0, spacing);
  first_ = false;
  // Read after any SameLine, so the cursor is already at this item's left edge on either line.
  end_ = ImGui::GetCursorScreenPos().x + width;
}

void WrappedRow::text(std::string_view text) {
  const float blank = ImGui::CalcTextSize(" ").x;
  for (std::string_view word : split_whitespace(text)) {
    place(ImGui::CalcTextSize(word.data(), word.data() + word.size()).x, blank);
    ImGui::TextUnformatted(word.data(), word.data() + word.size());
  }
}

bool WrappedRow::checkbox(const char* label, bool& value) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // The box is a square of the frame height; passing true leaves out label text after "##", which
  // is not drawn.
  place(ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + ImGui::CalcTextSize(label, nullptr, true).x);
  return ImGui::Checkbox(label, &value);
}

}  // namespace qv
