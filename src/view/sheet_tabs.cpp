/*
 * Draws the project path and the row of sheet tabs, and turns clicks into queued actions or into
 * small changes of view state. Plain functions work out names, crumbs, labels and menu entries
 * from the project, and the drawing functions call them every frame and pass the results to ImGui.
 * Renaming runs through shared state: start_renaming stores the sheet id and a text buffer,
 * show_sheet_tabs then draws a field in place of that tab, and commit_rename clears the id and
 * queues the new name. Because the project is only read here, the sheet references used while
 * drawing stay valid through the loop over the tabs.
 */
#include "view/sheet_tabs.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "view/app.h"
#include "view/frame_hooks.h"
#include "view/widgets.h"

namespace qv {

namespace {

constexpr std::string_view k_path_separator = " \u203A ";
constexpr float k_path_font_size = 11;

constexpr float k_tabs_indent = 8;
constexpr float k_tab_height = 30;
constexpr float k_tab_font_size = 13;
constexpr float k_tab_icon_size = 14;
constexpr float k_tab_icon_gap = 6;
// Holds the icon and its gap (14 + 6) and leaves 24, so 12 on each side of the centred contents.
constexpr float k_tab_extra_width = 44;  // beyond the label
constexpr float k_rename_width = 130;
constexpr float k_add_tab_gap = 2;
constexpr float k_add_tab_font_size = 18;
constexpr float k_settings_icon_size = 22;
constexpr float k_settings_right_margin = 12;

// Hashes the raw bytes of the value, so the whole id counts whatever its width, where PushID(int)
// takes only an int. Tying the ImGui id to the sheet and not to its position keeps an open menu
// with its sheet when the order changes.
void push_sheet_id(SheetId id) {
  const auto* bytes = reinterpret_cast<const char*>(&id.value);
  ImGui::PushID(bytes, bytes + sizeof id.value);
}

// A text of the project strip, centred in a row `row_height` high; clickable when
// `clickable`, then drawn in the text colour while hovered. Returns whether it was clicked.
bool path_text(const char* id, std::string_view text, ImU32 ink, float row_height, bool clickable) {
  ImFont* font = ImGui::GetFont();
  // The end pointer is passed because a string_view need not end in a null character.
  const ImVec2 size = font->CalcTextSizeA(k_path_font_size, FLT_MAX, 0, text.data(), text.data() + text.size());
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // ImGui asserts on a button of zero width, which an empty sheet name would give. The button also
  // moves the cursor, so the position is read before it.
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(std::max(size.x, 1.0f), row_height));
  if (clickable && ImGui::IsItemHovered()) {
    ink = ImGui::GetColorU32(ImGuiCol_Text);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  if (ImGui::IsItemVisible())
    ImGui::GetWindowDrawList()->AddText(font, k_path_font_size, ImVec2(pos.x, pos.y + (row_height - size.y) / 2),
                                        ink, text.data(), text.data() + text.size());
  // The invisible button reacts to clicks on plain text too, so the result is masked here.
  return clicked && clickable;
}

// Must run inside the open popup of the tab. The entries are built afresh each frame, so the
// enabled state of Delete follows the project while the menu is open.
void show_sheet_tab_menu(App& app, SheetId id, const Sheet& sheet) {
  for (const TabMenuEntry& entry : tab_menu_entries(app.project, sheet)) {
    if (entry.separator_before) ImGui::Separator();
    const bool clicked = entry.command == TabMenuCommand::DeleteSheet
                             ? menu_item_with_icon(app.textures, Icon::Delete, entry.label, entry.enabled)
                             : ImGui::MenuItem(entry.label, nullptr, false, entry.enabled);
    if (clicked) perform_tab_menu_command(app, id, sheet, entry.command);
  }
}

// Tab icons are painted after all tabs, grouped by image: each image switch costs a
// draw call, so the strip needs one per sheet kind rather than one per tab.
struct TabIcon {
  Icon icon;
  // Top left corner, in screen coordinates.
  ImVec2 min;
  ImU32 tint;
};

// Sorting by icon puts equal images next to each other. It must be called while the tabs' child
// window is current: the icons go to the current window's draw list and take its clipping.
void paint_tab_icons(TextureCache& textures, std::vector<TabIcon>& icons) {
  std::stable_sort(icons.begin(), icons.end(), [](const TabIcon& a, const TabIcon& b) { return a.icon < b.icon; });
  for (const TabIcon& icon : icons)
    paint_icon(textures, icon.icon, *ImGui::GetWindowDrawList(), icon.min, ImVec2(k_tab_icon_size, k_tab_icon_size),
               icon.tint);
}

// A sheet's tab: a click opens the sheet, a double click renames it, a secondary click
// opens its menu. Its icon joins `icons`.
void sheet_tab(App& app, SheetId id, const Sheet& sheet, bool active, std::vector<TabIcon>& icons) {
  const std::string label = tab_label(sheet.sheet_name, active && app.modified);
  ImFont* font = ImGui::GetFont();
  const ImVec2 text = font->CalcTextSizeA(k_tab_font_size, FLT_MAX, 0, label.c_str());
  const ImVec2 size(text.x + k_tab_extra_width, k_tab_height);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The id is the same for every tab; the sheet id pushed by show_sheet_tabs tells them apart.
  const bool clicked = ImGui::InvisibleButton("##tab", size);
  const bool hovered = ImGui::IsItemHovered();
  // A tab scrolled out of view keeps its button, and so its place in the row, but adds no drawing
  // and no icon.
  if (ImGui::IsItemVisible()) {
    const TabLook look = tab_look(active, hovered);
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    if (look.fill) dl.AddRectFilled(pos, ImVec2(pos.x + size.x, pos.y + size.y), look.fill, 6.0f,
                                    ImDrawFlags_RoundCornersTop);
    // Centres icon, gap and label as one block. A label 60 wide makes a tab of 104 and a block of
    // 80, so the icon starts 12 from the left edge and the label 32.
    const float x = pos.x + (size.x - (k_tab_icon_size + k_tab_icon_gap + text.x)) / 2;
    const float mid = pos.y + size.y / 2;
    icons.push_back({sheet_kind_icon(sheet.sheet_type), ImVec2(x, mid - k_tab_icon_size / 2), look.ink});
    dl.AddText(font, k_tab_font_size, ImVec2(x + k_tab_icon_size + k_tab_icon_gap, mid - text.y / 2), look.ink,
               label.c_str());
  }
  // The button reports a click on release, while a double click is seen on the second press. The
  // first click of a double click has therefore queued the opening before renaming starts.
  if (clicked && !active) open_sheet(app, id);
  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) start_renaming(app, id, sheet);
  // Attaches to the last item, so no other ImGui item may come between the tab's button and this
  // call; draw list calls add none.
  if (ImGui::BeginPopupContextItem("##tab_menu")) {
    show_sheet_tab_menu(app, id, sheet);
    ImGui::EndPopup();
  }
}

// The rename field in place of a tab. Losing the keyboard focus or Enter commits the
// name; Escape ends renaming without it (the field has put the old text back).
void sheet_tab_rename_field(App& app) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The group makes the dummy and the field count as one item, so SameLine puts the next tab to
  // the right of both.
  ImGui::BeginGroup();
  // Reserves the full size of a tab, as the field alone is lower and would change the height of
  // the row.
  ImGui::Dummy(ImVec2(k_rename_width, k_tab_height));
  const float field_height = k_tab_font_size + 2 * ImGui::GetStyle().FramePadding.y;
  ImGui::SetCursorScreenPos(ImVec2(pos.x, pos.y + (k_tab_height - field_height) / 2));
  text_field("##rename", app.rename_buffer, k_rename_width, k_tab_font_size);
  // Asks about the last item, so it must be read before EndGroup makes the group the last item.
  const bool lost_focus = ImGui::IsItemDeactivated();
  ImGui::EndGroup();
  // Escape is tested first because it also takes the focus from the field; with the tests the
  // other way round, cancelling would commit the name.
  if (key_pressed(ImGuiKey_Escape))
    app.renaming_sheet.reset();
  else if (lost_focus || key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter))
    commit_rename(app);
}

}  // namespace

