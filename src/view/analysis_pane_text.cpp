/*
 * Small text and selection helpers for the analysis panes: messages, notes, a separator for status
 * rows and a combo box for choosing a probe. They keep no state, push and pop their styles in
 * pairs, and read colours from the current ImGui style.
 */
#include "view/analysis_pane_text.h"

#include <string>

#include "control/analysis_results.h"
#include "view/fonts.h"
#include "view/widgets.h"

namespace qv {

ImU32 pane_message_color() { return ImGui::GetColorU32(ImGuiCol_PlotHistogram); }

void show_pane_empty_state(const char* heading, const char* text) {
  space(40);
  {
    // The scope ends the font before the text below, which uses the caller's.
    const ScopedFont font(15);
    ImGui::PushStyleColor(ImGuiCol_Text, pane_message_color());
    ImGui::TextUnformatted(heading);
    ImGui::PopStyleColor();
  }
  space(10);
  ImGui::TextUnformatted(text);
}

void colored_text(ImU32 colour, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  // The end is passed because a string_view need not end in a null character.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

void show_pane_note(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, pane_message_color());
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// Lets a caller reserve room before drawing a note. It matches only for the width and font the
// note is then drawn with, and includes the spacing that follows an item.
float pane_note_height(std::string_view text, float width) {
  return ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, width).y +
         ImGui::GetStyle().ItemSpacing.y;
}

// Goes between two items of one row: the closing SameLine keeps the next item on it.
void status_separator() {
  ImGui::SameLine(0, 6);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float height = ImGui::GetTextLineHeight();
  ImGui::GetWindowDrawList()->AddLine({at.x, at.y + 1}, {at.x, at.y + height - 1},
                                      ImGui::GetColorU32(ImGuiCol_Separator), 1);
  // The line itself takes no space in the layout, so an item one point wide stands in for it.
  ImGui::Dummy(ImVec2(1, height));
  ImGui::SameLine(0, 6);
}

// Returns a value only in the frame in which an entry is clicked; storing it is left to the
// caller.
std::optional<std::uint64_t> probe_combo(const char* id, float width, std::span<const ProbeChoice> choices,
                                         std::optional<std::uint64_t> selected, std::string_view ellipsis) {
  // Stays when nothing is selected or the selected block is not among the choices.
  std::string closed = "Select Probe...";
  for (const ProbeChoice& c : choices)
    if (selected == c.block_id) closed = shortened_label(c.label, ellipsis);
  std::optional<std::uint64_t> chosen;
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo(id, closed.c_str())) {
    for (std::size_t i = 0; i < choices.size(); ++i) {
      // Probes may share a label, so the index tells their entries apart.
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(choices[i].label.c_str(), selected == choices[i].block_id)) chosen = choices[i].block_id;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return chosen;
}

}  // namespace qv
