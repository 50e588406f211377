#include "view/panels.h"

#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

#include "control/action_handler/simulation.h"
#include "view/canvas.h"
#include "view/file_notice.h"
#include "view/simulation_progress.h"
#include "view/frame_hooks.h"
#include "view/theme.h"
#include "view/update_notice.h"
#include "view/widgets.h"

namespace qv {

namespace {

constexpr float k_tab_strip_height = 40;      // tabs 30 high along its lower edge
constexpr float k_project_strip_height = 18;  // one line of the path
constexpr float k_least_status_strip_width = 360;

constexpr ImGuiWindowFlags k_panel_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                           ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoScrollWithMouse;

ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

struct StripStyle {
  ImU32 fill;
  ImVec2 margin;   // inner margin: left/right, top/bottom
  bool separator;  // a line along the bottom edge
};

// A strip across the window at `y`, `content_height` high plus its margins; returns
// the y below it.
float show_strip(const char* id, float y, float content_height, const StripStyle& style,
                 const std::function<void()>& content) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float height = content_height + 2 * style.margin.y;
  ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x, y));
  ImGui::SetNextWindowSize(ImVec2(vp->WorkSize.x, height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, style.margin);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, style.fill);
  if (ImGui::Begin(id, nullptr, k_panel_flags | ImGuiWindowFlags_NoScrollbar)) {
    content();
    if (style.separator) {
      const ImVec2 min = ImGui::GetWindowPos();
      const float bottom = min.y + height - 1;
      ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, bottom), ImVec2(min.x + vp->WorkSize.x, bottom),
                                          ImGui::GetColorU32(ImGuiCol_Separator));
    }
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  return y + height;
}

void show_central_panel(App& app, float top, const FrameLook& look, const FrameInput& keys) {
  // A strip that comes or goes above the canvas moves its top edge, not the sheet.
  if (app.canvas_top && top != *app.canvas_top) follow_canvas_top(app.canvas_view, top - *app.canvas_top);
  app.canvas_top = top;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float bottom = vp->WorkPos.y + vp->WorkSize.y;
  ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x, top));
  ImGui::SetNextWindowSize(ImVec2(vp->WorkSize.x, std::max(bottom - top, 1.0f)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, look.panel_fill);
  if (ImGui::Begin("##central_panel", nullptr, k_panel_flags | ImGuiWindowFlags_NoScrollbar)) {
    Sheet* sheet = &app.project.sheet(app.active_sheet);
    const SheetNumbering numbering = app.project.sheet_numbering(app.active_sheet);
    const OutputTiming timing = app.project.output_timing();
    show_canvas(app.canvas_view, *sheet, app, numbering, timing, keys);
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

}  // namespace

FrameLook apply_frame_style() {
  ImGuiStyle& style = ImGui::GetStyle();
  FrameLook look;
  look.dark = visuals_are_dark(style);
  const ImVec4 active = look.dark ? rgb(0, 119, 204) : rgb(102, 178, 255);
  style.Colors[ImGuiCol_ButtonActive] = active;
  style.Colors[ImGuiCol_FrameBgActive] = active;
  style.Colors[ImGuiCol_HeaderActive] = active;
  style.Colors[ImGuiCol_SliderGrabActive] = active;
  style.WindowRounding = 12;
  look.panel_fill = look.dark ? IM_COL32(45, 45, 45, 255) : IM_COL32(248, 248, 248, 255);
  look.modal_fill = look.dark ? IM_COL32(25, 25, 25, 255) : IM_COL32(210, 210, 210, 255);
  return look;
}

ImU32 scaled_color(ImVec4 c, float factor) {
  auto channel = [&](float v) { return static_cast<ImU32>(std::min(std::round(v * 255.0f * factor), 255.0f)); };
  return IM_COL32(channel(c.x), channel(c.y), channel(c.z), channel(c.w));
}

PropertyWindow property_window_for(const Selection& selection) {
  const std::size_t b = selection.blocks.size(), w = selection.connections.size(), l = selection.data_labels.size();
  if (b + w + l == 0) return PropertyWindow::Sheet;
  if (b + l == 1) return l == 0 ? PropertyWindow::Block : PropertyWindow::Label;
  return PropertyWindow::None;
}

Vec2 console_dock_position(const Rect& screen, std::optional<float> console_width,
                           std::optional<Rect> toolbar_this_frame) {
  const float half = console_width ? *console_width / 2 : 500.0f;
  const float bottom = toolbar_this_frame ? toolbar_this_frame->min.y - 40 : screen.max.y - 100;
  return {screen.center().x - half, bottom - 380};
}

Rect console_dock_area(const Rect& area, float strips_bottom, std::optional<Rect> toolbar_this_frame) {
  const float line = toolbar_this_frame ? toolbar_this_frame->min.y - 40 : area.max.y - 100;
  float top = std::clamp(strips_bottom, area.min.y, area.max.y), bottom = line;
  if (bottom - top < k_console_least_height) bottom = area.max.y;
  if (bottom - top < k_console_least_height) top = std::max(area.max.y - k_console_least_height, area.min.y);
  return {{area.min.x, top}, {area.max.x, bottom}};
}

// The width the contents of a status strip lay out in: the window's, or while the
// property windows are docked, up to 10 points short of their column, which lies over
// the strips' right ends.
float status_strip_width(const App& app) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float full = vp->WorkSize.x;
  if (!app.property_windows_docked) return full;
  const float left_of_dock = property_dock_position(app.properties_width, 0).x - 10 - vp->WorkPos.x;
  return std::clamp(left_of_dock, std::min(full, k_least_status_strip_width), full);
}

