/*
 * Checks the queue that carries user actions from push_action to the frame that performs them. An
 * action enters at the back unless it is None, and perform_frame_actions works through the queue
 * from the front and leaves it empty. An action is a value made of nested variants, so a copy must
 * not share its payload with the original. describe_action turns an action into text, which the
 * tests also use to tell queued actions apart.
 */
#include <gtest/gtest.h>

#include <string>

#include "control/action_handler/dispatch.h"
#include "control/canvas_fixture.h"
#include "control/ui_state.h"

namespace qv {
namespace {

TEST(ActionQueue, NoneNeverEntersTheQueue) {
  UiState state;
  state.push_action({Action::None{}});
  EXPECT_TRUE(state.action_queue.empty());
  state.push_action({EditCommand::Cut});
  // Pushed between two real actions, so that a None stored in the middle would show in the size as
  // well as in the order.
  state.push_action({Action::None{}});
  state.push_action({Action::Simulate{}});
  // An assertion, because the lines below index the first two entries.
  ASSERT_EQ(state.action_queue.size(), 2u);
  EXPECT_EQ(describe_action(state.action_queue[0]), "Edit(Cut)");
  EXPECT_EQ(describe_action(state.action_queue[1]), "Simulate");
}

// The frame takes the whole queue and performs it front to back.
TEST(ActionQueue, TheFramePerformsTheQueueInOrder) {
  test::CanvasApp f;
  AppState& app = *f.app;
  const SheetId a = app.project.add_sheet(Sheet::new_subsystem("A"));
  const SheetId b = app.project.add_sheet(Sheet::new_subsystem("B"));
  app.push_action({SheetAction{SheetAction::OpenSheet{b}}});
  // Sheet a is opened last although it was added first, so the final active sheet tells the order:
  // working from back to front would end on b.
  app.push_action({SheetAction{SheetAction::OpenSheet{a}}});
  perform_frame_actions(app);
  EXPECT_EQ(app.active_sheet, a);
  EXPECT_TRUE(app.action_queue.empty());
}

TEST(ActionQueue, ActionsOwnTheirPayloads) {
  Action rename{SheetAction{SheetAction::RenameSheet{SheetId{3}, "Motor"}}};
  Action copy = rename;
  // The original is changed after the copy was taken. If both shared the name, the copy would read
  // "Pump" too. Each std::get throws when the action holds another alternative.
  std::get<SheetAction::RenameSheet>(std::get<SheetAction>(rename.kind).kind).name = "Pump";
  EXPECT_EQ(describe_action(copy), "Sheet(RenameSheet(3, \"Motor\"))");
  EXPECT_EQ(describe_action(rename), "Sheet(RenameSheet(3, \"Pump\"))");
}

// The rows cover the text forms of payloads: strings are quoted, an absent optional reads none,
// and object ids are padded to four hex digits, so 0x12 becomes 0012, while SheetId 2 stays 2.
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