void open_sheet(UiState& state, SheetId sheet) { state.push_action({SheetAction{SheetAction::OpenSheet{sheet}}}); }

// ---- Rules ----

std::string project_name(std::string_view path) {
  const auto stem = path_file_stem(path);
  return stem ? lossy_utf8(*stem) : std::string("Project");
}

// An empty stack gives no crumbs. For the path A, B with A deleted, the result is "?" and "B", and
// neither opens anything: A is gone and B is current. Names are copied, so the crumbs do not
// depend on the project afterwards.
std::vector<PathCrumb> navigation_crumbs(const Project& project, std::span<const SheetId> navigation_stack) {
  std::vector<PathCrumb> crumbs;
  crumbs.reserve(navigation_stack.size());
  for (std::size_t i = 0; i < navigation_stack.size(); ++i) {
    const SheetId id = navigation_stack[i];
    const Sheet* sheet = project.sheets.find(id);
    const bool current = i + 1 == navigation_stack.size();
    // A deleted sheet stays on the path; its crumb opens nothing.
    crumbs.push_back({sheet ? sheet->sheet_name : "?", sheet && !current ? std::optional(id) : std::nullopt, current});
  }
  return crumbs;
}

std::string tab_label(std::string_view sheet_name, bool unsaved_mark) {
  std::string label(sheet_name);
  if (unsaved_mark) label += " *";
  return label;
}

