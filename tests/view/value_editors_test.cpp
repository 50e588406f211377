// The parameter value editors in a row of their own, frame by frame on a bare GUI
// context, with the host's write-back after each frame: what one gesture records in
// the undo history, what the fields take and when, and what they show.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "view/headless_frames.h"
#include "view/app.h"
#include "view/property_editor/value_editors.h"
#include "support/parameter_values.h"

namespace qv {

// Failure messages show a value's display text.

namespace {

// One parameter row of a block on the main sheet: its editor, then the host's
// write-back, each frame.
class EditorRow : public test::HeadlessWindow {
 public:
  EditorRow(Parameter parameter, ParameterValue value, std::string block_type = "Gain")
      : HeadlessWindow(ImVec2(500, 400)), parameter_(std::move(parameter)), block_type_(std::move(block_type)) {
    Block block;
    block.id = ObjectId{0x2A};
    block.block_type_id = block_type_;
    block.parameter_values[parameter_.name] = std::move(value);
    sheet().blocks.push_back(block);
    content = [this] {
      ParameterValue working = stored();
      ParameterEditContext ctx{editable, working, parameter_, ObjectId{0x2A}, block_type_, app(), sheet(),
                               sheet().blocks.size() - 1};
      show_parameter_value_editor(ctx);
      last_editor_item = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      apply_parameter_edit(ctx);
    };
    frame();
  }

  Sheet& sheet() { return app().project.main_sheet(); }
  // Half a second of frames: the next click is no double click.
  void pause() {
    for (int i = 0; i < 30; ++i) frame();
  }
  // Presses Enter for one frame; the texts of the frame after.
  std::string enter() {
    ImGui::GetIO().KeysDown[GLFW_KEY_ENTER] = true;
    frame();
    ImGui::GetIO().KeysDown[GLFW_KEY_ENTER] = false;
    return frame();
  }
  const ParameterValue& stored() { return sheet().blocks.back().parameter_values.at(parameter_.name); }
  std::size_t snapshots() { return app().undo_history.undo_stack.size(); }

  bool editable = true;
  ImRect last_editor_item;  // the rectangle of the editor's last item

