#include "control/action_handler/file_pdf_export.h"

#include "view/app.h"

namespace qv {

Status export_drawing_pdf(App& app, const std::string&) {
  // The PDF writer is not part of the application yet: nothing is written.
  app.log("# Export to PDF is not available yet.");
  return fail("Export to PDF is not available yet");
}

}  // namespace qv
