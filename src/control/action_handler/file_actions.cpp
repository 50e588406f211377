#include "control/action_handler/file_actions.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <variant>

#include "base/overloaded.h"
#include "base/platform.h"
#include "base/text.h"
#include "codegen/code_export.h"
#include "codegen/desktop_harness.h"
#include "control/action_handler/file_code_export.h"
#include "control/action_handler/file_examples.h"
#include "control/action_handler/file_pdf_export.h"
#include "control/action_handler/hardware_actions.h"
#include "control/analysis_results.h"
#include "control/app_state.h"
#include "model/new_objects.h"
#include "model/project_file.h"
#include "platforms/stm32/firmware_main.h"
#include "simulation/model_preparation.h"

namespace qv {

namespace {

void print_out(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}
void print_err(const std::string& line) { std::fputs(line.c_str(), stderr); }

bool is_listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}
void list_once(std::vector<std::string>& names, const std::string& name) {
  if (!is_listed(names, name)) names.push_back(name);
}

// Puts `project` in place of the open one under `path`. What referred to the old
// project's sheets and objects goes with it, its run results included.
void replace_project(AppState& app, Project project, std::string path) {
  app.project = std::move(project);
  app.project.path = std::move(path);
  ++app.project_generation;
  app.clear_selection();
  app.undo_history.clear();
  app.undo_history.mark_saved();
  app.field_refusals.clear();
  app.search_results.clear();
  app.usage_results.clear();
  app.usage_highlights.clear();
  app.pending_reveal.reset();
  discard_run_results(app);
  app.modified = false;
}

// The line on what loading repaired, on the standard output, in the log and in the
// notice strip; when the line counts value repairs it does not name, the log names each.
// The repairs are changes the file does not have yet: the project counts as modified,
// so closing asks before the broken file is kept.
void tell_repairs(AppState& app, const LoadRepairs& repairs) {
  const std::optional<std::string> line = load_repairs_line(repairs);
  if (!line) return;
  print_out(*line + "\n");
  if (repairs.values.size() > k_named_value_repairs)
    for (const ValueRepair& value : repairs.values) app.log(value.text);
  app.show_warning(*line);
  app.note_unrecorded_change();
}

// `path` made absolute, byte for byte, "." parts left out: what the file messages and
// the project's path name. As it is when the working folder cannot be read.
std::string full_path(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return path;
  std::filesystem::path whole;
  for (const std::filesystem::path& part : absolute)
    if (part != ".") whole /= part;
  return whole.string();
}

void new_project(AppState& app) {
  std::string name = next_untitled_name(app.project_names);
  app.project_names.push_back(name);
  Project project;
  populate_new_sheet(project, project.main_sheet_id, app.block_registry);
  project.set_output_timing(app.settings.codegen_defaults.output_timing);
  replace_project(app, std::move(project), std::move(name));
}

void open_example(AppState& app, std::uint64_t index) {
  if (index >= k_builtin_examples.size()) {
    print_err("No built-in example at index " + std::to_string(index) + "\n");
    return;
  }
  const BuiltinExample& example = k_builtin_examples[index];
  const std::optional<std::string_view> text = builtin_example_text(index);
  LoadRepairs repairs;
  Result<Project> loaded =
      text ? parse_project_file(app.block_registry, *text, &repairs) : Result<Project>(fail("the file is missing"));
  if (!loaded) {
    app.report_file({"Failed to load built-in example '" + std::string(example.title) + "': " + loaded.error(), true});
    return;
  }
  // Named after the example; having no file, it is saved through the Save As panel.
  replace_project(app, std::move(*loaded), std::string(example.title));
  app.ports_dirty = true;
  tell_repairs(app, repairs);
}

// Prints what came of saving the project to `path`; true when it was saved.
bool tell_saved(AppState& app, const std::string& path, const Status& saved) {
  if (!saved) {
    app.report_file({"Failed to save project to " + path + ": " + saved.error(), true});
    return false;
  }
  app.report_file({"Project saved successfully to " + path});
  app.modified = false;
  app.undo_history.mark_saved();
  return true;
}

// Writes the project to `path` and prints the outcome; true when it was saved.
bool save_to(AppState& app, const std::string& path) {
  return tell_saved(app, path, write_project_file(app.project, app.block_registry, path));
}

void save_in_place(AppState& app) {
  if (save_to(app, app.project.path)) list_once(app.project_names, app.project.path);
}

// Save in place over the file as it was read or last written: compared once more right
// before the text replaces it, a file another program changed meanwhile stays as it is
// and Save asks, as it asks when the file had changed before the save began.
void save_unless_changed(AppState& app) {
  const std::string path = app.project.path;
  const Result<bool> saved = save_project_file(app.project, app.block_registry, std::exchange(app.save_hold, {}));
  if (saved && !*saved) {
    app.changed_file_question = ChangedFileQuestion{path, std::nullopt};
    return;
  }
  if (tell_saved(app, path, saved ? ok_status() : Status(Failure{saved.error()})))
    list_once(app.project_names, path);
}

void save_as(AppState& app, const std::string& chosen) {
  const std::string old_name = app.project.path;
  if (!save_to(app, chosen)) return;
  std::vector<std::string>& names = app.project_names;
  if (const auto old = std::find(names.begin(), names.end(), old_name); old != names.end())
    *old = chosen;
  else
    list_once(names, chosen);
}

void export_pdf(AppState& app, const std::string& chosen) {
  const Status exported = export_drawing_pdf(app, chosen);
  if (!exported)
    app.report_file({"Failed to export PDF: " + chosen + ": " + exported.error(), true});
  else
    app.report_file({"PDF exported successfully to " + chosen});
}

void show_panel(AppState& app, FileAction action, FilePanel panel, std::string export_text = {}) {
  panel.folder = panel_start_folder(app.project.path);
  app.file_panel = PendingFilePanel{std::move(action), app.file_dialogs->show(panel), std::move(export_text)};
}

// Builds the firmware main source or the desktop simulation program from the model
// Simulate runs, then asks where to write it. A model whose diagram Simulate refuses,
// block code the generated Rust cannot be built from, and firmware that Program
// refuses for its hardware, is refused with their messages; nothing is written when
// the program cannot be built.
void export_code(AppState& app, const FileAction& action) {
  const bool firmware = std::holds_alternative<FileAction::ExportStm32Code>(action.kind);
  app.clear_refusal();
  if (firmware && !hardware_validation_passes(app, app.project, "# Export aborted")) return;
  Result<PreparedModel, PreparationFailure> prepared = prepare_model(app.project, app.block_registry, ModelUse::Generate);
  if (!prepared) {
    const PreparationFailure& failure = prepared.failure();
    for (const std::string& line : failure.diagram_errors) app.report_problem(line);
    const std::vector<std::string> strip = refusal_lines(failure, "# Export aborted");
    // The diagram's errors are above their heading; each refused block has its own line.
    if (failure.stage == PreparationStage::Diagram)
      app.report_problem(strip.front());
    else
      for (const std::string& line : strip) app.report_problem(line);
    app.show_refusal(failure.marks, strip);
    return;
  }
  if (!prepared->order_complete) print_out("Warning: Algebraic loop detected.\n");
  const ExportSettings settings = read_export_settings(prepared->flat.sheet.blocks, app.block_registry);
  const ExportProvenance origin = make_export_provenance(app.project);
  Provenance provenance{origin.source, origin.source_hash, origin.generated_at};
  const BlockOrigins* origins = &prepared->flat.block_origins;
  Result<std::string> program =
      firmware ? stm32_program(prepared->simulation, origins, app.project.main_sheet().blocks, app.block_registry,
                               settings, std::move(provenance))
               : desktop_program(prepared->simulation, origins, settings, std::move(provenance));
  if (!program) {
    const std::string line = "# Export aborted: " + program.error();
    app.report_problem(line);
    app.show_refusal({}, {line});
    return;
  }
  show_panel(app, action, firmware ? k_stm32_code_panel : k_desktop_code_panel, std::move(*program));
}

}  // namespace