 private:
  Parameter parameter_;
  std::string block_type_;
};

Parameter parameter(const char* name, std::optional<std::string> editor = std::nullopt,
                    std::optional<ParameterValue> min = std::nullopt, std::optional<ParameterValue> max = std::nullopt) {
  Parameter p;
  p.name = name;
  p.editor = std::move(editor);
  p.min = std::move(min);
  p.max = std::move(max);
  return p;
}

// Inside a text field that starts at the cursor, near its right end: a click there puts
// the text cursor after the text.
ImVec2 end_of_field(ImVec2 field_left, float field_width = 120) {
  return ImVec2(field_left.x + field_width - 5, field_left.y + ImGui::GetFrameHeight() / 2);
}

// Somewhere in the window away from every editor.
const ImVec2 k_elsewhere(400, 350);

// A number field takes its whole text once, on Enter or when it lets go: nothing while
// the user types, and a refused text keeps the value with the reason and no snapshot.
TEST(ValueEditors, IntegerFieldTakesTheWholeTextOnceOrSaysWhyNot) {
  EditorRow row(parameter("count", std::nullopt, std::nullopt, ParameterValue::int_value(255)),
                ParameterValue::int_value(3));
  EXPECT_NE(row.frame().find("3"), std::string::npos);
  row.click(end_of_field(row.origin));
  EXPECT_EQ(row.snapshots(), 0u) << "taking the keyboard changes nothing";
  EXPECT_FALSE(row.app().modified);
  row.type("0");
  EXPECT_EQ(row.stored(), ParameterValue::int_value(3)) << "a keystroke is no value";
  std::string shown = row.type("0");
  EXPECT_NE(shown.find("300"), std::string::npos) << "the typed text stays";
  shown = row.enter();
  EXPECT_EQ(row.stored(), ParameterValue::int_value(3)) << "a value beyond the limit is refused, not clamped";
  EXPECT_NE(shown.find("must be at most 255\nkept 3"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("300"), std::string::npos) << "the value again once the field lets go";
  EXPECT_EQ(row.snapshots(), 0u) << "a refusal is no undo step";
  EXPECT_FALSE(row.app().modified);

  // 30 is taken on Enter, with one snapshot of the sheet before it; the reason goes.
  row.pause();
  row.click(end_of_field(row.origin));
  row.type("0");
  shown = row.enter();
  EXPECT_EQ(row.stored(), ParameterValue::int_value(30));
  EXPECT_EQ(row.snapshots(), 1u);
  EXPECT_EQ(row.app().undo_history.undo_stack.back().sheet.blocks.back().parameter_values.at("count"),
            ParameterValue::int_value(3));
  EXPECT_TRUE(row.app().modified);
  EXPECT_EQ(shown.find("kept"), std::string::npos) << shown;

  // Escape gives the typing up: nothing is taken, nothing refused.
  row.pause();
  row.click(end_of_field(row.origin));
  row.type("7");
  ImGui::GetIO().KeysDown[GLFW_KEY_ESCAPE] = true;
  row.frame();
  ImGui::GetIO().KeysDown[GLFW_KEY_ESCAPE] = false;
  shown = row.frame();
  EXPECT_EQ(row.stored(), ParameterValue::int_value(30));
  EXPECT_EQ(shown.find("307"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("kept"), std::string::npos) << shown;
  EXPECT_EQ(row.snapshots(), 1u);

  // A text that is no number, let go with a click elsewhere: refused, with the reason.
  row.pause();
  row.click(end_of_field(row.origin));
  row.type("a");
  row.click(k_elsewhere);
  shown = row.frame();
  EXPECT_EQ(row.stored(), ParameterValue::int_value(30));
  EXPECT_EQ(shown.find("30a"), std::string::npos) << shown;
  EXPECT_NE(shown.find("not a number\nkept 30"), std::string::npos) << shown;
  EXPECT_EQ(row.snapshots(), 1u);
}

TEST(ValueEditors, FloatFieldWithUnit) {
  Parameter p = parameter("gain", std::nullopt, std::nullopt, ParameterValue::float_value(10));
  p.unit = "V";
  EditorRow row(p, ParameterValue::float_value(2));
  const std::string first = row.frame();
  EXPECT_NE(first.find("2"), std::string::npos);
  EXPECT_NE(first.find("V"), std::string::npos);
  row.click(end_of_field(row.origin));
  row.type("0");
  const std::string refused = row.enter();
  EXPECT_EQ(row.stored(), ParameterValue::float_value(2)) << "20 lies beyond the max";
  EXPECT_NE(refused.find("must be at most 10 V\nkept 2 V"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("20"), std::string::npos) << refused;
  EXPECT_EQ(row.snapshots(), 0u);
  row.pause();
  row.click(end_of_field(row.origin));
  row.type(".5");
  row.click(k_elsewhere);
  EXPECT_EQ(row.stored(), ParameterValue::float_value(2.5f));
  EXPECT_EQ(row.snapshots(), 1u);
}

TEST(ValueEditors, CheckboxesRecordOneSnapshotPerClick) {
  {
    EditorRow row(parameter("enabled", "checkbox"), ParameterValue::int_value(7));
    const ImVec2 box = row.last_editor_item.GetCenter();
    row.click(box);
    EXPECT_EQ(row.stored(), ParameterValue::int_value(0)) << "7 shows ticked; unticking stores 0";
    EXPECT_EQ(row.snapshots(), 1u);
    row.click(box);
    EXPECT_EQ(row.stored(), ParameterValue::int_value(1));
    EXPECT_EQ(row.snapshots(), 2u);
    EXPECT_EQ(row.app().undo_history.undo_stack.back().sheet.blocks.back().parameter_values.at("enabled"),
              ParameterValue::int_value(0))
        << "the snapshot holds the sheet before the click";
  }
  {
    EditorRow row(parameter("invert"), ParameterValue::bool_value(false));
    row.click(row.last_editor_item.GetCenter());
    EXPECT_EQ(row.stored(), ParameterValue::bool_value(true));
    EXPECT_EQ(row.snapshots(), 1u);
  }
}

TEST(ValueEditors, StepperClicksAndLimits) {
  EditorRow row(parameter("order", "stepper", ParameterValue::int_value(1), ParameterValue::int_value(3)),
                ParameterValue::int_value(2));
  const ImVec2 plus = row.last_editor_item.GetCenter();
  const ImVec2 minus(row.origin.x + 5, plus.y);
  row.click(plus);
  EXPECT_EQ(row.stored(), ParameterValue::int_value(3));
  EXPECT_EQ(row.snapshots(), 1u) << "a stepper click is an undoable edit";
  EXPECT_TRUE(row.app().modified);
  row.click(plus);
  EXPECT_EQ(row.stored(), ParameterValue::int_value(3)) << "+ at max";
  EXPECT_EQ(row.snapshots(), 1u) << "a click at the limit records nothing";
  row.click(minus);
  row.click(minus);
  row.click(minus);
  EXPECT_EQ(row.stored(), ParameterValue::int_value(1)) << "- stops at min";
  EXPECT_EQ(row.snapshots(), 3u);
}

TEST(ValueEditors, BitwiseEditorCellsAndBaseFields) {
  EditorRow row(parameter("mask"), ParameterValue::int_value(0), "ConstantInteger");
  const std::string first = row.frame();
  EXPECT_NE(first.find("Dec:"), std::string::npos);
  EXPECT_NE(first.find("0x00000000"), std::string::npos);
  // The last item is the cell of bit 0.
  row.click(row.last_editor_item.GetCenter());
  EXPECT_EQ(row.stored(), ParameterValue::int_value(1));
  EXPECT_EQ(row.snapshots(), 1u) << "a bit cell click is an undoable edit";
  row.pointer = k_elsewhere;  // the cell's tooltip would end the log of the window
  const std::string after_click = row.frame();
  EXPECT_NE(after_click.find("0x00000001"), std::string::npos) << "both texts follow the click:\n" << after_click;

  // Typing into "Dec:" rewrites the "Hex:" text in the same frame.
  const float dec_left = row.origin.x + ImGui::CalcTextSize("Dec:").x + ImGui::GetStyle().ItemSpacing.x;
  row.click(end_of_field(ImVec2(dec_left, row.origin.y)));
  EXPECT_EQ(row.snapshots(), 1u);
  row.type("6");
  EXPECT_EQ(row.stored(), ParameterValue::int_value(1)) << "taken on Enter";
  const std::string shown = row.enter();
  EXPECT_EQ(row.stored(), ParameterValue::int_value(16));
  EXPECT_NE(shown.find("0x00000010"), std::string::npos) << shown;
  EXPECT_EQ(row.snapshots(), 2u);
}

TEST(ValueEditors, TextFieldAndQ31AndDisabled) {
  {
    EditorRow row(parameter("label"), ParameterValue::string_value("ab"));
    row.click(ImVec2(row.origin.x + 100, row.origin.y + 5));
    EXPECT_EQ(row.snapshots(), 0u) << "a click into the field changes nothing";
    EXPECT_FALSE(row.app().modified);
    row.type("cd");
    EXPECT_EQ(row.stored(), ParameterValue::string_value("abcd"));
    EXPECT_EQ(row.snapshots(), 1u) << "one edit, one snapshot";
  }
  {
    EditorRow row(parameter("k"), ParameterValue::q31_value(std::numeric_limits<std::int32_t>::min()));
    EXPECT_NE(row.frame().find("-1.000000"), std::string::npos);
  }
  {
    EditorRow row(parameter("enabled", "checkbox"), ParameterValue::int_value(0));
    row.editable = false;
    row.frame();
    row.click(row.last_editor_item.GetCenter());
    EXPECT_EQ(row.stored(), ParameterValue::int_value(0));
    EXPECT_EQ(row.snapshots(), 0u);
  }
}

}  // namespace
}  // namespace qv
