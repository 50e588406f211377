/*
 * Draws the search window, the usages window and the subsystem chooser popup, all from state kept
 * in the App. The two windows share one hand-painted frame; their contents run inside it as a
 * callback and report through a local close flag and an optional hit. Both are acted on only after
 * the frame has ended, closing first and navigating second. Both windows light blocks through the
 * same usage_highlights set, so closing either one puts out the other's highlights too. The
 * chooser is opened by a one-shot request flag and answers with a queued action.
 */
#include "view/search_windows.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <utility>

#include "control/project_handler/sheet_actions.h"
#include "view/app.h"
#include "view/fonts.h"
#include "view/frame_hooks.h"
#include "view/panels.h"  // to_rect
#include "view/search_dialog.h"
#include "view/widgets.h"

namespace qv {

namespace {

constexpr float k_search_cap = 420, k_usages_cap = 400;
constexpr float k_results_top_gap = 60, k_side_gap = 40, k_margin = 12;
constexpr const char* k_chooser_id = "##open_subsystem";
constexpr float k_results_heading_size = 16;

// A soft shadow below and to the right of the box (min, max), in a few fading layers.
void draw_popup_shadow(ImDrawList& draw, ImVec2 min, ImVec2 max, float rounding) {
  // Painted widest first, with spreads 8, 6, 4 and 2. The faint layers overlap, so the shadow is
  // darkest near the box and fades outwards. It reaches half the spread to the left and nothing
  // above.
  constexpr int k_layers = 4;
  for (int i = k_layers; i >= 1; --i) {
    const float spread = 2.0f * static_cast<float>(i);
    draw.AddRectFilled(ImVec2(min.x - spread / 2, min.y), ImVec2(max.x + spread, max.y + spread), IM_COL32(0, 0, 0, 12),
                       rounding + spread);
  }
}

// A fixed, untitled, front-most area with the popup look; `content` gets its width.
template <class Content>
void show_search_area(const char* title, float cap, Content content) {
  const Rect area = search_area_rect(to_rect(ImGui::GetMainViewport()->Pos, ImGui::GetMainViewport()->Size), cap);
  ImGui::SetNextWindowPos(ImVec2(area.min.x, area.min.y));
  // Equal minimum and maximum widths pin the width, while the height stays free to follow the
  // contents.
  ImGui::SetNextWindowSizeConstraints(ImVec2(area.width(), 0), ImVec2(area.width(), FLT_MAX));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(k_margin, k_margin));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoBackground;
  if (ImGui::Begin(title, nullptr, flags)) {
    // Drawn by hand so that the shadow lies under the fill: the window's fill and
    // outline, with the corners of a menu.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    keep_in_front_with_popups();
    const ImGuiStyle& style = ImGui::GetStyle();
    ImDrawList& draw = *window->DrawList;
    // The shadow reaches past the window's edges, where the window's own clip rectangle would cut
    // it off. The pop must come before the contents are drawn.
    draw.PushClipRectFullScreen();
    const ImVec2 min = window->Pos, max(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
    draw_popup_shadow(draw, min, max, style.PopupRounding);
    draw.AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_WindowBg), style.PopupRounding);
    draw.AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), style.PopupRounding);
    draw.PopClipRect();
    content(area.width());
  }
  // ImGui needs End even when Begin returned false, and the pop count must match the two style
  // pushes above.
  ImGui::End();
  ImGui::PopStyleVar(2);
}

void show_sheet_chooser(App& app) {
  // The exchange clears the request, so the popup opens once and a later dismissal is not undone
  // on the next frame.
  if (std::exchange(app.open_subsystem_request, false)) ImGui::OpenPopup(k_chooser_id);
  ImGui::SetNextWindowPos(ImVec2(app.open_subsystem_pos.x, app.open_subsystem_pos.y));
  if (!ImGui::BeginPopup(k_chooser_id)) return;  // an outside click closes it
  std::optional<std::string> chosen;
  show_open_subsystem_popup(app.subsystem_choices, chosen);
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  if (chosen) app.push_action({SheetAction{SheetAction::OpenSheetByName{std::move(*chosen)}}});
}

}  // namespace

Rect search_area_rect(const Rect& screen, float cap) {
  // A screen 1000 wide from x = 0 with a cap of 420 gives x from 290 to 710; one 400 wide gives
  // 360, from 20 to 380. The returned height is zero, since the contents decide it.
  const float w = std::min(screen.width() - k_side_gap, cap);
  const float x = (screen.min.x + screen.max.x) / 2 - w / 2;
  return {{x, screen.min.y + k_results_top_gap}, {x + w, screen.min.y + k_results_top_gap}};
}

void close_search_window(App& app) {
  app.show_search = false;
  // Query and results go together: the dialog searches only when the query changes, and its Enter
  // key acts on the results even while the query is empty.
  app.search_query.clear();
  app.search_results.clear();
  app.search_selected = 0;
  app.usage_highlights.clear();
  app.highlight_expiry.reset();
}

void close_usages_window(App& app) {
  app.show_find_usages = false;
  app.usage_results.clear();
  app.usages_selected = 0;
  app.usage_highlights.clear();
}

// `chosen` is left untouched unless a name is clicked. Call it between BeginPopup and EndPopup, as
// a click closes the current popup.
void show_open_subsystem_popup(const std::vector<std::string>& names, std::optional<std::string>& chosen) {
  {
    const ScopedFont heading(k_results_heading_size, FontStyle::Strong);
    ImGui::TextUnformatted("Open Subsystem");
  }
  ImGui::Separator();
  for (const std::string& name : names) {
    if (ImGui::Selectable(name.c_str())) {
      chosen = name;
      ImGui::CloseCurrentPopup();
    }
  }
}

void show_search_windows(App& app) {
  if (app.show_search) {
    bool close = false;
    std::optional<SearchResult> hit;
    show_search_area("Search", k_search_cap, [&](float width) {
      show_search_dialog(width, app.block_registry, app.search_query, app.search_results, app.search_selected,
                         app.usage_highlights, app.highlight_expiry, app.project, app.active_sheet, close, hit);
    });
    // The hit is a copy of its row, so it outlives the clearing of the results here.
    if (close) close_search_window(app);
    if (hit) navigate_to_hit(app, *hit);
  }
  if (app.show_find_usages) {
    bool close = false;
    std::optional<SearchResult> hit;
    show_search_area("Find All Usages", k_usages_cap, [&](float width) {
      show_find_usages_dialog(width, close, app.usage_results, app.usages_selected, hit);
    });
    if (close) close_usages_window(app);
    if (hit) navigate_to_hit(app, *hit);
  }
  show_sheet_chooser(app);
}

}  // namespace qv
