// The floating windows of the frame (the window table): toolbar, property windows,
// Analysis Console, Terminal, About, App Settings, the two dialogs and the
// "Unsaved Changes" question with the close request.
#include <imgui_internal.h>

#include <cmath>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "control/analysis_results.h"
#include "control/terminal_output.h"
#include "control/action_handler/file_actions.h"
#include "control/action_handler/hardware_actions.h"  // project_rust_minimum
#include "control/toolchain_check.h"
#include "control/unsaved_changes.h"
#include "model/validation/validation.h"
#include "view/about_window.h"
#include "view/analysis_console.h"
#include "view/dialog.h"
#include "view/frame_hooks.h"
#include "view/panels.h"
#include "view/property_editor/block_properties.h"
#include "view/property_editor/label.h"
#include "view/settings_dialog.h"
#include "view/terminal_window.h"
#include "view/widgets.h"

namespace qv {

namespace {

constexpr float k_property_width = 300;
constexpr float k_property_height = 420;
constexpr float k_property_least_height = 150;
constexpr const char* k_console_title = "Analysis Console";
constexpr const char* k_terminal_title = "Terminal";
const ImVec2 k_terminal_first_offset{60, 20};  // from the top left of the room below the strips
constexpr double k_output_repaint_seconds = 0.1;
constexpr double k_progress_repaint_seconds = 0.05;
// The two question windows: no title bar, fixed in place, as large as their content.
constexpr ImGuiWindowFlags k_dialog_flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                            ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove |
                                            ImGuiWindowFlags_AlwaysAutoResize;

Rect screen_rect() {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  return to_rect(vp->Pos, vp->Size);
}

Rect current_window_rect() { return to_rect(ImGui::GetWindowPos(), ImGui::GetWindowSize()); }

// A window fixed at the centre of the window area, whole inside it, at least
// `min_width` wide where the area allows (call after a size asked for it).
void place_centred(const char* name, float min_width = 0) {
  const Rect area = window_area();
  keep_next_window_inside(name, area, ImVec2(min_width, 0),
                          WindowPlace{ImVec2(area.center().x, area.center().y), ImVec2(0.5f, 0.5f)});
}

// The frame of the three property windows: title bar without close button,
// collapsible, 300 wide, not resizable, at its docking place while docked. Runs the
// snap test after drawing and records the window's rectangle and width.
// The window and its child windows are neither drawn nor under the pointer in the next
// frame: a frame laid out at a size or place the window is about to leave.
void hide_this_frame(ImGuiWindow* window) {
  window->Hidden = true;
  for (ImGuiWindow* child : window->DC.ChildWindows) hide_this_frame(child);
}

template <class Content>
void property_window(App& app, const char* title, Content&& content) {
  const float tabs_bottom = app.sheet_tabs_bottom.value_or(content_top() + 40);
  const ImVec2 dock = property_dock_position(app.properties_width, tabs_bottom);
  ImGui::SetNextWindowSize(ImVec2(k_property_width, k_property_height), ImGuiCond_FirstUseEver);
  const Rect area = window_area();
  // Docked, it keeps its place and is cut short above the toolbar, or where that leaves
  // too little, at the window's bottom.
  if (app.property_windows_docked) {
    Rect docked{{area.min.x, std::min(dock.y, area.max.y)}, area.max};
    if (app.toolbar_rect && app.toolbar_rect->min.y - 10 - docked.min.y >= k_property_least_height)
      docked.max.y = std::min(docked.max.y, app.toolbar_rect->min.y - 10);
    keep_next_window_inside(title, docked, ImVec2(k_property_width, 0), WindowPlace{dock});
  }
  else
    keep_next_window_inside(title, area, ImVec2(k_property_width, 0));
  bool moving = false;
  ImVec2 pos;
  // A window that appears because of a canvas selection leaves the canvas its gesture.
  if (ImGui::Begin(title, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoFocusOnAppearing)) content();
  moving = current_window_is_moving();
  pos = ImGui::GetWindowPos();
  app.properties_rect = current_window_rect();
  // The width its content asked for takes effect in the next frame, and the docked
  // place with it. A frame drawn at another width or place is not shown: what the user
  // sees is where a click lands.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  app.properties_width = window->SizeFull.x;
  const ImVec2 settled = property_dock_position(app.properties_width, tabs_bottom);
  if (std::abs(window->SizeFull.x - window->Size.x) >= 0.5f ||
      (app.property_windows_docked && !moving && (std::abs(pos.x - settled.x) >= 0.5f || std::abs(pos.y - settled.y) >= 0.5f)))
    hide_this_frame(window);
  ImGui::End();
  snap_to_dock(moving, pos, app.property_windows_docked, dock);
}

}  // namespace

void show_toolbar_window(App& app, const FrameLook&, bool& drawn) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  keep_next_window_inside("Toolbar", window_area(), ImVec2(0, 0),
                          WindowPlace{ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y - 30), ImVec2(0.5f, 1.0f)});
  ImGui::PushStyleColor(ImGuiCol_WindowBg, scaled_color(ImGui::GetStyleColorVec4(ImGuiCol_FrameBg), 0.8f));
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::Begin("Toolbar", nullptr, flags)) show_toolbar_contents(app);
  app.toolbar_rect = current_window_rect();
  drawn = true;
  ImGui::End();
  ImGui::PopStyleColor();
}

