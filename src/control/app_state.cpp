#include "control/app_state.h"

#include <utility>

#include "control/action_handler/file_actions.h"
#include "control/canvas_theme.h"
#include "model/new_objects.h"
#include "model/port_sync/port_sync.h"

namespace qv {

namespace {

Rgba port_error_color(const AppState& app) {
  return active_canvas_colors(app.settings, app.screen->visuals_are_dark()).error_color.opaque();
}

}  // namespace

AppState::AppState(std::unique_ptr<ScreenServices> screen_services)
    : UiState(load_startup_state()), screen(std::move(screen_services)) {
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
  sync_all_ports(project, block_registry, port_error_color(*this));

  active_sheet = project.main_sheet_id;
  navigation_stack = {project.main_sheet_id};

  auto [sender, receiver] = make_channel<std::string>();
  service_channel = {std::move(sender), std::move(receiver)};
}

void AppState::push_undo_snapshot(const Sheet& sheet) {
  undo_history.push(active_sheet, sheet);
  refusal_marks.clear();  // they tell of the project before the edit
  modified = true;
  ports_dirty = true;
}

void synchronise_ports_if_requested(AppState& app) {
  if (!app.ports_dirty) return;
  // What changed is drawn and validated afresh.
  for (SheetId id : sync_all_ports(app.project, app.block_registry, port_error_color(app)))
    if (Sheet* sheet = app.project.sheets.find(id)) {
      sheet->needs_analysis = true;
      sheet->needs_validation = true;
    }
  app.ports_dirty = false;
}

}  // namespace qv
