// The drawing set as a PDF file: what File ▸ Export to PDF File writes once its panel
// has answered.
#pragma once

#include <string>

#include "base/result.h"

namespace qv {

struct AppState;

// Writes the project's drawing to `path`, without selection or highlights: the main
// sheet alone, numbered, when the project has at most one sheet, else every sheet.
// The failure carries the reason. The drawing's notes (values shortened to fit the
// title block, what the page edge cuts, characters no font holds) go to the log.
Status export_drawing_pdf(AppState& app, const std::string& path);

}  // namespace qv