void run_validation_step(App& app) {
  Sheet* sheet = &app.project.sheet(app.active_sheet);
  if (sheet->needs_validation) validate_project(*sheet, app.block_registry, app.hardware);
}

void show_property_window(App& app) {
  app.properties_rect.reset();
  Sheet* sheet = &app.project.sheet(app.active_sheet);
  switch (property_window_for(app.selection)) {
    case PropertyWindow::None: return;
    case PropertyWindow::Sheet:
      property_window(app, "Sheet Properties", [&] { show_sheet_properties_contents(app); });
      return;
    case PropertyWindow::Block: {
      const ObjectId id = *app.selection.blocks.begin();
      auto it = std::find_if(sheet->blocks.begin(), sheet->blocks.end(), [&](const Block& b) { return b.id == id; });
      if (it == sheet->blocks.end()) return;
      const std::size_t index = static_cast<std::size_t>(it - sheet->blocks.begin());
      const BlockType* type = app.block_registry.block_type_at(it->block_type_index);
      if (!type) {
        std::fprintf(stderr, "Error: Block type index %zu out of bounds for pool!\n", it->block_type_index);
        return;
      }
      const BlockType type_copy = *type;
      std::vector<std::string> subsystem_names;
      for (const auto& [sheet_id, s] : app.project.sheets)
        if (s.sheet_type == SheetType::Subsystem) subsystem_names.push_back(s.sheet_name);
      property_window(app, "Properties", [&] {
        BlockPropertiesContext ctx{*sheet, app, index, type_copy,
                                   type_copy.display_name.empty() ? type_copy.name : type_copy.display_name,
                                   subsystem_names};
        show_block_properties(ctx);
        if (ctx.parameters_changed) {
          sheet->needs_analysis = true;
          sheet->needs_validation = true;
        }
      });
      return;
    }
    case PropertyWindow::Label: {
      const ObjectId id = *app.selection.data_labels.begin();
      auto it = std::find_if(sheet->data_labels.begin(), sheet->data_labels.end(),
                             [&](const DataLabel& l) { return l.id == id; });
      if (it == sheet->data_labels.end()) return;
      const std::size_t index = static_cast<std::size_t>(it - sheet->data_labels.begin());
      property_window(app, "Label Properties", [&] { show_label_properties(app, *sheet, index); });
      return;
    }
  }
}

