#include "view/block_palette.h"

#include <imgui.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "model/primitives/render_primitive.h"
#include "view/fonts.h"
#include "view/icons.h"
#include "view/theme.h"
#include "view/widgets.h"
#include "view/wrapped_row.h"

namespace qv {

namespace {

constexpr float k_tree_spacing = 10;
constexpr float k_card_margin = 10;
constexpr float k_title_height = 18;  // the sheet icons' height; the 16-point titles fit
constexpr float k_title_size = 16;
constexpr float k_section_title_size = 14;
constexpr float k_search_room = 60;  // left beside the search field for the Clear button
constexpr float k_preview_rounding = 5;
constexpr float k_card_rounding = 6;

struct Badge {
  const char* text;
  float width;
  ImU32 fill;
};

// The outline of each kind's preview area and its badge.
constexpr ImU32 k_block_outline = IM_COL32(160, 160, 160, 255);
constexpr ImU32 k_subsystem_color = IM_COL32(100, 149, 237, 255);
constexpr ImU32 k_state_machine_color = IM_COL32(200, 140, 60, 255);
constexpr ImU32 k_group_color = IM_COL32(180, 100, 200, 255);
constexpr Badge k_subsystem_badge{"SUB", 24, k_subsystem_color};
constexpr Badge k_state_machine_badge{"SM", 20, k_state_machine_color};
constexpr Badge k_group_badge{"GRP", 24, k_group_color};

ImVec2 operator+(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }

void draw_badge(ImDrawList& draw, ImVec2 area_min, float area_width, const Badge& badge) {
  constexpr float k_height = 14, k_inset = 4, k_text = 9;
  const ImVec2 max(area_min.x + area_width - k_inset, area_min.y + k_inset + k_height);
  const ImVec2 min(max.x - badge.width, max.y - k_height);
  draw.AddRectFilled(min, max, badge.fill, 3);
  ImFont* font = gui_font(k_text);
  const ImVec2 size = font->CalcTextSizeA(k_text, FLT_MAX, 0, badge.text);
  draw.AddText(font, k_text, ImVec2(min.x + (badge.width - size.x) / 2, min.y + (k_height - size.y) / 2),
               IM_COL32(255, 255, 255, 255), badge.text);
}

// The symbols drawn as the canvas draws blocks, 4 points per millimetre around the
// area's centre.
void draw_symbols(const PalettePanel& panel, std::span<const CardSymbol> symbols, ImVec2 min, ImVec2 max) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.PushClipRect(min, max, true);
  {
    CanvasPainter painter(&draw, panel.colors, GridStyle::None, k_preview_scale, panel.fonts);
    const Vec2 centre{(min.x + max.x) / 2, (min.y + max.y) / 2};
    for (const CardSymbol& symbol : symbols)
      for (const PrimitiveKind& p : symbol.primitives)
        render_primitive(p, painter, false, false, std::nullopt, symbol.parameters, centre + symbol.offset * k_preview_scale,
                         k_preview_scale, BlockTransform{}, symbol.annotation);
  }
  draw.PopClipRect();
}

// How one card looks and what it reports: its title, the preview and a click.
struct CardLook {
  float preview_height = k_min_preview_height;
  ImU32 outline = k_block_outline;
  const Badge* badge = nullptr;
  const char* tooltip = nullptr;
};

// A card the full width of the tree: the frame, the title row that `title` draws, and
// the preview area, whose symbols `symbols` makes only when the card can be seen.
// Returns whether the preview area was clicked.
template <class Title, class Symbols>
bool show_card(PalettePanel& panel, const CardLook& look, Title title, Symbols symbols) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float inner = width - 2 * k_card_margin;
  const float height = 2 * k_card_margin + k_title_height + k_tree_spacing + look.preview_height;
  const ImVec2 card_max(at.x + width, at.y + height);
  if (!ImGui::IsRectVisible(at, card_max)) {  // scrolled away: only its room
    ImGui::Dummy(ImVec2(width, height));
    return false;
  }
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const bool dark = visuals_are_dark(ImGui::GetStyle());
  draw.AddRectFilled(at, card_max, dark ? IM_COL32(40, 40, 40, 255) : IM_COL32(252, 252, 252, 255), k_card_rounding);

