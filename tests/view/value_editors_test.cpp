// The parameter value editors in a row of their own, frame by frame on a bare GUI
// context, with the host's write-back after each frame: what one gesture records in
// the undo history and what the fields show.
#include <gtest/gtest.h>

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

TEST(ValueEditors, IntegerFieldTypingClampsAndOneSnapshot) {
  EditorRow row(parameter("count", std::nullopt, std::nullopt, ParameterValue::int_value(255)),
                ParameterValue::int_value(3));
  EXPECT_NE(row.frame().find("3"), std::string::npos);
  row.click(end_of_field(row.origin));
  EXPECT_EQ(row.snapshots(), 1u) << "taking the keyboard records the sheet once";
  EXPECT_EQ(row.app().undo_history.undo_stack.back().sheet.blocks.back().parameter_values.at("count"),
            ParameterValue::int_value(3));
  EXPECT_NE(row.type("00").find("300"), std::string::npos) << "the typed text stays";
  EXPECT_EQ(row.stored(), ParameterValue::int_value(255)) << "stored clamped at once";
  EXPECT_NE(row.type("a").find("300a"), std::string::npos);
  EXPECT_EQ(row.stored(), ParameterValue::int_value(255)) << "a text that does not parse changes nothing";
  EXPECT_EQ(row.snapshots(), 1u) << "typing records nothing more";
  EXPECT_TRUE(row.app().modified);
  row.click(k_elsewhere);
  const std::string shown = row.frame();
  EXPECT_NE(shown.find("255"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("300a"), std::string::npos) << "the value's text once the field lets go";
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
  EXPECT_EQ(row.stored(), ParameterValue::float_value(10)) << "25 clamped to the max";
  EXPECT_EQ(row.snapshots(), 1u);
  row.click(k_elsewhere);
  EXPECT_NE(row.frame().find("10"), std::string::npos);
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
  EXPECT_EQ(row.snapshots(), 2u);
  const std::string shown = row.type("6");
  EXPECT_EQ(row.stored(), ParameterValue::int_value(16));
  EXPECT_NE(shown.find("0x00000010"), std::string::npos) << shown;
  EXPECT_EQ(row.snapshots(), 2u);
}

TEST(ValueEditors, TextFieldAndQ31AndDisabled) {
  {
    EditorRow row(parameter("label"), ParameterValue::string_value("ab"));
    row.click(ImVec2(row.origin.x + 100, row.origin.y + 5));
    row.type("c");
    EXPECT_EQ(row.stored(), ParameterValue::string_value("abc"));
    EXPECT_EQ(row.snapshots(), 1u);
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
