/*
 * Lays out a block type's documentation as a column of optional sections. Text goes through
 * paragraph, equations through formulas, and tips and see-also names through WrappedRow. A click
 * on a see-also name leaves here through the two reference arguments, a search text and a flag,
 * for other code to act on.
 */
#include "view/property_editor/documentation.h"

#include <imgui.h>

#include "view/fonts.h"
#include "view/formula_image.h"
#include "view/widgets.h"
#include "view/wrapped_row.h"

namespace qv {

namespace {

constexpr float k_doc_text_size = 12;
constexpr float k_section_gap = 4;

void paragraph(const std::string& text) {
  ScopedFont font(k_doc_text_size);
  ImGui::TextWrapped("%s", text.c_str());
}

void formulas(TextureCache& textures, const char* title, const std::vector<std::string>& list) {
  ImGui::TextUnformatted(title);
  ImGui::BeginGroup();
  show_formula_list(textures, list);
  ImGui::EndGroup();
}

// A name drawn in strong text that reacts to a click.
bool clickable_name(WrappedRow& row, const std::string& name) {
  // The strong font has to be active before the name is measured, or the width given to the row
  // would differ from the one drawn.
  ScopedFont strong(k_gui_font_size, FontStyle::Strong);
  row.place(ImGui::CalcTextSize(name.c_str()).x);
  ImGui::TextUnformatted(name.c_str());
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return ImGui::IsItemClicked(ImGuiMouseButton_Left);
}

}  // namespace

// Presence counts, not content: a tips list that is present but empty gives true, and the panel
// still draws its heading.
bool has_documentation(const BlockDocumentation& d) {
  return d.summary || d.formula || d.formula_discrete || d.details || d.tips || d.see_also;
}

void show_documentation_panel(TextureCache& textures, const BlockDocumentation& d, bool& show_add_block,
                              std::string& block_search_text) {
  ImGui::PushTextWrapPos(0.0f);  // wrap at the window's width
  bool first = true;
  // Puts the gap between sections and never above the first one drawn. With just a formula and
  // tips present, the single gap falls before the tips.
  const auto section = [&] {
    if (!first) space(k_section_gap);
    first = false;
  };
  if (d.summary) {
    section();
    paragraph(*d.summary);
  }
  if (d.formula) {
    section();
    formulas(textures, "Formula:", *d.formula);
  }
  if (d.formula_discrete) {
    section();
    formulas(textures, "State-space:", *d.formula_discrete);
  }
  if (d.details) {
    section();
    paragraph(*d.details);
  }
  if (d.tips) {
    section();
    ImGui::TextUnformatted("Tips:");
    // Set after the heading, so "Tips:" keeps the surrounding size and the smaller one ends with
    // this block.
    ScopedFont font(k_doc_text_size);
    for (const std::string& tip : *d.tips) {
      WrappedRow row;
      row.text("\u2022");
      row.text(tip);
    }
  }
  if (d.see_also) {
    section();
    WrappedRow row;
    row.text("See also:");
    for (std::size_t i = 0; i < d.see_also->size(); ++i) {
      const std::string& name = (*d.see_also)[i];
      if (i > 0) row.text(",");
      if (clickable_name(row, name)) {
        block_search_text = name;
        show_add_block = true;
      }
    }
  }
  ImGui::PopTextWrapPos();
}

}  // namespace qv