  ImGui::SetCursorScreenPos(at + ImVec2(k_card_margin, k_card_margin));
  title();

  const ImVec2 area(at.x + k_card_margin, at.y + k_card_margin + k_title_height + k_tree_spacing);
  const ImVec2 area_max(area.x + inner, area.y + look.preview_height);
  ImGui::SetCursorScreenPos(area);
  const bool clicked = ImGui::InvisibleButton("##preview", ImVec2(inner, look.preview_height));
  if (look.tooltip && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", look.tooltip);
  draw.AddRectFilled(area, area_max, to_imgui(panel.colors.background), k_preview_rounding);
  draw.AddRect(area, area_max, look.outline, k_preview_rounding, 0, 1);
  if (look.badge) draw_badge(draw, area, inner, *look.badge);
  draw_symbols(panel, symbols(), area, area_max);

  // The card's room, so the next item follows it.
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy(ImVec2(width, height));
  return clicked;
}

void strong_title(std::string_view text) {
  const ScopedFont strong(k_title_size, FontStyle::Strong);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void sheet_title(PalettePanel& panel, Icon icon, std::string_view name) {
  draw_icon(panel.textures, icon, k_title_height, ImGui::GetStyleColorVec4(ImGuiCol_Text));
  ImGui::SameLine();
  strong_title(name);
}

// What tells the two kinds of sheet cards apart.
struct SheetCardKind {
  const SymbolMap& previews;
  ImU32 color;
  const Badge* badge;
  Icon icon;
  const char* base_type;                // the block type the card makes
  std::optional<std::string>& chosen;  // the selection's slot
};

void show_sheet_card(PalettePanel& panel, std::string_view sheet_name, const SheetCardKind& kind) {
  const CardLook look{sheet_preview_height(kind.previews, sheet_name), kind.color, kind.badge};
  ImGui::PushID(sheet_name.data(), sheet_name.data() + sheet_name.size());
  const bool clicked = show_card(
      panel, look, [&] { sheet_title(panel, kind.icon, sheet_name); },
      [&] { return std::vector{sheet_symbol(panel.registry, kind.previews, sheet_name, kind.base_type)}; });
  ImGui::PopID();
  if (clicked) {
    kind.chosen = std::string(sheet_name);
    panel.selection.close_requested = true;
  }
}

// The section's header, open as the map says; a click flips the stored state.
bool section_header(PalettePanel& panel, const std::string& section) {
  bool& open = panel.open[section];
  ImGui::SetNextItemOpen(open);
  const ScopedFont title(k_section_title_size, FontStyle::Strong);
  open = ImGui::CollapsingHeader(section.c_str());
  return open;
}

void show_section_body(PalettePanel& panel, const std::string& section) {
  if (section == k_project_subsystems_section) {
    for (std::string_view name : shown_sheet_names(panel.data, section)) show_sheet_palette_item(panel, name);
    return;
  }
  if (section == k_state_machines_section) {
    for (std::string_view name : shown_sheet_names(panel.data, section)) show_state_machine_palette_item(panel, name);
    return;
  }
  if (const auto entries = panel.data.block_categories.find(section); entries != panel.data.block_categories.end()) {
    for (std::size_t i = 0; i < entries->second.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      show_block_palette_item(panel, entries->second[i]);
      ImGui::PopID();
    }
  }
  if (const auto groups = panel.data.group_categories.find(section); groups != panel.data.group_categories.end()) {
    for (const PaletteGroupEntry& group : groups->second) {
      ImGui::PushID(("group_" + std::to_string(group.index)).c_str());
      show_group_palette_item(panel, group);
      ImGui::PopID();
    }
  }
}

// While searching: a check box per section that has a stored open state.
void show_section_switches(PalettePanel& panel) {
  WrappedRow row;
  for (const std::string& section : panel.data.categories)
    if (const auto state = panel.open.find(section); state != panel.open.end()) row.checkbox(section.c_str(), state->second);
}

}  // namespace

void show_palette_panel(PalettePanel& panel) {
  // The search row first: the switches that searching brings come below it, so the
  // field stays where the user is typing and clicking.
  space(5);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Search:");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - k_search_room, 1.0f));
  // The window opens with the keyboard in the search, its text selected, so that typing
  // starts a new search at once instead of reaching the canvas's shortcuts or adding to
  // the last one.
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  bool changed = input_text("##block_search", panel.search_text, ImGuiInputTextFlags_AutoSelectAll);
  ImGui::SameLine();
  if (ImGui::Button("Clear") && !panel.search_text.empty()) {
    panel.search_text.clear();
    changed = true;
  }
  if (changed && panel.search_changed) panel.search_changed();
  if (panel.data.searching) {
    space(5);
    show_section_switches(panel);
    if (const std::optional<std::string> note = palette_search_note(panel.data, panel.open, panel.search_text)) {
      space(5);
      ImGui::TextWrapped("%s", note->c_str());
    }
  }

  ImGui::BeginChild("##palette_tree");
  show_palette_tree(panel);
  ImGui::EndChild();
}

void show_palette_tree(PalettePanel& panel) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(k_tree_spacing, k_tree_spacing));
  for (const std::string& section : panel.data.categories) {
    if (!palette_section_shown(panel.data, section)) continue;
    ImGui::PushID(section.c_str());
    if (section_header(panel, section)) show_section_body(panel, section);
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
}

