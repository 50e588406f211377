// Texts shared by the Bode and pole panes: the colour of their messages, the empty-state
// heading with its explanation, the probe combo of their status rows and the short
// vertical separator there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <imgui.h>

#include "control/ui_state.h"

namespace qv {

inline constexpr ImU32 k_pane_green = IM_COL32(40, 200, 40, 255);
inline constexpr ImU32 k_pane_red = IM_COL32(220, 40, 40, 255);

// The style colour of the panes' messages and empty-state headings.
ImU32 pane_message_color();
// After a 40-point gap, `heading` at 15 points in the message colour, a 10-point gap and `text`.
void show_pane_empty_state(const char* heading, const char* text);
// Text in `colour` on the current row.
void colored_text(ImU32 colour, std::string_view text);
// `text` in the message colour on the lines it wraps to within the region.
void show_pane_note(std::string_view text);
// The height show_pane_note takes in a region `width` wide.
float pane_note_height(std::string_view text, float width);
// A short vertical line with 6 points of space on each side, on the current row.
void status_separator();
// A combo `width` wide closed on the shortened label of `selected` ("Select Probe..."
// when it is not listed); returns the id of the entry chosen this frame.
std::optional<std::uint64_t> probe_combo(const char* id, float width, std::span<const ProbeChoice> choices,
                                         std::optional<std::uint64_t> selected, std::string_view ellipsis);

}  // namespace qv
