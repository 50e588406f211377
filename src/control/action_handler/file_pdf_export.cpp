/*
 * Picks the single-sheet or whole-project exporter by sheet count, then hands a failure's text to
 * the caller or the notes to the log.
 */
#include "control/action_handler/file_pdf_export.h"

#include <set>

#include "control/app_state.h"
#include "model/pdf/pdf_export.h"

namespace qv {

Status export_drawing_pdf(AppState& app, const std::string& path) {
  const Selection no_selection;
  const std::set<ObjectId> no_highlights;
  const RenderContext context{app.block_registry, app.hardware, no_selection, no_highlights, std::nullopt};
  const Project& project = app.project;
  // A count of zero also takes the single-sheet path, through main_sheet().
  const PdfExportStatus exported =
      project.sheets.size() <= 1
          ? export_sheet_pdf(project.main_sheet(), context, path, project.sheet_numbering(project.main_sheet_id),
                             project.output_timing())
          : export_project_pdf(project, context, path);
  // Returning here means notes are logged only after a successful export.
  if (!exported) return fail(exported.failure().user_text());
  for (const std::string& note : exported->notes) app.log(note);
  return ok_status();
}

}  // namespace qv