void show_sheet_palette_item(PalettePanel& panel, std::string_view sheet_name) {
  show_sheet_card(panel, sheet_name,
                  {panel.data.subsystem_previews, k_subsystem_color, &k_subsystem_badge, Icon::SheetSubsystem,
                   "Subsystem", panel.selection.subsystem_sheet});
}

void show_state_machine_palette_item(PalettePanel& panel, std::string_view sheet_name) {
  show_sheet_card(panel, sheet_name,
                  {panel.data.state_machine_previews, k_state_machine_color, &k_state_machine_badge, Icon::SheetState,
                   "StateMachine", panel.selection.state_machine_sheet});
}

void show_block_palette_item(PalettePanel& panel, const PaletteEntry& entry) {
  const BlockType& type = *entry.block_type;
  CardLook look{preview_height(type.primitives)};
  if (type.description) look.tooltip = type.description->c_str();
  const bool clicked = show_card(
      panel, look,
      [&] {
        strong_title(entry.label);
        if (type.experimental) {
          ImGui::SameLine();
          experimental_badge();
        }
      },
      [&] { return std::vector{entry_symbol(panel.registry, entry)}; });
  if (clicked) {
    panel.selection.block = BlockChoice{entry.type_index, entry.alias_defaults
                                                              ? std::optional<ParameterMap>(*entry.alias_defaults)
                                                              : std::nullopt};
    panel.selection.close_requested = true;
  }
}

void show_group_palette_item(PalettePanel& panel, const PaletteGroupEntry& group) {
  // Members are few; their symbols also give the height.
  std::vector<CardSymbol> members = group_symbols(panel.registry, *group.group);
  CardLook look{group_preview_height(members), k_group_color, &k_group_badge};
  if (group.group->description) look.tooltip = group.group->description->c_str();
  const bool clicked = show_card(
      panel, look, [&] { strong_title(group.group->display_name); }, [&] { return std::move(members); });
  if (clicked) {
    panel.selection.group = group.index;
    panel.selection.close_requested = true;
  }
}

}  // namespace qv
