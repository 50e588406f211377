// The "Label Properties" body frame by frame on a bare GUI context: renaming and
// turning a data label, and what each records for undo.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "control/action_handler/edit_commands.h"
#include "view/headless_frames.h"
#include "view/app.h"
#include "view/property_editor/label.h"

namespace qv {
namespace {

class LabelBody : public test::HeadlessWindow {
 public:
  LabelBody() : HeadlessWindow(ImVec2(400, 300)) {
    DataLabel label;
    label.id = ObjectId{0x11};
    label.name = "speed";
    label.orientation = Direction::Right;
    sheet().data_labels.push_back(label);
    sheet().needs_analysis = false;
    content = [this] { show_label_properties(app(), sheet(), 0); };
    frame();
  }
  Sheet& sheet() { return app().project.main_sheet(); }
  const DataLabel& label() { return sheet().data_labels.at(0); }
  std::size_t snapshots() { return app().undo_history.undo_stack.size(); }

  // The middle of the value cell of row `row` of the grid, `x` points into it.
  ImVec2 cell(int row, float x) {
    ImGuiWindow* window = ImGui::FindWindowByName("contents");
    const ImGuiTable* table = ImGui::TableFindByID(window->GetID("label_properties_grid"));
    EXPECT_NE(table, nullptr);
    if (!table) return {};
    const float row_height = ImGui::GetFrameHeight() + 8;
    return ImVec2(table->Columns[1].MinX + x, table->OuterRect.Min.y + row_height * static_cast<float>(row) + row_height / 2);
  }
};

TEST(LabelProperties, TypingRecordsOneSnapshotAndOneUndoRestoresTheName) {
  LabelBody body;
  body.click(body.cell(0, 200));  // beyond the text: the cursor goes to its end
  EXPECT_EQ(body.snapshots(), 0u) << "taking the keyboard changes nothing";
  EXPECT_FALSE(body.app().modified);
  body.type("_left");
  EXPECT_EQ(body.label().name, "speed_left");
  EXPECT_EQ(body.snapshots(), 1u) << "typing records nothing more";
  EXPECT_TRUE(body.sheet().needs_analysis);
  EXPECT_TRUE(body.app().modified);
  apply_history_step(body.app(), HistoryDirection::Undo);
  EXPECT_EQ(body.label().name, "speed");
}

TEST(LabelProperties, DirectionChangeIsOneUndoableStep) {
  LabelBody body;
  EXPECT_NE(body.frame().find("Right"), std::string::npos);
  const auto choose = [&](int entry) {
    body.click(body.cell(1, 20));
    body.frame();  // an opening list is placed from its second frame
    const ImGuiWindow* list = ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
    const float step = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
    body.click(ImVec2(list->Pos.x + 10, list->DC.CursorStartPos.y + step * static_cast<float>(entry) + 4));
  };
  choose(3);  // "Right", the current one
  EXPECT_EQ(body.snapshots(), 0u) << "the shown direction commits nothing";
  EXPECT_FALSE(body.sheet().needs_analysis);
  choose(0);
  EXPECT_EQ(body.label().orientation, Direction::Up);
  EXPECT_EQ(body.snapshots(), 1u);
  EXPECT_TRUE(body.sheet().needs_analysis);
  apply_history_step(body.app(), HistoryDirection::Undo);
  EXPECT_EQ(body.label().orientation, Direction::Right);
}

}  // namespace
}  // namespace qv
