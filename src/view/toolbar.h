// The tool row, the content of the "Toolbar" window: the three canvas tools, a new
// data label and the Add Block window, a separator, then Simulate and Program (Stop
// while the board runs) on a sheet opened from the tabs, or Navigate Home and Up inside
// a subsystem. The buttons are data here, so their rules are testable without drawing;
// the drawing is the frame's hook show_toolbar_contents (view/frame_hooks.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "control/ui_state.h"
#include "view/icons.h"

namespace qv {

enum class ToolCommand : std::uint8_t {
  SelectorTool,
  PanTool,
  ConnectionTool,
  NewDataLabel,
  AddBlock,
  Simulate,
  Program,
  EmergencyStop,
  NavigateHome,
  NavigateUp,
};

struct ToolButton {
  Icon icon;
  bool selected;
  const char* hover_text;
  ToolCommand command;
};

inline constexpr std::size_t k_tool_row_size = 7;
inline constexpr std::size_t k_tool_buttons_before_separator = 5;
inline constexpr float k_tool_button_size = 40;  // points, square

// The buttons of the row, left to right, as `state` and the navigation path have them.
// The run buttons stand while the path holds at most one sheet; Program is the E-Stop
// button while the board runs or its last halt was not confirmed.
std::array<ToolButton, k_tool_row_size> tool_row(const UiState& state, std::span<const SheetId> navigation_stack);

// What a click does: a tool is selected at once; New Data Label queues Edit(NewDataLabel)
// and returns to the Selector tool; Add Block opens or closes its window (opening clears
// the selection and selects the Selector tool); the others queue Simulate,
// Hardware(Program or EmergencyStop), or OpenSheet of the path's first or second-last
// sheet.
void press_tool_button(UiState& state, std::span<const SheetId> navigation_stack, ToolCommand command);

}  // namespace qv