void show_analysis_console_window(App& app, bool toolbar_drawn) {
  if (!app.show_analysis_console) {
    app.console_rect.reset();
    app.console_width.reset();
    app.analysis_console_docked = true;
    return;
  }
  const std::optional<Rect> toolbar = toolbar_drawn ? app.toolbar_rect : std::nullopt;
  const Vec2 place = console_dock_position(screen_rect(), app.console_width, toolbar);
  ImVec2 dock(place.x, place.y);
  ImGui::SetNextWindowSize(ImVec2(1000, 380), ImGuiCond_FirstUseEver);
  const Rect area = window_area();
  if (app.analysis_console_docked)
    dock = keep_next_window_inside(k_console_title, console_dock_area(area, app.canvas_top.value_or(area.min.y), toolbar),
                                   ImVec2(0, k_console_least_height), WindowPlace{dock})
               .value_or(dock);
  else
    keep_next_window_inside(k_console_title, area, ImVec2(0, k_console_least_height));
  bool open = true;
  // Opened by a run's end as often as by the user.
  if (ImGui::Begin(k_console_title, &open, opens_without_keys_flags())) {
    Sheet* sheet = &app.project.sheet(app.active_sheet);
    show_analysis_console(app, *sheet);
  }
  const bool moving = current_window_is_moving();
  const ImVec2 pos = ImGui::GetWindowPos();
  app.console_rect = current_window_rect();
  app.console_width = ImGui::GetWindowWidth();
  ImGui::End();
  if (!open) app.show_analysis_console = false;
  snap_to_dock(moving, pos, app.analysis_console_docked, dock);
}

void show_terminal_window(App& app, FrameIo& io) {
  if (!app.show_terminal) return;
  if (pump_terminal_output(app.terminal)) io.request_repaint(0);
  ImGui::SetNextWindowSize(ImVec2(700, 450), ImGuiCond_FirstUseEver);
  // Below the strips: a refusal that opens the Terminal says itself in the strip at the
  // top, all of whose lines stay readable, and the sheet tabs stay in reach. From its
  // first frame on: ImGui's own first place (or the one remembered from the last
  // session) may lie over them.
  Rect area = window_area();
  if (app.canvas_top) area.min.y = std::clamp(*app.canvas_top, area.min.y, area.max.y);
  std::optional<WindowPlace> first;
  if (!ImGui::FindWindowByName(k_terminal_title)) {
    const ImGuiWindowSettings* remembered = ImGui::FindWindowSettings(ImHashStr(k_terminal_title));
    first = WindowPlace{remembered ? ImVec2(remembered->Pos.x, remembered->Pos.y)
                                   : ImVec2(area.min.x + k_terminal_first_offset.x, area.min.y + k_terminal_first_offset.y)};
  }
  keep_next_window_inside(k_terminal_title, area, ImVec2(0, 0), first);
  bool open = true;
  if (ImGui::Begin(k_terminal_title, &open, opens_without_keys_flags())) show_terminal_contents(app);
  ImGui::End();
  if (!open) app.show_terminal = false;
  if (app.terminal.busy) io.request_repaint(k_output_repaint_seconds);
}

void pace_repaints(const App& app, FrameIo& io) {
  // Output keeps flowing into an open terminal without input; the live stream of a
  // programmed board asks for the same pace when it arrives.
  if (app.show_terminal) io.request_repaint(k_output_repaint_seconds);
  if (app.target_running) io.request_repaint(k_output_repaint_seconds);
  // The answer of an open file panel is polled, not announced.
  if (app.file_panel) io.request_repaint(k_output_repaint_seconds);
  // The progress of a simulation run moves on without input.
  if (app.simulation_job) io.request_repaint(k_progress_repaint_seconds);
  // So do the panes' analyses, whose results show as they arrive.
  if (analyses_running(app)) io.request_repaint(k_progress_repaint_seconds);
  // A success notice goes at its expiry.
  if (app.file_notice && app.file_notice->expiry)
    io.request_repaint(std::max(
        std::chrono::duration<double>(*app.file_notice->expiry - std::chrono::steady_clock::now()).count(), 0.0));
}

void show_about_window(App& app, const FrameLook& look) {
  if (!app.show_about) return;
  ImGui::SetNextWindowSize(ImVec2(450, 0), ImGuiCond_FirstUseEver);
  place_centred("About Quorvane");
  ImGui::PushStyleColor(ImGuiCol_WindowBg, look.modal_fill);
  bool open = true;
  bool close = false;
  if (ImGui::Begin("About Quorvane", &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove)) {
    keep_in_front_with_popups();
    show_about_contents(close);
  }
  ImGui::End();
  ImGui::PopStyleColor();
  app.show_about = open && !close;
}

