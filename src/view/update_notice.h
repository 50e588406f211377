// The update strip: while the update check has announced a newer version, a strip at
// the top of the window offers its download page and can be dismissed for the run.
#pragma once

#include <imgui.h>

#include "service/update_check.h"

namespace qv {

inline constexpr ImU32 k_update_strip_fill = IM_COL32(240, 160, 20, 255);
inline const ImVec2 k_update_strip_margin{14, 8};  // left/right, top/bottom
inline constexpr float k_update_row_height = 26;       // the buttons' least height
inline constexpr float k_strip_button_padding_x = 10;

// A button of a notice strip, at least k_update_row_height high with its label
// centred: `text` on `fill` (`hovered` under the pointer), outlined in `border` when
// `outline` is above 0.
bool strip_button(const char* label, ImU32 text, ImU32 fill, ImU32 hovered, float outline, ImU32 border);

enum class UpdateNoticeAnswer { None, Download, Dismiss };

// One row, vertically centred in k_update_row_height: a bell and "Version {} is
// available" (16 points, strong), 12 points on the "Download" button, and at the right
// end the outlined "Dismiss" button. Returns the button clicked this frame.
UpdateNoticeAnswer show_update_notice(const Manifest& notice);

}  // namespace qv