void open_project(AppState& app, const std::string& chosen) {
  LoadRepairs repairs;
  Result<Project> loaded = read_project_file(app.block_registry, chosen, &repairs);
  const std::string path = lossy_utf8(full_path(chosen));
  if (!loaded) {
    app.report_file({"Failed to load project from " + path + ": " + loaded.error(), true});
    return;
  }
  list_once(app.project_names, path);
  replace_project(app, std::move(*loaded), path);
  app.ports_dirty = true;
  tell_repairs(app, repairs);
}

void handle_file_action(AppState& app, const FileAction& action) {
  using A = FileAction;
  std::visit(Overloaded{
                 [&](const A::New&) { new_project(app); },
                 [&](const A::Open&) { show_panel(app, action, k_open_project_panel); },
                 [&](const A::OpenExample& e) { open_example(app, e.index); },
                 [&](const A::Save&) {
                   if (!saves_in_place(app.project.path))
                     show_panel(app, {A::SaveAs{}}, k_save_project_panel);
                   else if (file_changed_on_disk(app.project))
                     app.changed_file_question = ChangedFileQuestion{app.project.path, std::nullopt};
                   else
                     save_unless_changed(app);
                 },
                 [&](const A::SaveAs&) { show_panel(app, action, save_project_panel(app.project.path)); },
                 [&](const A::ExportPdf&) { show_panel(app, action, pdf_panel(pdf_suggested_name(app.project.path))); },
                 [&](const A::ExportStm32Code&) { export_code(app, action); },
                 [&](const A::ExportDesktopCode&) { export_code(app, action); },
             },
             action.kind);
}