Icon sheet_kind_icon(SheetType kind) {
  switch (kind) {
    case SheetType::Main: return Icon::SheetMain;
    case SheetType::Subsystem: return Icon::SheetSubsystem;
    case SheetType::StateDiagram: return Icon::SheetState;
  }
  // Reached only for a value outside the enumerators. With no default case, the compiler can warn
  // when a new kind is not handled above.
  return Icon::SheetMain;
}

Action add_subsystem_sheet_action() { return {SheetAction{SheetAction::AddSheet{true, "subsystem"}}}; }

void start_renaming(UiState& state, SheetId id, const Sheet& sheet) {
  state.renaming_sheet = id;
  // The buffer is a copy, so typing leaves the sheet's name alone until commit_rename queues it.
  state.rename_buffer = sheet.sheet_name;
}

void commit_rename(UiState& state) {
  // Clears the id before anything else, so renaming ends even when the name is rejected, and a
  // second call finds no id and queues nothing.
  const std::optional<SheetId> id = std::exchange(state.renaming_sheet, std::nullopt);
  // "  Pump " is queued as "Pump", while a buffer of blanks queues nothing and the sheet keeps its
  // name.
  const std::string_view name = trim(state.rename_buffer);
  if (id && !name.empty()) state.push_action({SheetAction{SheetAction::RenameSheet{*id, std::string(name)}}});
}

// With one Main sheet and three Subsystem sheets, the Main one cannot be deleted and the other
// three can.
bool can_delete_sheet(const Project& project, const Sheet& sheet) {
  if (sheet.sheet_type != SheetType::Main) return true;
  const auto mains = std::count_if(project.sheets.begin(), project.sheets.end(),
                                   [](const SheetMap::Entry& e) { return e.sheet.sheet_type == SheetType::Main; });
  return mains > 1;
}

std::array<TabMenuEntry, 5> tab_menu_entries(const Project& project, const Sheet& sheet) {
  using C = TabMenuCommand;
  // Must use the same test as the ChangeKind case of perform_tab_menu_command, or the label would
  // promise the opposite change. A StateDiagram sheet gets the same label as a Main one.
  const char* change_kind = sheet.sheet_type == SheetType::Subsystem ? "Promote to Top-Level" : "Convert to Subsystem";
  return {{
      {"Rename", true, false, C::Rename},
      {change_kind, true, true, C::ChangeKind},
      {"Add Subsystem Sheet", true, true, C::AddSubsystemSheet},
      {"Add Top-Level Sheet", true, false, C::AddTopLevelSheet},
      {"Delete Sheet", can_delete_sheet(project, sheet), true, C::DeleteSheet},
  }};
}

