// The tool row: its buttons as the state has them and what a click does, then one
// click through the frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view/headless_frames.h"
#include "view/toolbar.h"

namespace qv {
namespace {

using test::queued_actions;

// The numbers reappear in the queued action texts, such as "OpenSheet(1)" for `k_a`.
const SheetId k_a{1}, k_b{2}, k_c{3};

TEST(ToolRow, RunButtonsOnOneSheetNavigationButtonsInsideASubsystem) {
  const struct {
    const char* label;
    std::vector<SheetId> path;
    // Named after the zero-based indexes `row[5]` and `row[6]`, the two buttons that change once
    // the path holds more than one sheet.
    ToolCommand fifth, sixth;
    const char* fifth_hover;
    const char* sixth_hover;
  } cases[] = {
      {"empty path", {}, ToolCommand::Simulate, ToolCommand::Program, "Simulate", "Program STM32"},
      {"one sheet", {k_a}, ToolCommand::Simulate, ToolCommand::Program, "Simulate", "Program STM32"},
      {"two sheets", {k_a, k_b}, ToolCommand::NavigateHome, ToolCommand::NavigateUp, "Navigate Home", "Navigate Up"},
      {"three sheets", {k_a, k_b, k_c}, ToolCommand::NavigateHome, ToolCommand::NavigateUp, "Navigate Home",
       "Navigate Up"},
  };
  UiState state;
  for (const auto& c : cases) {
    const auto row = tool_row(state, c.path);
    EXPECT_EQ(row[5].command, c.fifth) << c.label;
    EXPECT_EQ(row[6].command, c.sixth) << c.label;
    EXPECT_STREQ(row[5].hover_text, c.fifth_hover) << c.label;
    EXPECT_STREQ(row[6].hover_text, c.sixth_hover) << c.label;
  }
}

TEST(ToolRow, HomeAndUpOpenTheFirstAndTheSecondLastSheetOfThePath) {
  UiState state;
  const std::vector<SheetId> path{k_a, k_b, k_c};
  // With the path 1, 2, 3, home opens the first sheet, 1, and up opens the one before the last, 2.
  // Both only queue an action.
  press_tool_button(state, path, ToolCommand::NavigateHome);
  press_tool_button(state, path, ToolCommand::NavigateUp);
  EXPECT_EQ(queued_actions(state), (std::vector<std::string>{"Sheet(OpenSheet(1))", "Sheet(OpenSheet(2))"}));
}

TEST(ToolRow, ProgramBecomesStopWhileTheBoardRuns) {
  UiState state;
  const std::vector<SheetId> path{k_a};
  // A copy, since the row returned by `tool_row` is a temporary. It does not follow later changes
  // of the state, so the row is asked for again after `target_running` is set.
  ToolButton last = tool_row(state, path)[6];
  EXPECT_EQ(last.icon, Icon::ProgramStm32);
  press_tool_button(state, path, last.command);

  state.target_running = true;
  last = tool_row(state, path)[6];
  EXPECT_EQ(last.icon, Icon::ProgramStm32Running);
  EXPECT_STREQ(last.hover_text, "Stop STM32 (E-Stop)");
  // Pressing goes by the button's current command, so the same place in the row first queues
  // Program and then EmergencyStop.
  press_tool_button(state, path, last.command);
  EXPECT_EQ(queued_actions(state), (std::vector<std::string>{"Hardware(Program)", "Hardware(EmergencyStop)"}));

  // Inside a subsystem the navigation buttons stand, running or not.
  EXPECT_EQ(tool_row(state, std::vector<SheetId>{k_a, k_b})[6].command, ToolCommand::NavigateUp);
}

TEST(ToolRow, ToolsAreSelectedAtOnceAndNewDataLabelReturnsToTheSelector) {
  UiState state;
  press_tool_button(state, {}, ToolCommand::ConnectionTool);
  // Choosing a tool writes `tool_mode` directly, so the very next row shows it and the queue stays
  // empty.
  auto row = tool_row(state, {});
  EXPECT_FALSE(row[0].selected);
  EXPECT_TRUE(row[2].selected);
  EXPECT_TRUE(state.action_queue.empty());

  for (const ToolCommand tool : {ToolCommand::PanTool, ToolCommand::ConnectionTool}) {
    press_tool_button(state, {}, tool);
    press_tool_button(state, {}, ToolCommand::NewDataLabel);
    EXPECT_EQ(state.tool_mode, ToolMode::Selector);
  }
  // Two entries for four presses: the Pan and Connection presses queue nothing.
  EXPECT_EQ(queued_actions(state), (std::vector<std::string>{"Edit(NewDataLabel)", "Edit(NewDataLabel)"}));
  EXPECT_FALSE(tool_row(state, {})[3].selected);  // never drawn selected
}

TEST(ToolRow, AddBlockOpensOnAClearSelectionAndClosesKeepingIt) {
  UiState state;
  state.tool_mode = ToolMode::Connection;
  state.selection.sheet = "Untitled";
  state.selection.blocks = {ObjectId{7}};
  press_tool_button(state, {}, ToolCommand::AddBlock);
  EXPECT_TRUE(state.show_add_block);
  EXPECT_TRUE(tool_row(state, {})[4].selected);
  // The whole selection is reset, its sheet name included, and not just its blocks.
  EXPECT_EQ(state.selection, Selection{});
  EXPECT_EQ(state.tool_mode, ToolMode::Selector);

  // Tool and selection are changed while the panel is open, to show that closing it touches
  // neither.
  state.tool_mode = ToolMode::Pan;
  state.selection.blocks = {ObjectId{8}};
  press_tool_button(state, {}, ToolCommand::AddBlock);
  EXPECT_FALSE(state.show_add_block);
  EXPECT_EQ(state.selection.blocks, (std::set<ObjectId>{ObjectId{8}}));
  EXPECT_EQ(state.tool_mode, ToolMode::Pan);
  EXPECT_TRUE(state.action_queue.empty());
}

TEST(Toolbar, ButtonsActInTheFrame) {
  test::HeadlessFrames gui;
  App& app = gui.app();
  gui.frame();
  gui.frame();  // an auto-sized window has its size from the second frame
  // The rectangle is optional and dereferenced below, so the test stops here if no frame has set
  // it.
  ASSERT_TRUE(app.toolbar_rect);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float button = k_tool_button_size + 2 * style.FramePadding.x;
  const float y = app.toolbar_rect->center().y;
  // Gives the centre of button `i`: the window padding, `i` strides of button plus spacing, then
  // half a button. Buttons past the separator lie another 6 points and one spacing further right,
  // so index 5 adds that to its five strides.
  auto x_of = [&](int i, bool past_separator) {
    return app.toolbar_rect->min.x + style.WindowPadding.x + i * (button + style.ItemSpacing.x) + button / 2 +
           (past_separator ? 6 + style.ItemSpacing.x : 0);
  };
  gui.click(ImVec2(x_of(1, false), y));
  EXPECT_EQ(app.tool_mode, ToolMode::Pan);
  // Index 5 is Simulate here because the App starts with no subsystem open. The earlier click on
  // Pan left nothing in the queue, so this is its single entry.
  gui.click(ImVec2(x_of(5, true), y));
  EXPECT_EQ(queued_actions(app), std::vector<std::string>{"Simulate"});
}

}  // namespace
}  // namespace qv
