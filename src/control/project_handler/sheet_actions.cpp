/*
 * Carries out sheet actions on the open project and settles what is shown afterwards.
 * handle_sheet_action passes the action to a helper and returns the id of the sheet to show,
 * without setting active_sheet itself; follow_up_sheet_action then sets it and uses up the
 * requests that go_to_source and navigate_to_hit left in AppState. That order matters because
 * opening a sheet clears the selection, so a hit on another sheet can only be selected afterwards.
 * Renaming and deleting also rewrite the Subsystem blocks that refer to the sheet by name.
 */
#include "control/project_handler/sheet_actions.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/overloaded.h"
#include "control/app_state.h"
#include "control/canvas_theme.h"
#include "control/project_handler/mode_sheets.h"
#include "model/extraction/extract_to_subsystem.h"
#include "model/new_objects.h"
#include "model/port_sync/port_sync.h"

namespace qv {

using namespace std::string_view_literals;

namespace {

// The colour of symbols whose definition cannot be found.
Rgba symbol_color(const AppState& app, bool dark_mode) {
  return active_canvas_colors(app.settings, dark_mode).error_color.opaque();
}

// Brings the symbols in step with the sheets after a change of sheets; what the
// passes report as changed is not needed here.
void synchronise_ports(AppState& app, bool dark_mode) {
  sync_all_ports(app.project, app.block_registry, symbol_color(app, dark_mode), PortSyncForm::SheetsOnly);
}

// Opening `id`: when it is on the path everything after it is dropped; otherwise it
// is pushed (a drill-down) or becomes the whole path.
void open_on_path(AppState& app, SheetId id, bool push_when_absent) {
  // With the path {A, B, C}, opening B leaves {A, B}; opening D gives {A, B, C, D} when pushed and
  // {D} when not.
  auto& path = app.navigation_stack;
  const auto at = std::find(path.begin(), path.end(), id);
  if (at != path.end())
    path.erase(at + 1, path.end());
  else if (push_when_absent)
    path.push_back(id);
  else
    path = {id};
}

// Every Subsystem block whose "definition_sheet" String is `from` refers to `to` instead.
void redirect_definitions(Project& project, std::string_view from, const std::string& to) {
  for (auto& [id, sheet] : project.sheets)
    for (Block& block : sheet.blocks) {
      if (block.block_type_id != "Subsystem"sv) continue;
      // Definitions are held by sheet name, not id, which is why a rename or deletion has to visit
      // every sheet. A parameter that is absent or not a String is left alone.
      const auto param = block.parameter_values.find("definition_sheet");
      if (param != block.parameter_values.end() && param->second.is_string() && param->second.as_string() == from)
        param->second = ParameterValue::string_value(to);
    }
}

std::size_t count_main_sheets(const Project& project) {
  return static_cast<std::size_t>(std::count_if(project.sheets.begin(), project.sheets.end(), [](const auto& entry) {
    return entry.sheet.sheet_type == SheetType::Main;
  }));
}

// The sheet must be in the project before it is populated, as populate_new_sheet finds it by id.
// The path is replaced by the new sheet alone, and the returned id makes it the one shown.
SheetId add_new_sheet(AppState& app, Sheet sheet) {
  const SheetId id = app.project.add_sheet(std::move(sheet));
  populate_new_sheet(app.project, id, app.block_registry);
  app.note_unrecorded_change();
  app.clear_selection();
  app.navigation_stack = {id};
  return id;
}

SheetId add_sheet(AppState& app, const SheetAction::AddSheet& a, bool dark_mode) {
  Sheet sheet;
  sheet.sheet_name = unique_sheet_name(app.project.sheets, a.base_name);
  // The title takes the name made unique, not the requested base name; rename_sheet keeps the two
  // equal in the same way.
  sheet.iso_data.supplementary_title = sheet.sheet_name;
  sheet.sheet_type = a.subsystem ? SheetType::Subsystem : SheetType::Main;
  const SheetId id = add_new_sheet(app, std::move(sheet));
  synchronise_ports(app, dark_mode);
  return id;
}

// Returns the sheet to show next: `active` after a refusal or for an unknown id, the main sheet
// when the shown one was deleted.
SheetId delete_sheet(AppState& app, SheetId id, SheetId active, bool dark_mode) {
  Project& project = app.project;
  const Sheet* sheet = project.sheets.find(id);
  if (!sheet) return active;
  if (sheet->sheet_type == SheetType::Main && count_main_sheets(project) == 1) {
    app.log("# Cannot delete the last top-level (Main) sheet.");
    return active;
  }
  // Refused even when other Main sheets exist, so main_sheet_id still names a sheet when it is
  // returned below as the one to show.
  if (id == project.main_sheet_id) {
    app.log("# Cannot remove the main sheet.");
    return active;
  }
  // Copied before the erase, which leaves `sheet` dangling; the name is still needed to find the
  // blocks that refer to it.
  const std::string name = sheet->sheet_name;
  project.sheets.erase(id);
  redirect_definitions(project, name, "");

  // Nothing may point at the deleted sheet any more: not the path, not a listed row,
  // not an undo step.
  forget_sheet_views(app, id);
  app.undo_history.drop_sheet(id);

  // Runs after the definitions were emptied, so that the symbols are matched against the
  // references as they now stand.
  synchronise_ports(app, dark_mode);
  app.note_unrecorded_change();
  return id == active ? project.main_sheet_id : active;
}

void rename_sheet(AppState& app, const SheetAction::RenameSheet& a, bool dark_mode) {
  Sheet* sheet = app.project.sheets.find(a.sheet);
  if (!sheet) return;
  // The old name has to be kept before it is overwritten: redirect_definitions matches blocks by
  // it. The new one is read back from the sheet, since it may differ from a.name.
  const std::string old_name = sheet->sheet_name;
  sheet->sheet_name = unique_sheet_name(app.project.sheets, a.name, a.sheet);
  sheet->iso_data.supplementary_title = sheet->sheet_name;
  redirect_definitions(app.project, old_name, sheet->sheet_name);
  synchronise_ports(app, dark_mode);
  app.note_unrecorded_change();
}

void set_sheet_kind(AppState& app, const SheetAction::SetSheetKind& a, bool dark_mode) {
  Sheet* sheet = app.project.sheets.find(a.sheet);
  if (!sheet) return;
  // Only turning a Main sheet into a subsystem can lower the count. Of two Main sheets one may be
  // demoted; the second is then refused. A sheet that is already a subsystem passes.
  if (a.to_subsystem && sheet->sheet_type == SheetType::Main && count_main_sheets(app.project) <= 1) {
    app.log("# Cannot demote the only top-level (Main) sheet.");
    return;
  }
  sheet->sheet_type = a.to_subsystem ? SheetType::Subsystem : SheetType::Main;
  if (!a.to_subsystem) populate_new_sheet(app.project, a.sheet, app.block_registry);
  synchronise_ports(app, dark_mode);
  app.note_unrecorded_change();
}

// Clears the selection, so a caller that wants something selected on the opened sheet must do so
// after this call, as go_to_source does.
SheetId open_sheet(AppState& app, SheetId id, bool push_when_absent) {
  app.clear_selection();
  app.ports_dirty = true;
  open_on_path(app, id, push_when_absent);
  return id;
}

// Searches the sheets for the one holding the block and makes it the shown one. The focus request
// is left for follow_up_sheet_action, which centres and flashes the block once its sheet is
// active. A block found nowhere changes nothing.
SheetId go_to_source(AppState& app, ObjectId block, SheetId active) {
  for (const auto& [id, sheet] : app.project.sheets) {
    const bool holds = std::any_of(sheet.blocks.begin(), sheet.blocks.end(), [&](const Block& b) { return b.id == block; });
    if (!holds) continue;
    open_sheet(app, id, false);
    app.selection.sheet = sheet.file_path;
    app.selection.blocks.insert(block);
    app.focus_block_request = block;
    return id;
  }
  return active;
}

// Moves the selected blocks of the active sheet into a new subsystem sheet. A refusal
// is logged and changes nothing; otherwise the sheet as it was, with the new sheet
// that the step added, is the one undo step.
void extract_selection(AppState& app, SheetId active, bool dark_mode) {
  Sheet& sheet = app.project.sheet(active);
  if (const std::optional<std::string_view> refusal = extraction_refusal(sheet, app.selection.blocks)) {
    app.log(*refusal);
    return;
  }
  // Has to be copied before the extraction alters the sheet. `sheet` is not used after that call,
  // which adds a sheet to the project and so may move the others.
  Sheet before = sheet;
  const ExtractionOutcome outcome =
      extract_to_subsystem(app.project, active, app.block_registry, app.selection.blocks, symbol_color(app, dark_mode));
  // Undone, the extraction takes its new sheet (and so its tab) away again.
  app.undo_history.push(active, std::move(before), outcome.new_sheet);
  // This change has its own undo step, so the flags are set directly, where the other edits call
  // note_unrecorded_change.
  app.modified = true;
  app.ports_dirty = true;
  app.clear_selection();
}

// Fills the result list and the highlights from the current selection. The highlights hold each
// result and also the first selected block and label, so the item asked about is marked even when
// it is not among the results.
void find_usages(AppState& app, SheetId active) {
  app.usage_results = find_all_usages(app.project, app.block_registry, app.selection, active);
  // An index kept from the previous list could lie beyond the end of the new one.
  app.usages_selected = 0;
  app.usage_highlights.clear();
  for (const SearchResult& r : app.usage_results) app.usage_highlights.insert(r.id);
  if (!app.selection.blocks.empty()) app.usage_highlights.insert(*app.selection.blocks.begin());
  if (!app.selection.data_labels.empty()) app.usage_highlights.insert(*app.selection.data_labels.begin());
  app.show_find_usages = true;
}

}  // namespace

SheetId handle_sheet_action(AppState& app, const SheetAction& action, SheetId active_sheet, bool dark_mode) {
  using S = SheetAction;
  const SheetId active = active_sheet;
  // One handler for each kind of action; std::visit needs them all to return the same type, so
  // those that keep the view return `active`. A kind added to the variant needs a handler here.
  return std::visit(
      Overloaded{
          [&](const S::AddSheet& a) { return add_sheet(app, a, dark_mode); },
          [&](const S::AddStateDiagram& a) {
            return add_new_sheet(app, Sheet::new_state_diagram(unique_sheet_name(app.project.sheets, a.base_name)));
          },
          [&](const S::DeleteSheet& a) { return delete_sheet(app, a.sheet, active, dark_mode); },
          [&](const S::RenameSheet& a) {
            rename_sheet(app, a, dark_mode);
            return active;
          },
          [&](const S::SetSheetKind& a) {
            set_sheet_kind(app, a, dark_mode);
            return active;
          },
          [&](const S::OpenSheet& a) {
            // The action may come after its sheet was deleted; the id is checked first so that no
            // dead id gets onto the path.
            return app.project.sheets.contains(a.sheet) ? open_sheet(app, a.sheet, false) : active;
          },
          [&](const S::OpenSheetByName& a) {
            const SheetMap::Entry* found = find_sheet_by_name(app.project, a.name);
            // Opening by name is a drill-down: the sheet is pushed, so the path keeps the sheets
            // it was reached from.
            return found ? open_sheet(app, found->id, true) : active;
          },
          [&](const S::ExtractToSubsystem&) {
            extract_selection(app, active, dark_mode);
            return active;
          },
          [&](const S::GoToSource& a) { return go_to_source(app, a.block, active); },
          [&](const S::FindAllUsages&) {
            find_usages(app, active);
            return active;
          },
          [&](const S::AddModeSheet& a) {
            // Ports and the change note follow only on success; add_mode_sheet has logged a
            // refusal itself and changed nothing.
            if (add_mode_sheet(app, active, a.block, a.name)) {
              synchronise_ports(app, dark_mode);
              app.note_unrecorded_change();
            }
            return active;
          },
      },
      action.kind);
}

void follow_up_sheet_action(AppState& app, SheetId shown) {
  app.active_sheet = shown;
  // Both requests are cleared as they are read, before any early return, so one whose sheet or
  // block is gone is dropped and cannot fire after a later action.
  if (const auto reveal = std::exchange(app.pending_reveal, std::nullopt)) {
    if (const Sheet* sheet = app.project.sheets.find(reveal->sheet)) {
      app.selection.sheet = sheet->file_path;
      (reveal->kind == SearchResultKind::Block ? app.selection.blocks : app.selection.data_labels).insert(reveal->item);
    }
  }
  const ObjectId focus = std::exchange(app.focus_block_request, ObjectId{});
  if (focus == ObjectId{}) return;
  const Sheet& sheet = app.project.sheet(app.active_sheet);
  // The block is looked for on the shown sheet only, so the action that asked for the focus must
  // also have returned the sheet holding it.
  const auto block = std::find_if(sheet.blocks.begin(), sheet.blocks.end(), [&](const Block& b) { return b.id == focus; });
  if (block == sheet.blocks.end()) return;
  app.selection.blocks.insert(focus);
  app.selection.sheet = sheet.file_path;
  app.centre_request = true;
  app.centre_point = block->pos_mm;
  app.flash_highlight(focus);
}

// Replaces the whole path, so no sheet id from before the file action stays on it.
void follow_up_file_action(AppState& app, bool dark_mode) {
  app.active_sheet = app.project.main_sheet_id;
  app.navigation_stack = {app.active_sheet};
  synchronise_ports(app, dark_mode);
}

void navigate_to_hit(AppState& app, const SearchResult& hit) {
  const Sheet* sheet = app.project.sheets.find(hit.sheet);
  if (!sheet) return;
  // Opening another sheet clears the selection, so the hit is stored for follow_up_sheet_action to
  // select afterwards. On the active sheet it can be selected at once.
  if (hit.sheet != app.active_sheet) {
    app.push_action({SheetAction{SheetAction::OpenSheet{hit.sheet}}});
    app.pending_reveal = PendingReveal{hit.id, hit.kind, hit.sheet};
  } else {
    app.clear_selection();
    app.selection.sheet = sheet->file_path;
    (hit.kind == SearchResultKind::Block ? app.selection.blocks : app.selection.data_labels).insert(hit.id);
  }
  // Read from the hit's own sheet, which need not be shown yet. It stays empty when the item has
  // been deleted since the search, and the view is then not centred.
  std::optional<Vec2> position;
  if (hit.kind == SearchResultKind::Block) {
    const auto b = std::find_if(sheet->blocks.begin(), sheet->blocks.end(), [&](const Block& x) { return x.id == hit.id; });
    if (b != sheet->blocks.end()) position = b->pos_mm;
  } else {
    const auto& labels = sheet->data_labels;
    const auto l = std::find_if(labels.begin(), labels.end(), [&](const DataLabel& x) { return x.id == hit.id; });
    if (l != labels.end()) position = l->pos_mm;
  }
  if (position) {
    app.centre_request = true;
    app.centre_point = *position;
  }
  app.flash_highlight(hit.id);
}

}  // namespace qv
