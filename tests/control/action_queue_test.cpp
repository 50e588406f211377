#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/action_handler/dispatch.h"
#include "control/ui_state.h"

namespace qv {
namespace {

TEST(ActionQueue, NoneNeverEntersTheQueue) {
  UiState state;
  state.push_action({Action::None{}});
  EXPECT_TRUE(state.action_queue.empty());
  state.push_action({EditCommand::Cut});
  state.push_action({Action::None{}});
  state.push_action({Action::Simulate{}});
  ASSERT_EQ(state.action_queue.size(), 2u);
  EXPECT_EQ(describe_action(state.action_queue[0]), "Edit(Cut)");
  EXPECT_EQ(describe_action(state.action_queue[1]), "Simulate");
}

TEST(ActionQueue, ActionsQueuedWhileDispatchingWaitForTheNextFrame) {
  UiState state;
  state.push_action({EditCommand::Copy});
  state.push_action({EditCommand::Paste});
  std::vector<std::string> performed;
  // Each performed Edit queues a Simulate, as a confirmed dialog queues Program.
  auto perform = [&](const Action& action) {
    performed.push_back(describe_action(action));
    if (std::holds_alternative<EditCommand>(action.kind)) state.push_action({Action::Simulate{}});
  };

  EXPECT_EQ(perform_queued_actions(state, perform), 2u);
  EXPECT_EQ(performed, (std::vector<std::string>{"Edit(Copy)", "Edit(Paste)"}));
  ASSERT_EQ(state.action_queue.size(), 2u);

  // Next frame: what the menu and shortcuts add then comes behind the waiting ones.
  state.push_action({ViewToggle::BlockIds});
  performed.clear();
  EXPECT_EQ(perform_queued_actions(state, perform), 3u);
  EXPECT_EQ(performed, (std::vector<std::string>{"Simulate", "Simulate", "ToggleView(BlockIds)"}));
  EXPECT_TRUE(state.action_queue.empty());
  EXPECT_EQ(perform_queued_actions(state, perform), 0u);
}

TEST(ActionQueue, ActionsOwnTheirPayloads) {
  Action rename{SheetAction{SheetAction::RenameSheet{SheetId{3}, "Motor"}}};
  Action copy = rename;
  std::get<SheetAction::RenameSheet>(std::get<SheetAction>(rename.kind).kind).name = "Pump";
  EXPECT_EQ(describe_action(copy), "Sheet(RenameSheet(3, \"Motor\"))");
  EXPECT_EQ(describe_action(rename), "Sheet(RenameSheet(3, \"Pump\"))");
}

TEST(ActionQueue, DescriptionsOfEveryKind) {
  const struct {
    Action action;
    const char* text;
  } cases[] = {
      {{FileAction{FileAction::New{}}}, "File(New)"},
      {{FileAction{FileAction::OpenExample{3}}}, "File(OpenExample(3))"},
      {{FileAction{FileAction::ExportPdf{}}}, "File(ExportPdf)"},
      {{EditCommand::FlipVertical}, "Edit(FlipVertical)"},
      {{ViewToggle::ExecutionOrder}, "ToggleView(ExecutionOrder)"},
      {{Action::Simulate{}}, "Simulate"},
      {{HardwareAction{HardwareAction::EmergencyStop{}}}, "Hardware(EmergencyStop)"},
      {{HardwareAction{HardwareAction::InstallToolchain{ToolchainMode::Portable}}},
       "Hardware(InstallToolchain(Portable))"},
      {{DialogAction{DialogAction::UpdateMcuOnly{"STM32F405RG"}}}, "Confirmed(UpdateMcuOnly(\"STM32F405RG\"))"},
      {{DialogAction{DialogAction::DownloadToolchain{}}}, "Confirmed(DownloadToolchain)"},
      {{SheetAction{SheetAction::AddSheet{true, "Subsystem"}}}, "Sheet(AddSheet(true, \"Subsystem\"))"},
      {{SheetAction{SheetAction::OpenSheet{SheetId{2}}}}, "Sheet(OpenSheet(2))"},
      {{SheetAction{SheetAction::GoToSource{ObjectId{0xB5D0}}}}, "Sheet(GoToSource(B5D0))"},
      {{SheetAction{SheetAction::AddModeSheet{ObjectId{0x12}, std::nullopt}}}, "Sheet(AddModeSheet(0012, none))"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_action(c.action), c.text);
}

}  // namespace
}  // namespace qv
