/*
 * Builds the tool row as data from the UI state and the navigation path, draws it, and passes a
 * clicked button's command on. Tool changes and the Add Block window take effect directly in the
 * state, while simulation, hardware and label commands are queued as actions. The row is computed
 * anew for each drawing, so a state change shows in the selected marks and in the last two buttons
 * without further bookkeeping.
 */
#include "view/toolbar.h"

#include <imgui.h>

#include "view/app.h"
#include "view/frame_hooks.h"
#include "view/widgets.h"
#include "view/sheet_tabs.h"

namespace qv {

namespace {

constexpr float k_separator_width = 6;
constexpr float k_row_end_space = 4;


// The toolkit's separator across a horizontal row: a vertical line in the middle of
// `k_separator_width` points.
void row_separator(float height) {
  // The position is read first because Dummy moves the cursor. Dummy reserves the space, since a
  // line added to the draw list takes up none in the layout.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(k_separator_width, height));
  const float x = pos.x + k_separator_width / 2;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(x, pos.y), ImVec2(x, pos.y + height),
                                      ImGui::GetColorU32(ImGuiCol_Separator));
}

}  // namespace

std::array<ToolButton, k_tool_row_size> tool_row(const UiState& state, std::span<const SheetId> navigation_stack) {
  const ToolMode tool = state.tool_mode;
  std::array<ToolButton, k_tool_row_size> row{{
      {Icon::Selector, tool == ToolMode::Selector, "Selector Tool", ToolCommand::SelectorTool},
      {Icon::Pan, tool == ToolMode::Pan, "Pan Tool", ToolCommand::PanTool},
      {Icon::Connection, tool == ToolMode::Connection, "Connection Tool", ToolCommand::ConnectionTool},
      {Icon::DataLabel, false, "New Data Label", ToolCommand::NewDataLabel},
      {Icon::AddBlock, state.show_add_block, "Add Block", ToolCommand::AddBlock},
      {Icon::Simulate, false, "Simulate", ToolCommand::Simulate},
      {Icon::ProgramStm32, false, "Program STM32", ToolCommand::Program},
  }};
  // Slots 5 and 6 are the two behind the separator. A path of two or more sheets fills both with
  // navigation whatever the target's state; otherwise only slot 6 changes and Simulate stays.
  if (navigation_stack.size() >= 2) {
    row[5] = {Icon::NavHome, false, "Navigate Home", ToolCommand::NavigateHome};
    row[6] = {Icon::NavUp, false, "Navigate Up", ToolCommand::NavigateUp};
  } else if (state.target_running || state.target_halt_unconfirmed) {
    row[6] = {Icon::ProgramStm32Running, false, "Stop STM32 (E-Stop)", ToolCommand::EmergencyStop};
  }
  return row;
}

void press_tool_button(UiState& state, std::span<const SheetId> navigation_stack, ToolCommand command) {
  switch (command) {
    case ToolCommand::SelectorTool: state.tool_mode = ToolMode::Selector; return;
    case ToolCommand::PanTool: state.tool_mode = ToolMode::Pan; return;
    case ToolCommand::ConnectionTool: state.tool_mode = ToolMode::Connection; return;
    case ToolCommand::NewDataLabel:
      state.push_action({EditCommand::NewDataLabel});
      state.tool_mode = ToolMode::Selector;
      return;
    case ToolCommand::AddBlock:
      state.show_add_block = !state.show_add_block;
      // Tests the value just toggled, so the selection and tool are reset on opening and left
      // alone on closing.
      if (state.show_add_block) {
        state.clear_selection();
        state.tool_mode = ToolMode::Selector;
      }
      return;
    case ToolCommand::Simulate: state.push_action({Action::Simulate{}}); return;
    case ToolCommand::Program: state.push_action({HardwareAction{HardwareAction::Program{}}}); return;
    case ToolCommand::EmergencyStop: state.push_action({HardwareAction{HardwareAction::EmergencyStop{}}}); return;
    case ToolCommand::NavigateHome:
      if (!navigation_stack.empty()) open_sheet(state, navigation_stack.front());
      return;
    case ToolCommand::NavigateUp:
      // The size check also keeps the unsigned subtraction from wrapping. For a path of A, B, C
      // this opens B; for A, B it opens A, the same sheet as Navigate Home.
      if (navigation_stack.size() >= 2) open_sheet(state, navigation_stack[navigation_stack.size() - 2]);
      return;
  }
}

void show_toolbar_contents(App& app) {
  // Read before any click of this frame; a click changes only its own button or
  // buttons drawn before it.
  const auto row = tool_row(app, app.navigation_stack);
  // Holds the height of the button drawn last, which the separator and the end space take over. It
  // is still 0 before the first button, so the separator cannot come first in the row.
  float height = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    if (i == k_tool_buttons_before_separator) {
      row_separator(height);
      ImGui::SameLine();
    }
    const ToolButton& button = row[i];
    if (icon_button(app.textures, button.icon, button.selected, k_tool_button_size, k_tool_button_size))
      press_tool_button(app, app.navigation_stack, button.command);
    // The hover test refers to the item submitted last, so it must directly follow its button.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", button.hover_text);
    height = ImGui::GetItemRectSize().y;
  }
  // Zero spacing makes the gap at the row's end exactly k_row_end_space wide.
  ImGui::SameLine(0, 0);
  ImGui::Dummy(ImVec2(k_row_end_space, height));
}

}  // namespace qv