void perform_tab_menu_command(UiState& state, SheetId id, const Sheet& sheet, TabMenuCommand command) {
  using S = SheetAction;
  switch (command) {
    case TabMenuCommand::Rename: start_renaming(state, id, sheet); return;
    case TabMenuCommand::ChangeKind:
      // The flag is true for every kind but Subsystem, in step with the label "Convert to
      // Subsystem".
      state.push_action({S{S::SetSheetKind{sheet.sheet_type != SheetType::Subsystem, id}}});
      return;
    case TabMenuCommand::AddSubsystemSheet: state.push_action(add_subsystem_sheet_action()); return;
    case TabMenuCommand::AddTopLevelSheet: state.push_action({S{S::AddSheet{false, "sheet"}}}); return;
    case TabMenuCommand::DeleteSheet: state.push_action({S{S::DeleteSheet{id}}}); return;
  }
}

// ---- Drawing ----

void show_project_strip_contents(App& app, std::uint8_t secondary_grey, std::uint8_t primary_grey) {
  const ImU32 muted = IM_COL32(secondary_grey, secondary_grey, secondary_grey, 255);
  const ImU32 current = IM_COL32(primary_grey, primary_grey, primary_grey, 255);
  const float row = ImGui::GetContentRegionAvail().y;
  // The separator text carries its own blanks, so ImGui must add no spacing between the pieces.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  if (path_text("##project", project_name(app.project.path), muted, row, true))
    open_sheet(app, app.project.main_sheet_id);
  ImGui::SameLine();
  path_text("##separator", k_path_separator, muted, row, false);
  const std::vector<PathCrumb> crumbs = navigation_crumbs(app.project, app.navigation_stack);
  for (std::size_t i = 0; i < crumbs.size(); ++i) {
    const PathCrumb& crumb = crumbs[i];
    ImGui::SameLine();
    // All crumbs share the ids "##crumb" and "##separator", and the same sheet may stand on the
    // path twice, so the index is what keeps them distinct.
    ImGui::PushID(static_cast<int>(i));
    // path_text returns true only when `opens` has a value, so it can be dereferenced here.
    if (path_text("##crumb", crumb.text, crumb.current ? current : muted, row, crumb.opens.has_value()))
      open_sheet(app, *crumb.opens);
    if (!crumb.current) {
      ImGui::SameLine();
      path_text("##separator", k_path_separator, muted, row, false);
    }
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
}

void show_sheet_tabs(App& app) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 area = ImGui::GetContentRegionAvail();
  const ImVec2 settings_size(k_settings_icon_size + 2 * style.FramePadding.x,
                             k_settings_icon_size + 2 * style.FramePadding.y);
  const float user_menu_width = settings_size.x + k_settings_right_margin;

  // The tabs, aligned to the strip's lower edge, in an area that leaves the settings
  // button its room; tabs beyond it are clipped (the wheel with Shift scrolls them).
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // The width is kept at 1 or more because ImGui reads zero and negative child sizes as relative
  // to the space left. EndChild is due whatever BeginChild returns.
  if (ImGui::BeginChild("##sheet_tabs", ImVec2(std::max(area.x - user_menu_width, 1.0f), area.y), false,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground)) {
    ImGui::SetCursorPos(ImVec2(k_tabs_indent, area.y - k_tab_height));
    std::vector<TabIcon> icons;
    bool first = true;
    for (const auto& [id, sheet] : app.project.sheets) {
      if (!first) ImGui::SameLine();
      first = false;
      push_sheet_id(id);
      // An empty optional equals no id, so without a rename every sheet gets its normal tab.
      if (app.renaming_sheet == id)
        sheet_tab_rename_field(app);
      else
        sheet_tab(app, id, sheet, id == app.active_sheet, icons);
      ImGui::PopID();
    }
    ImGui::SameLine(0, k_add_tab_gap);
    if (tab_button("+", false, k_add_tab_font_size)) app.push_action(add_subsystem_sheet_action());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Add subsystem sheet");
    // Must come before EndChild, and after the loop that fills the list.
    paint_tab_icons(app.textures, icons);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar(2);

  // The user menu at the right end: the settings button, centred vertically.
  ImGui::SetCursorPos(ImVec2(area.x - user_menu_width, (area.y - settings_size.y) / 2));
  if (icon_button(app.textures, Icon::Settings, app.show_settings, k_settings_icon_size, k_settings_icon_size))
    app.show_settings = !app.show_settings;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("App Settings");
}

}  // namespace qv