void show_settings_window_frame(App& app, const FrameLook& look, const FrameInput& input) {
  if (!app.show_settings) return;
  // Keeps app.toolchain_status current, which the Compiler tab shows.
  spawn_toolchain_check(app, project_rust_minimum(app));
  place_centred("App Settings", 560);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, look.modal_fill);
  bool open = true;
  bool close = false;
  // A toolchain installation's end opens it too.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_AlwaysAutoResize | opens_without_keys_flags();
  if (ImGui::Begin("App Settings", &open, flags)) {
    keep_in_front_with_popups();
    close = show_settings_window(app, input);
  }
  ImGui::End();
  ImGui::PopStyleColor();
  app.show_settings = close ? false : open;
}

void show_confirmation_window(App& app) {
  if (!app.confirmation_dialog) return;
  place_centred("Confirmation", 300);
  std::optional<DialogAction> pending;
  bool open = true;
  if (ImGui::Begin("Confirmation", nullptr, k_dialog_flags | opens_without_keys_flags())) {
    keep_in_front_with_popups();  // above a window that opens later, without its keys
    show_confirmation_dialog(app.confirmation_dialog, pending, open);
  }
  ImGui::End();
  if (open) return;
  app.confirmation_dialog.reset();
  if (pending) app.push_action({std::move(*pending)});
}

void show_chip_mismatch_window(App& app) {
  if (!app.chip_mismatch_dialog) return;
  place_centred("ChipMismatch", 460);
  std::optional<DialogAction> pending;
  bool close = false;
  if (ImGui::Begin("ChipMismatch", nullptr, k_dialog_flags | opens_without_keys_flags())) {
    keep_in_front_with_popups();
    show_chip_mismatch_dialog(app.chip_mismatch_dialog, app.project, pending, close);
  }
  ImGui::End();
  if (!close) return;
  app.chip_mismatch_dialog.reset();
  if (pending) app.push_action({std::move(*pending)});
}

void show_probe_choice_window(App& app) {
  if (!app.probe_choice_dialog) return;
  place_centred("Choose Probe", 460);
  std::optional<DialogAction> pending;
  bool close = false;
  if (ImGui::Begin("Choose Probe", nullptr, k_dialog_flags | opens_without_keys_flags())) {
    keep_in_front_with_popups();
    show_probe_choice_dialog(app.probe_choice_dialog, pending, close);
  }
  ImGui::End();
  if (!close) return;
  app.probe_choice_dialog.reset();
  if (pending) app.push_action({std::move(*pending)});
}

void show_changed_file_window(App& app) {
  if (!app.changed_file_question || app.changed_file_question->answer) return;
  show_modal_backdrop(true);
  place_centred("File Changed on Disk", 350);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24, 24));
  bool cancel = false, overwrite = false, save_as = false;
  if (ImGui::Begin("File Changed on Disk", nullptr, k_dialog_flags)) {
    keep_in_front_with_popups();
    show_changed_file_dialog(app.changed_file_question->path, cancel, overwrite, save_as);
  }
  ImGui::End();
  ImGui::PopStyleVar();
  if (cancel) app.changed_file_question->answer = ChangedFileAnswer::Cancel;
  if (overwrite) app.changed_file_question->answer = ChangedFileAnswer::Overwrite;
  if (save_as) app.changed_file_question->answer = ChangedFileAnswer::SaveAs;
}

void show_unsaved_changes_and_close_request(App& app, bool& close) {
  // A file panel, and the question of a save under way, are modal too: the question
  // waits until they have answered.
  if (app.show_unsaved_changes && !file_action_waiting(app)) {
    show_modal_backdrop(true);
    place_centred("Unsaved Changes", 350);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24, 24));
    bool save = false, answered = false, dont_save = false;
    if (ImGui::Begin("Unsaved Changes", nullptr, k_dialog_flags)) {
      keep_in_front_with_popups();
      show_unsaved_changes_dialog(unsaved_changes_message(app.held_by_question), save, answered, dont_save);
    }
    ImGui::End();
    ImGui::PopStyleVar();
    if (answered)
      answer_unsaved_changes(app, save        ? UnsavedChangesAnswer::Save
                                  : dont_save ? UnsavedChangesAnswer::DontSave
                                              : UnsavedChangesAnswer::Cancel,
                             close);
  }
  finish_save_for_question(app, close);
  refuse_close_while_unsaved(app, close);
}

}  // namespace qv
