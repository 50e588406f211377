/*
 * Writes the generated code in one atomic step and makes one report of the outcome, with the flag
 * set only on failure.
 */
#include "control/action_handler/file_code_export.h"

#include "base/platform.h"
#include "control/app_state.h"

namespace qv {

void write_code_export(AppState& app, const std::string& path, std::string_view text) {
  const Status written = platform::write_file_atomically(path, text);
  if (!written)
    app.report_file({"Failed to export code to " + path + ": " + written.error(), true});
  else
    app.report_file({"Exported successfully to " + path});
}

}  // namespace qv
