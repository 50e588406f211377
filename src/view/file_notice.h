// The file notice strip: what came of the last save, export or recording the user
// asked for, in a strip below the sheet tabs and the project strip. A failure shows on
// red until it is dismissed or the next result replaces it; a success on green until
// its expiry.
#pragma once

#include <imgui.h>

#include "control/ui_state.h"

namespace qv {

inline constexpr ImU32 k_file_failure_fill = IM_COL32(190, 40, 30, 255);
inline constexpr ImU32 k_file_success_fill = IM_COL32(30, 120, 65, 255);
inline const ImVec2 k_file_notice_margin{14, 8};  // left/right, top/bottom

// The height of the strip's contents (margins excluded) for a strip `width` wide: the
// line wrapped beside its sign and the "Dismiss" button, at least one button high.
float file_notice_height(const FileNotice& notice, float width);

// Draws the contents into the current strip window, laid out as in a strip `width`
// wide: the sign, the line wrapped, and "Dismiss" at the right end. True when
// "Dismiss" was clicked.
bool show_file_notice(const FileNotice& notice, float width);

}  // namespace qv