float show_top_strips(App& app, const FrameLook& look) {
  // Top down, below the menu bar: the update strip, the sheet tabs and the project
  // strip, which stay in place whatever comes and goes below them; then the strips of
  // what the user asked for (a file's notice, a refusal, a run's progress).
  float y = content_top();
  if (app.available_update)
    y = show_strip("##update_strip", y, k_update_row_height, {k_update_strip_fill, k_update_strip_margin, true},
                   [&] { show_update_strip_contents(app); });
  y = show_strip("##sheet_tab_strip", y, k_tab_strip_height,
                 {look.dark ? IM_COL32(25, 25, 25, 255) : IM_COL32(210, 210, 210, 255), ImVec2(0, 0), false},
                 [&] { show_sheet_tabs(app); });
  app.sheet_tabs_bottom = y;
  y = show_strip("##project_strip", y, k_project_strip_height,
                 {look.dark ? IM_COL32(45, 45, 45, 255) : IM_COL32(255, 255, 255, 255), ImVec2(12, 3), true},
                 [&] { show_project_strip_contents(app, look.dark ? 120 : 150, look.dark ? 210 : 40); });
  const float status_width = status_strip_width(app);
  if (app.file_notice && app.file_notice->expiry && std::chrono::steady_clock::now() >= *app.file_notice->expiry)
    app.file_notice.reset();
  if (app.file_notice) {
    const FileNotice& notice = *app.file_notice;
    bool dismissed = false;
    y = show_strip("##file_notice_strip", y, file_notice_height(notice, status_width),
                   {notice.report.failed ? k_file_failure_fill : k_file_success_fill, k_file_notice_margin, true},
                   [&] { dismissed = show_file_notice(notice, status_width); });
    if (dismissed) app.file_notice.reset();
  }
  if (app.simulation_job) {
    bool cancel = false;
    y = show_strip("##simulation_strip", y, k_update_row_height,
                   {k_simulation_strip_fill, k_simulation_strip_margin, true},
                   [&] { cancel = show_simulation_progress(*app.simulation_job, status_width); });
    if (cancel) cancel_simulation(app);
  }
  return y;
}

void draw_frame(App& app, FrameIo& io) {
  const FrameLook look = apply_frame_style();
  show_native_menu(app, io);
  // Behind the About and settings windows the canvas takes no keys.
  const bool modal = app.show_about || app.show_settings;
  show_central_panel(app, show_top_strips(app, look), look, modal ? FrameInput{} : io.input);

  // The modal gate: a file panel, About, settings and the questions ("Unsaved Changes",
  // a Save over a changed file) take every click; the canvas stays visible.
  if (app.file_panel) {
    show_modal_backdrop(true);
  } else if (app.show_about || app.show_settings) {
    const bool picking_canvas_colours =
        app.show_settings && app.settings_tab == SettingsTab::Canvas && app.color_popup_open;
    show_modal_backdrop(!picking_canvas_colours);
  } else if (!app.show_unsaved_changes && !app.changed_file_question) {  // the questions lay their own backdrops, last
    bool toolbar_drawn = false;
    show_toolbar_window(app, look, toolbar_drawn);
    run_validation_step(app);
    show_property_window(app);
    show_analysis_console_window(app, toolbar_drawn);
    show_block_selector(app);
    show_terminal_window(app, io);
  }
  pace_repaints(app, io);
  show_search_windows(app);
  show_about_window(app, look);
  show_settings_window_frame(app, look, io.input);
  show_confirmation_window(app);
  show_chip_mismatch_window(app);
  show_probe_choice_window(app);
  show_changed_file_window(app);
}

}  // namespace qv
