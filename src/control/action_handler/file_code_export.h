// The end of File ▸ Export to STM32 Code and Export to Desktop Code: their save panels
// and the write of the generated text.
#pragma once

#include <string>
#include <string_view>

#include "control/action_handler/file_dialog.h"

namespace qv {

struct AppState;

inline const FilePanel k_stm32_code_panel{FilePanelKind::Save, std::nullopt, "stm32_export.rs", std::nullopt,
                                          std::nullopt};
inline const FilePanel k_desktop_code_panel{FilePanelKind::Save, std::nullopt, "desktop_export.rs", std::nullopt,
                                            std::nullopt};

// Replaces the file at `path` with `text` (atomically) and prints "Exported
// successfully to {path}" on standard output; a failure prints "Failed to export code
// to {path}: {reason}" on standard error and logs it as an error line.
void write_code_export(AppState& app, const std::string& path, std::string_view text);

}  // namespace qv
