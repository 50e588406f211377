/*
 * Shows the Add Block window while its flag in App is set and turns a clicked card into a pending
 * placement. Each frame builds the palette data for the search text, lets the panel draw it and
 * fill a fresh selection, and acts on that selection once the window has ended. The search text
 * and the sections' open states live in App and so outlast the frame.
 */
#include "view/block_selector.h"

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "model/palette_choice.h"
#include "view/app.h"
#include "view/block_palette.h"
#include "view/widgets.h"
#include "view/frame_hooks.h"
#include "view/theme.h"

namespace qv {

namespace {

constexpr float k_window_width = 300;
constexpr float k_right_gap = 40, k_top_gap = 60, k_height_less = 210;

bool chose_something(const PaletteSelection& s) {
  return s.block || s.subsystem_sheet || s.state_machine_sheet || s.group;
}

}  // namespace

void act_on_palette_selection(App& app, const PaletteSelection& selection, PaletteData& data) {
  if (!chose_something(selection)) {
    if (selection.close_requested) app.show_add_block = false;
    return;
  }
  const std::size_t sheets_before = app.project.sheets.size();
  auto built = build_palette_choice(app.project, app.block_registry, app.active_sheet, selection, data);
  // Tested before `built`, so a sheet added to the project is noted even when no placement comes
  // of the choice.
  if (app.project.sheets.size() != sheets_before) {
    // New sheets belong to the document even before the blocks are placed.
    app.note_unrecorded_change();
    app.ports_dirty = true;
  }
  if (!built) return;  // a sheet card whose type the catalogue lacks: the window stays
  app.pending_placement = PendingPlacement{std::move(built->blocks), std::move(built->connections), {}, {}};
  app.clear_selection();
  app.tool_mode = ToolMode::Selector;
  app.show_add_block = false;
}

void show_block_selector(App& app) {
  if (!app.show_add_block) return;
  std::string search_text = app.block_search_text;
  PaletteData data = build_palette_data(app.block_registry, app.project, app.active_sheet, search_text);
  add_default_section_states(data, app.palette_category_open);

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // A viewport 900 points high gives a window of 690. The floor of 1 matters in a very low
  // viewport, as ImGui takes a height of 0 as a request to fit the content.
  ImGui::SetNextWindowSize(ImVec2(k_window_width, std::max(vp->Size.y - k_height_less, 1.0f)));
  keep_next_window_inside("Add Block", window_area(), ImVec2(0, 0),
                          WindowPlace{ImVec2(vp->Pos.x + vp->Size.x - k_right_gap, vp->Pos.y + k_top_gap), ImVec2(1, 0)});
  PaletteSelection selection;
  if (ImGui::Begin("Add Block", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                             ImGuiWindowFlags_NoSavedSettings)) {
    const bool gui_dark = visuals_are_dark(ImGui::GetStyle());
    PalettePanel panel{data,      app.block_registry,
                       search_text, app.palette_category_open,
                       selection, painter_colors(active_canvas_colors(app.settings, gui_dark)),
                       app.fonts, app.textures,
                       [&] {
                         // The panel holds a reference to `data`, so this assignment changes what
                         // it draws next in the same frame. Nothing taken from the old data may be
                         // used after the call.
                         data = build_palette_data(app.block_registry, app.project, app.active_sheet, search_text);
                         add_default_section_states(data, app.palette_category_open);
                       }};
    show_palette_panel(panel);
  }
  ImGui::End();
  app.block_search_text = std::move(search_text);
  // `data` is the set the clicked card was drawn from, including a rebuild during this frame's
  // search.
  act_on_palette_selection(app, selection, data);
}

}  // namespace qv