bool finish_file_action(AppState& app) {
  if (app.changed_file_question) {
    if (!app.changed_file_question->answer) return false;
    const ChangedFileQuestion question = *std::exchange(app.changed_file_question, std::nullopt);
    switch (*question.answer) {
      case ChangedFileAnswer::Overwrite: save_in_place(app); return true;
      case ChangedFileAnswer::SaveAs:
        show_panel(app, {FileAction::SaveAs{}}, save_project_panel(app.project.path));
        return false;
      case ChangedFileAnswer::Cancel:
        print_out("Save cancelled: " + question.path +
                  " changed on disk; the file and the project in the window are both kept.\n");
        return true;
    }
  }
  if (!app.file_panel) return false;
  auto received = app.file_panel->answer.try_recv();
  if (std::holds_alternative<RecvError>(received) && std::get<RecvError>(received) == RecvError::Empty) return false;
  const PendingFilePanel panel = std::exchange(app.file_panel, std::nullopt).value();
  FilePanelAnswer* answer = std::get_if<FilePanelAnswer>(&received);
  const std::string* chosen = answer && *answer ? &**answer : nullptr;

  using A = FileAction;
  std::visit(Overloaded{
                 [&](const A::Open&) {
                   if (!chosen)
                     print_out("File open dialog was cancelled.\n");
                   else
                     open_project(app, *chosen);
                 },
                 [&](const A::SaveAs&) {
                   if (!chosen)
                     print_out("File save dialog was cancelled.\n");
                   else
                     save_as(app, full_path(*chosen));
                 },
                 [&](const A::ExportPdf&) {
                   if (chosen) export_pdf(app, full_path(*chosen));
                 },
                 [&](const A::ExportStm32Code&) {
                   if (chosen) write_code_export(app, *chosen, panel.export_text);
                 },
                 [&](const A::ExportDesktopCode&) {
                   if (chosen) write_code_export(app, *chosen, panel.export_text);
                 },
                 [](const auto&) {},
             },
             panel.action.kind);
  return true;
}

bool file_action_waiting(const AppState& app) { return app.file_panel || app.changed_file_question; }

FilePanel save_project_panel(std::string_view project_path) {
  FilePanel panel = k_save_project_panel;
  if (saves_in_place(project_path)) panel.suggested_name = std::filesystem::path(project_path).filename().string();
  return panel;
}

FilePanel pdf_panel(std::string suggested_name) {
  return {FilePanelKind::Save, FileFilter{"PDF", {"pdf"}}, std::move(suggested_name), std::nullopt, std::nullopt};
}

std::string next_untitled_name(std::span<const std::string> names) {
  for (std::uint64_t n = 1;; ++n) {
    std::string name = "untitled_" + std::to_string(n);
    if (std::find(names.begin(), names.end(), name) == names.end()) return name;
  }
}

std::string panel_start_folder(std::string_view project_path) {
  return project_folder(project_path).value_or(platform::home_folder()).string();
}

std::string pdf_suggested_name(std::string_view project_path) {
  std::filesystem::path path(project_path);
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return "schematic.pdf";
  return path.replace_extension("pdf").filename().string();
}

}  // namespace qv
