#include "view/search_dialog.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "view/fonts.h"
#include "view/widgets.h"

namespace qv {

namespace {

constexpr float k_field_inset = 24;  // the query field is this much narrower than the window
constexpr float k_search_gap = 4;
constexpr float k_max_rows_height = 300;
constexpr float k_small_text = 10;
constexpr float k_separator_spacing = 6;
constexpr const char* k_field_id = "##search_query";
constexpr const char* k_block_icon = "\u25A3 ";    // ▣
constexpr const char* k_label_icon_room = "\u2003 ";  // an em for the tag, then a blank

ResultKeys frame_keys() {
  return {key_pressed(ImGuiKey_UpArrow), key_pressed(ImGuiKey_DownArrow),
          key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter)};
}

// Up, Down and Enter on the rows, then Escape.
void handle_keys(const std::vector<SearchResult>& results, std::uint64_t& selected, bool& close,
                 std::optional<SearchResult>& hit) {
  if (const auto chosen = apply_result_keys(frame_keys(), results.size(), selected)) {
    hit = results[*chosen];
    close = true;
  }
  if (key_pressed(ImGuiKey_Escape)) close = true;
}

void weak_italic(const char* text) {
  const ScopedFont italic(k_gui_font_size, FontStyle::Italic);
  ImGui::TextDisabled("%s", text);
}

void small_weak(const std::string& text) {
  const ScopedFont small(k_small_text);
  ImGui::TextDisabled("%s", text.c_str());
}

// A label's icon: a price tag pointing left, with its hole, filling a square of `side`
// points at `min` (the emoji of a label lies beyond what the fonts can draw).
void draw_tag(ImDrawList& draw, ImVec2 min, float side, ImU32 color) {
  const float h = side * 0.6f, top = min.y + (side - h) / 2, tip = h / 2;
  const ImVec2 outline[] = {{min.x, top + h / 2},       {min.x + tip, top},       {min.x + side, top},
                            {min.x + side, top + h},    {min.x + tip, top + h}};
  draw.AddConvexPolyFilled(outline, 5, color);
  draw.AddCircleFilled(ImVec2(min.x + tip * 1.1f, top + h / 2), h * 0.14f, ImGui::GetColorU32(ImGuiCol_WindowBg));
}

// The height the rows take: per sheet a gap, its name and a separator, then a line per row.
float rows_height(const std::vector<SearchResult>& results) {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float header = k_search_gap + spacing + gui_font(k_small_text)->FontSize + spacing + k_separator_spacing + spacing;
  const float row = ImGui::GetTextLineHeightWithSpacing();
  float height = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i == 0 || results[i].sheet_name != results[i - 1].sheet_name) height += header;
    height += row;
  }
  return height - spacing;
}

// A separator line in the middle of `spacing` points of height.
void result_separator(float spacing) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float y = at.y + spacing / 2;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, y), ImVec2(at.x + ImGui::GetContentRegionAvail().x, y),
                                      ImGui::GetColorU32(ImGuiCol_Separator));
  ImGui::Dummy(ImVec2(0, spacing));
}

// The rows in a scroll area no higher than 300 points.
void show_rows_area(const std::vector<SearchResult>& results, std::uint64_t selected, bool& close,
                    std::optional<SearchResult>& hit) {
  ImGui::BeginChild("##result_rows", ImVec2(0, std::min(rows_height(results), k_max_rows_height)));
  show_search_result_rows(results, selected, close, hit);
  ImGui::EndChild();
}

}  // namespace

void show_search_dialog(float width, const BlockRegistry& registry, std::string& query,
                        std::vector<SearchResult>& results, std::uint64_t& selected, std::set<ObjectId>& highlights,
                        std::optional<std::chrono::steady_clock::time_point>& highlight_expiry,
                        const Project& project, SheetId active_sheet, bool& close, std::optional<SearchResult>& hit) {
  // The field takes the keyboard when the window opens, and back after Enter, which
  // ends its edit.
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(width - k_field_inset);
  const bool changed = input_text_with_hint(k_field_id, "Search blocks and labels\u2026", query);
  if (ImGui::IsItemDeactivated() && (key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter)))
    ImGui::SetKeyboardFocusHere(-1);
  if (changed) {
    results = search_project(project, registry, query, active_sheet);
    selected = 0;
    highlights.clear();
    for (const SearchResult& r : results) highlights.insert(r.id);
    highlight_expiry.reset();  // lit while the search shows them
  }
  handle_keys(results, selected, close, hit);

  space(k_search_gap);
  if (query.empty()) {
    weak_italic("Type to search across all sheets");
  } else if (results.empty()) {
    weak_italic("No results found");
  } else {
    show_rows_area(results, selected, close, hit);
    space(k_search_gap);
    small_weak(result_count_text(results.size()));
  }
}

void show_find_usages_dialog(float, bool& close, const std::vector<SearchResult>& results, std::uint64_t& selected,
                             std::optional<SearchResult>& hit) {
  {
    const ScopedFont strong(k_gui_font_size, FontStyle::Strong);
    ImGui::TextUnformatted("Find All Usages");
  }
  space(k_search_gap);
  handle_keys(results, selected, close, hit);
  if (results.empty()) {
    weak_italic("No usages found");
    return;
  }
  show_rows_area(results, selected, close, hit);
  space(k_search_gap);
  small_weak(usage_count_text(results.size()));
}

void show_search_result_rows(const std::vector<SearchResult>& results, std::uint64_t selected, bool& close,
                             std::optional<SearchResult>& hit) {
  for (std::size_t i = 0; i < results.size(); ++i) {
    const SearchResult& r = results[i];
    if (i == 0 || r.sheet_name != results[i - 1].sheet_name) {
      space(k_search_gap);
      small_weak(r.sheet_name);
      result_separator(k_separator_spacing);
    }
    const bool is_label = r.kind == SearchResultKind::Label;
    const std::string text = (is_label ? k_label_icon_room : k_block_icon) + r.name;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Selectable(text.c_str(), i == selected)) {
      hit = r;
      close = true;
    }
    ImGui::PopID();
    if (is_label) draw_tag(*ImGui::GetWindowDrawList(), at, ImGui::GetFontSize(), ImGui::GetColorU32(ImGuiCol_Text));
    if (i == selected) {
      // Brought into view only when it is out of it, so the wheel still scrolls.
      const float top = ImGui::GetWindowPos().y, bottom = top + ImGui::GetWindowHeight();
      if (ImGui::GetItemRectMin().y < top)
        ImGui::SetScrollHereY(0);
      else if (ImGui::GetItemRectMax().y > bottom)
        ImGui::SetScrollHereY(1);
    }
  }
}

}  // namespace qv
