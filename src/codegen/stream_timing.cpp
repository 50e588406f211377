/*
 * Finds the main sheet, reads its export settings with read_export_settings and widens both values
 * to double; without that sheet the member initialisers of StreamTiming answer.
 */
#include "codegen/stream_timing.h"

#include "codegen/code_export.h"

namespace qv {

StreamTiming firmware_stream_timing(const Project& project, const BlockRegistry& catalogue) {
  const Sheet* main = project.sheets.find(project.main_sheet_id);
  if (!main) return {};
  const ExportSettings settings = read_export_settings(main->blocks, catalogue);
  return {static_cast<double>(settings.timestep), static_cast<double>(settings.duration)};
}

}  // namespace qv
