#include "view/app.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <utility>

#include "control/action_handler/dispatch.h"
#include "control/action_handler/file_actions.h"
#include "control/action_handler/hardware_actions.h"
#include "control/terminal_output.h"
#include "model/new_objects.h"
#include "model/port_sync/port_sync.h"
#include "view/fonts.h"
#include "view/frame_front.h"
#include "view/frame_hooks.h"
#include "view/panels.h"
#include "view/theme.h"

namespace qv {

App::App(ImGuiContext& gui) : App(gui, install_fonts(*gui.IO.Fonts)) {}

App::App(ImGuiContext& gui, CanvasFonts installed) : UiState(load_startup_state()), fonts(installed) {
  // Update check: the thread owns the sending end; nobody waits for it.
  update_receiver = start_update_check();

  // The new project (Project::new, made with the members) gets its ProjectSettings block,
  // and the first untitled name, as New gives one: the title names it from the start.
  populate_new_sheet(project, project.main_sheet_id, block_registry);
  project.path = next_untitled_name(project_names);
  project_names.push_back(project.path);
  project.set_output_timing(settings.codegen_defaults.output_timing);

  // Ports of every sheet, with the error colour of the colour set in force. What the
  // passes change is no user edit, so `modified` stays false.
  const Rgba error_color = active_canvas_colors(settings, visuals_are_dark(gui.Style)).error_color.opaque();
  sync_all_ports(project, block_registry, error_color);

  active_sheet = project.main_sheet_id;
  navigation_stack = {project.main_sheet_id};

  auto [sender, receiver] = make_channel<std::string>();
  service_channel = {std::move(sender), std::move(receiver)};

  menu = build_native_menu();
}

void App::update(Window& window) {
  FrameIo io{window.input(), {}, {}, window.should_close()};
  run_frame(io);
  window.request_close(io.close_requested);
  // The title is the same in most frames; the window hears only of changes.
  if (io.title != shown_title_) {
    window.set_title(io.title);
    shown_title_ = io.title;
  }
  if (io.repaint_within) window.request_repaint(*io.repaint_within);
}

void App::run_frame(FrameIo& io) {
  const bool text_focus = ImGui::GetIO().WantTextInput;
  take_key_equivalents(menu, io.input, text_focus);
  drain_menu_events(*this, io, text_focus);
  sync_menu_state(*this);
  io.title = window_title(project.path, modified);
  toggle_search_on_key(*this, io.input);
  if (!text_focus) test_configurable_shortcuts(*this, io.input);
  run_debug_keys(*this, io.input, text_focus);
  pump_terminal_output(terminal);
  take_chip_identification(*this);
  take_stop_outcomes(*this);
  // The console's duration and time step are set by simulation runs and by the live
  // stream (the catalogue has no "SolverConfig" block to read them from).
  take_telemetry(*this);

  perform_frame_actions(*this);
  collect_background_results(*this);

  draw_frame(*this, io);
  show_unsaved_changes_and_close_request(*this, io.close_requested);
}

void synchronise_ports_if_requested(App& app) {
  if (!app.ports_dirty) return;
  const Rgba error_color = active_canvas_colors(app.settings, visuals_are_dark(ImGui::GetStyle())).error_color.opaque();
  // What changed is drawn and validated afresh.
  for (SheetId id : sync_all_ports(app.project, app.block_registry, error_color))
    if (Sheet* sheet = app.project.sheets.find(id)) {
      sheet->needs_analysis = true;
      sheet->needs_validation = true;
    }
  app.ports_dirty = false;
}

void App::push_undo_snapshot(const Sheet& sheet) {
  undo_history.push(active_sheet, sheet);
  modified = true;
  ports_dirty = true;
}

}  // namespace qv
