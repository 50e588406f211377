#include "control/app_state.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "control/action_handler/file_actions.h"
#include "control/canvas_theme.h"
#include "model/new_objects.h"
#include "model/port_sync/port_sync.h"
#include "model/transition_conditions.h"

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

void AppState::note_unrecorded_change() {
  modified = true;
  undo_history.forget_saved();
}

void forget_sheet_views(AppState& app, SheetId id) {
  std::erase(app.navigation_stack, id);
  if (app.navigation_stack.empty()) app.navigation_stack = {app.project.main_sheet_id};
  const auto drop_rows = [id](std::vector<SearchResult>& rows, std::uint64_t& selected) {
    std::erase_if(rows, [id](const SearchResult& r) { return r.sheet == id; });
    selected = std::min<std::uint64_t>(selected, rows.empty() ? 0 : rows.size() - 1);
  };
  drop_rows(app.search_results, app.search_selected);
  drop_rows(app.usage_results, app.usages_selected);
}

namespace {

// Whether the transition still holds the condition, as condition_text shows it.
bool condition_present(const AppState& app, const DroppedCondition& d) {
  const Sheet* sheet = app.project.sheets.find(d.sheet);
  if (!sheet) return false;
  for (const Block& b : sheet->blocks) {
    if (b.id != d.transition) continue;
    const std::string* stored = b.string_parameter("conditions");
    if (!stored) return false;
    for (const TransitionCondition& c : read_conditions(*stored))
      if (trim(condition_text(c)) == d.condition) return true;
    return false;
  }
  return false;
}

// The strip that said conditions were dropped goes once every one of them is back.
void forget_restored_conditions(AppState& app) {
  if (app.notice_dropped.empty()) return;
  std::erase_if(app.notice_dropped, [&](const DroppedCondition& d) { return condition_present(app, d); });
  if (!app.notice_dropped.empty()) return;
  if (app.file_notice && app.file_notice->report.line == app.notice_dropped_text) app.file_notice.reset();
  app.notice_dropped_text.clear();
}

}  // namespace

void synchronise_ports_if_requested(AppState& app) {
  if (!app.ports_dirty) return;
  DroppedConditions dropped;
  // After an edit, what the passes change on other sheets is part of the edit's undo step.
  std::optional<SheetMap> before;
  if (app.undo_history.newest_awaits_sync()) before = app.project.sheets;
  const ChangedSheets changed =
      sync_all_ports(app.project, app.block_registry, port_error_color(app), PortSyncForm::All, &dropped);
  if (before) {
    // A pass counts a sheet as changed when it rewrote something to the same value: the
    // step keeps copies only of the sheets that differ.
    ChangedSheets differ;
    for (SheetId id : changed) {
      const Sheet* was = before->find(id);
      const Sheet* now = app.project.sheets.find(id);
      if (!was || !now || *was != *now) differ.insert(id);
    }
    app.undo_history.add_sync_changes(differ, *before);
  }
  // What changed is drawn and validated afresh.
  for (SheetId id : changed)
    if (Sheet* sheet = app.project.sheets.find(id)) {
      sheet->needs_analysis = true;
      sheet->needs_validation = true;
    }
  app.ports_dirty = false;
  if (dropped.empty()) {
    forget_restored_conditions(app);
    return;
  }
  std::string lines;
  for (const DroppedCondition& d : dropped) {
    const std::string line = dropped_condition_line(d);
    app.log(line);
    lines += (lines.empty() ? "" : "\n") + line;
  }
  app.file_notice = FileNotice{{lossy_utf8(lines), true}, std::nullopt};
  app.notice_dropped = std::move(dropped);
  app.notice_dropped_text = app.file_notice->report.line;
}

}  // namespace qv
