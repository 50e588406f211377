// The block "Properties" body frame by frame on a bare GUI context with the compiled-in
// catalogue: pins on subsystem sheets, the conditions and mode-sheet editors and what
// they record for undo; and screenshots of the window in the application.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "control/action_handler/edit_commands.h"
#include "view/headless_frames.h"
#include "hardware/hardware_fixture.h"
#include "view/screen.h"
#include "view/app.h"
#include "view/fonts.h"
#include "view/property_editor/block_properties.h"
#include "view/property_editor/documentation.h"
#include "view/property_editor/mode_selector.h"
#include "view/property_editor/transition.h"
#include "support/parameter_values.h"

namespace qv {


namespace {

// A block of a catalogue type placed on `sheet`; its index.
std::size_t place(App& app, Sheet& sheet, std::string_view type) {
  // The registry must know the type: the lookup result is dereferenced unchecked.
  const std::size_t index = *app.block_registry.find_block_type(type);
  // The id comes from the project's own counter, which the blocks of all sheets share. The append
  // may move the sheet's blocks in memory, so a Block reference taken earlier must not be used
  // afterwards.
  sheet.blocks.push_back(Block::new_block(app.project.next_object_id(), app.block_registry.block_types, index, 50, 50));
  // An index stays good when later blocks are appended, which is why callers keep this and not a
  // reference.
  return sheet.blocks.size() - 1;
}

// Looks on the main sheet only, whichever sheet is active, and throws when the block is absent, so
// a test stops there instead of working on nothing. The reference points into the sheet's block
// list and lasts only until that list grows.
Block& project_settings(App& app) {
  for (Block& b : app.project.main_sheet().blocks)
    if (b.block_type_id == "ProjectSettings") return b;
  throw std::logic_error("no ProjectSettings block");
}

// The body of one block of the active sheet, as the host draws it every frame.
class PropertiesBody : public test::HeadlessWindow {
 public:
  PropertiesBody() : HeadlessWindow(ImVec2(420, 700)) {
    // Sheet, block and type are looked up anew on each run, so a test or a derived constructor may
    // change active_sheet and block_index between frames.
    content = [this] {
      Sheet& sheet = active();
      const BlockType type = *app().block_registry.block_type_at(sheet.blocks.at(block_index).block_type_index);
      BlockPropertiesContext ctx{sheet, app(), block_index, type, type.name, subsystem_names};
      show_block_properties(ctx);
      // Overwritten on each run: it tells of the latest frame only, so a test has to read it
      // before drawing another.
      changed = ctx.parameters_changed;
    };
  }
  Sheet& active() { return app().project.sheet(app().active_sheet); }
  std::size_t snapshots() { return app().undo_history.undo_stack.size(); }

  std::size_t block_index = 0;
  std::vector<std::string> subsystem_names;
  bool changed = false;
};

// An AdvancedPWM block on TIM1 with channel 1 on PA8, on a subsystem sheet of a
// project whose chip is `chip`.
class PinOnSubsystemSheet : public PropertiesBody {
 public:
  // The chip setting sits on the main sheet while the PWM block sits on "Drive", so the body can
  // find the chip only by looking beyond the sheet it is showing. All values are stored directly,
  // without an edit, so the undo stack is still empty when the first frame is drawn.
  explicit PinOnSubsystemSheet(const std::string& chip) {
    HardwareRegistry hardware = test::f411_hardware();
    // Makes one known chip lack PA8, whatever the fixture lists for it; the other definitions keep
    // their pins.
    hardware.definitions.at("STM32F411CEYx").pins.erase("PA8");
    app().hardware = std::move(hardware);
    project_settings(app()).parameter_values["chip_model"] = ParameterValue::string_value(chip);
    // Must come before place(): active() follows active_sheet, and the block would otherwise land
    // on the sheet that was active before.
    app().active_sheet = app().project.add_sheet(Sheet::new_subsystem("Drive"));
    block_index = place(app(), active(), "AdvancedPWM");
    pwm().parameter_values["timer_instance"] = ParameterValue::string_value("TIM1");
    pwm().parameter_values["ch1_pin"] = ParameterValue::string_value("PA8");
  }
  Block& pwm() { return active().blocks.at(block_index); }
  const ParameterValue& pin() { return pwm().parameter_values.at("ch1_pin"); }
};

TEST(BlockPropertiesPins, SubsystemSheetUsesTheProjectChip) {
  const auto pa8 = ParameterValue::string_value("PA8");
  for (const char* chip : {"STM32F411CEUx", "Unknown", "STM32H999"}) {
    PinOnSubsystemSheet body(chip);
    // Many frames, because the body runs on every one: a reset that came late, or a snapshot
    // recorded per frame, would show up here.
    for (int i = 0; i < 100; ++i) body.frame();
    EXPECT_EQ(body.pin(), pa8) << chip << ": a chip with PA8, or none known, keeps the pin";
    EXPECT_EQ(body.snapshots(), 0u) << chip;
  }
}

TEST(BlockPropertiesPins, PinTheChipLacksIsResetUndoably) {
  PinOnSubsystemSheet body("STM32F411CEYx");
  // A single frame has to do it all: reset the pin, record the snapshot and draw the new value.
  const std::string shown = body.frame();
  EXPECT_EQ(body.pin(), ParameterValue::string_value("None"));
  EXPECT_NE(shown.find("None"), std::string::npos);
  EXPECT_EQ(body.snapshots(), 1u);
  EXPECT_TRUE(body.app().modified);
  EXPECT_TRUE(body.changed);
  // No frame follows the undo. The chip still lacks PA8, so drawing the body again would reset the
  // pin once more.
  apply_history_step(body.app(), HistoryDirection::Undo);
  EXPECT_EQ(body.pin(), ParameterValue::string_value("PA8"));
}

TEST(BlockPropertiesBody, GroupsAndRowsOfProjectSettings) {
  PropertiesBody body;
  Sheet& main = body.active();
  for (std::size_t i = 0; i < main.blocks.size(); ++i)
    if (main.blocks[i].block_type_id == "ProjectSettings") body.block_index = i;
  const std::string shown = body.frame();
  // Each search starts at the previous hit, so a text that occurs only before its predecessor is
  // not found and the order is checked along with the presence.
  std::size_t at = 0;
  for (const char* text : {"Name:", "Type:", "Solver", "Simulation", "Hardware", "Firmware"}) {
    const std::size_t found = shown.find(text, at);
    ASSERT_NE(found, std::string::npos) << text << " in order in:\n" << shown;
    at = found;
  }
  EXPECT_EQ(shown.find("chip_model"), std::string::npos) << "hidden";
  EXPECT_EQ(body.snapshots(), 0u) << "showing edits nothing";
  EXPECT_FALSE(body.changed);
}

// One String parameter's editor on a block of the main sheet, with the host's
// write-back after it, as in the value editor tests.
class StructuredEditor : public test::HeadlessWindow {
 public:
  // The block and its value must exist before the content first runs, because stored() looks the
  // parameter up with at(), which throws on a missing name.
  StructuredEditor(const char* type, const char* parameter, std::string value)
      : HeadlessWindow(ImVec2(500, 400)), block_type_(type) {
    block_index = place(app(), sheet(), type);
    parameter_.name = parameter;
    sheet().blocks[block_index].parameter_values[parameter] = ParameterValue::string_value(std::move(value));
    content = [this] {
      // The editor works on a copy of the stored value; apply_parameter_edit then takes the
      // outcome from the context, so it has to run after the editor in the same frame.
      ParameterValue working = stored();
      ParameterEditContext ctx{true, working, parameter_, sheet().blocks[block_index].id, block_type_, app(),
                               sheet(), block_index};
      ctx.signals = signals;
      ctx.subsystem_sheet_names = subsystem_names;
      show_parameter_value_editor(ctx);
      apply_parameter_edit(ctx);
    };
    // Drawn once here so that a test can aim clicks from origin straight away. The signals and
    // sheet names are still empty in this frame; tests that set them afterwards see them from the
    // next one.
    frame();
  }
  Sheet& sheet() { return app().project.main_sheet(); }
  Block& block() { return sheet().blocks[block_index]; }
  const ParameterValue& stored() { return block().parameter_values.at(parameter_.name); }
  std::string text(const char* name) { return block().parameter_values.at(name).as_string(); }
  std::size_t snapshots() { return app().undo_history.undo_stack.size(); }
  float spacing() { return ImGui::GetStyle().ItemSpacing.x; }
  // Rows are one frame height plus the vertical spacing apart, and the 6 moves the point inside
  // the row. With a height of 20 and a spacing of 4, row 1 would be at 24 + 6 = 30 below the
  // origin.
  float row_y(int row) { return origin.y + (ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y) * row + 6; }
  // Presses `glfw_key` for one frame; the texts of the frame after.
  std::string press(int glfw_key) {
    // ImGui reads the key state when a frame begins and counts a press when a key goes from up to
    // down. The release frame is therefore needed before the same key can be pressed again, and
    // its texts show what the press led to.
    ImGui::GetIO().KeysDown[glfw_key] = true;
    frame();
    ImGui::GetIO().KeysDown[glfw_key] = false;
    return frame();
  }

  std::size_t block_index = 0;
  std::vector<SheetSignal> signals;
  std::vector<std::string> subsystem_names;

 private:
  std::string block_type_;
  Parameter parameter_;
};

TEST(ConditionsEditor, AddAndRemoveRecordOneSnapshotEach) {
  StructuredEditor editor("Transition", "conditions", "[]");
  editor.signals = {{"speed", "Float"}};
  EXPECT_NE(editor.frame().find("in (always true)"), std::string::npos);
  editor.click(ImVec2(editor.origin.x + 20, editor.row_y(0)));  // "+ Add Condition"
  // The comparison is on the exact text, so the key order and the "0.0" of a Float count too. The
  // only signal on offer is the one chosen.
  EXPECT_EQ(editor.text("conditions"), R"([{"op":">","signal":"speed","type":"Float","value":0.0}])");
  EXPECT_EQ(editor.snapshots(), 1u);
  EXPECT_TRUE(editor.app().modified);
  EXPECT_NE(editor.frame().find("in && speed > 0"), std::string::npos);

  // The row: signal combo 100, operator 40, value 45, then "x".
  const float x = editor.origin.x + 100 + 40 + 45 + 3 * editor.spacing() + 8;
  // Three items and three gaps precede the button, and the 8 goes into it: with a spacing of 8, x
  // is 100 + 40 + 45 + 24 + 8 = 217 from the origin. The new condition now stands in row 0, where
  // the add button was.
  editor.click(ImVec2(x, editor.row_y(0)));
  EXPECT_EQ(editor.text("conditions"), "[]");
  EXPECT_EQ(editor.snapshots(), 2u);
}

// The value field of a Float condition takes its whole text on Enter, once.
TEST(ConditionsEditor, AValueIsTakenOnEnterOrRefusedWithTheReason) {
  StructuredEditor editor("Transition", "conditions", R"([{"op":">","signal":"speed","type":"Float","value":0.0}])");
  editor.signals = {{"speed", "Float"}};
  editor.frame();
  // Past the combo, the operator and two gaps, then 40 into the field's 45: right of the short
  // text, so the click puts the cursor at its end.
  const ImVec2 value(editor.origin.x + 100 + 40 + 2 * editor.spacing() + 40, editor.row_y(0));
  editor.click(value);  // the cursor after the "0"
  editor.type("5");
  EXPECT_EQ(editor.snapshots(), 0u) << "nothing taken while typing";
  editor.press(GLFW_KEY_ENTER);
  // The typed "5" follows the "0", and the resulting "05" is stored as the number 5.0.
  EXPECT_EQ(editor.text("conditions"), R"([{"op":">","signal":"speed","type":"Float","value":5.0}])");
  EXPECT_EQ(editor.snapshots(), 1u);
  editor.click(value);
  editor.type("x");
  const std::string shown = editor.press(GLFW_KEY_ENTER);
  EXPECT_EQ(editor.text("conditions"), R"([{"op":">","signal":"speed","type":"Float","value":5.0}])");
  EXPECT_NE(shown.find("not a number\nkept 5"), std::string::npos) << shown;
  // Still the one snapshot of the accepted value: a refused entry adds no undo step.
  EXPECT_EQ(editor.snapshots(), 1u);
}

// A state number is taken on Enter, once; the row that held it takes the old one.
TEST(ModeSheetEditor, AStateNumberIsTakenOnEnterAndSwaps) {
  StructuredEditor editor("ModeSelector", "subsystem_sheets", "Idle,Active");
  editor.subsystem_names = {"Idle", "Active"};
  // The numbers pair with the sheet names by position: Idle has 0 and Active has 1.
  editor.block().parameter_values["mode_indices"] = ParameterValue::string_value("0,1");
  editor.frame();
  const ImVec2 first(editor.origin.x + 25, editor.row_y(0));
  editor.click(first);  // the cursor after the "0"
  editor.press(GLFW_KEY_BACKSPACE);
  editor.type("1");
  EXPECT_EQ(editor.text("mode_indices"), "0,1") << "nothing taken while typing";
  editor.press(GLFW_KEY_ENTER);
  // Idle takes 1, which Active held, so Active gets Idle's old 0 and no number occurs twice.
  EXPECT_EQ(editor.text("mode_indices"), "1, 0");
  EXPECT_EQ(editor.snapshots(), 1u);
  editor.click(first);
  editor.type("a");
  const std::string shown = editor.press(GLFW_KEY_ENTER);
  EXPECT_EQ(editor.text("mode_indices"), "1, 0");
  EXPECT_NE(shown.find("not a number\nkept 1"), std::string::npos) << shown;
  EXPECT_EQ(editor.snapshots(), 1u);
}

TEST(ModeSheetEditor, DeleteRecordsOneSnapshotAndRenumbersNothing) {
  // Stray blanks and an empty entry in the list: the editor is expected to show just the two
  // names.
  StructuredEditor editor("ModeSelector", "subsystem_sheets", " Idle, ,Active ");
  editor.subsystem_names = {"Idle", "Active"};
  // One number for two sheets: Idle has 3, and Active, with none stored, is shown as 1.
  editor.block().parameter_values["mode_indices"] = ParameterValue::string_value("3");
  const std::string shown = editor.frame();
  for (const char* text : {"3", "Idle", "1", "Active"}) EXPECT_NE(shown.find(text), std::string::npos) << text;
  EXPECT_EQ(shown.find("+ Add sheet..."), std::string::npos) << "every subsystem sheet is listed";

  // The row is a number field 30 wide, the colon, the name and then the delete button, with a gap
  // after each of the first three; the 6 lands inside the button.
  const float x = editor.origin.x + 30 + ImGui::CalcTextSize(":").x + ImGui::CalcTextSize("Idle").x +
                  3 * editor.spacing() + 6;
  editor.click(ImVec2(x, editor.row_y(0)));
  EXPECT_EQ(editor.text("subsystem_sheets"), "Active");
  // Active keeps the 1 it was shown with, now written out. Moving up to the first row does not
  // turn it into 0.
  EXPECT_EQ(editor.text("mode_indices"), "1");
  EXPECT_EQ(editor.snapshots(), 1u);
  EXPECT_EQ(editor.app().undo_history.undo_stack.back().sheet.blocks[editor.block_index].parameter_values.at(
                "mode_indices"),
            ParameterValue::string_value("3"))
      << "the snapshot holds the ids before the delete";
  EXPECT_NE(editor.frame().find("+ Add sheet..."), std::string::npos) << "Idle can be added again";
}

TEST(ModeSheetEditor, PlusQueuesANewModeSheet) {
  StructuredEditor editor("ModeSelector", "subsystem_sheets", "");
  // With no sheets listed, the row for adding one is row 0.
  editor.click(ImVec2(editor.origin.x + 20, editor.row_y(0)));  // the name field
  editor.type("Fault");
  editor.click(ImVec2(editor.origin.x + 100 + editor.spacing() + 8, editor.row_y(0)));
  // The click only queues an action for the application, so the test looks at the queue and not at
  // the project's sheets.
  const std::vector<std::string> queued = test::queued_actions(editor.app());
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_NE(queued[0].find("AddModeSheet"), std::string::npos) << queued[0];
  EXPECT_NE(queued[0].find("\"Fault\""), std::string::npos) << queued[0];
  EXPECT_EQ(editor.frame().find("Fault"), std::string::npos) << "the field is emptied";
}

TEST(DocumentationPanel, SeeAlsoOpensTheAddBlockWindowOnTheName) {
  test::HeadlessWindow panel;
  BlockDocumentation doc;
  doc.details = "Multiplies its input.";
  doc.see_also = std::vector<std::string>{"Gain", "Integrator"};
  panel.content = [&] {
    // The panel gets the application's own flag and search text to write to, which is how a click
    // on a name reaches the Add Block window.
    show_documentation_panel(panel.app().textures, doc, panel.app().show_add_block, panel.app().block_search_text);
  };
  const std::string shown = panel.frame();
  EXPECT_NE(shown.find("Multiplies its input."), std::string::npos);
  EXPECT_NE(shown.find("See also:"), std::string::npos);
  EXPECT_FALSE(panel.app().show_add_block);

  const float blank = ImGui::CalcTextSize(" ").x;
  // The names are drawn in the strong font, so "Gain" is measured with it; the plain CalcTextSize
  // would use the current font and put the click off target.
  ImFont* strong = gui_font(k_gui_font_size, FontStyle::Strong);
  const float gain = strong->CalcTextSizeA(k_gui_font_size, FLT_MAX, 0, "Gain").x;
  const float x = panel.origin.x + ImGui::CalcTextSize("See").x + ImGui::CalcTextSize("also:").x + gain +
                  ImGui::CalcTextSize(",").x + 4 * blank + 20;
  // The names stand on the last line the panel draws, so the last item's centre gives the height
  // to click at.
  const float y = panel.last_item.GetCenter().y;
  panel.click(ImVec2(x, y));
  EXPECT_TRUE(panel.app().show_add_block);
  EXPECT_EQ(panel.app().block_search_text, "Integrator");
}

// The Properties window of the application's own frame, for a selected block.
class PropertiesScreen : public test::Screen {
 public:
  // Clears first, so that exactly one block is selected.
  void select(ObjectId id) {
    app->clear_selection();
    app->selection.blocks.insert(id);
  }
  // Opens every collapsing header of the window's body area.
  void open_headers(std::initializer_list<const char*> headers) {
    // The window must have been drawn before, or there is nothing to find. A failed assertion
    // returns from this helper only, and the calling test goes on.
    const ImGuiWindow* properties = ImGui::FindWindowByName("Properties");
    ASSERT_NE(properties, nullptr);
    // ImGui keeps a header's open state in the window that draws it, under an id made from that
    // window and the label. Each direct child is set, since any of them may hold the header; the
    // change shows from the next frame.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->ParentWindow == properties && (w->Flags & ImGuiWindowFlags_ChildWindow))
        for (const char* header : headers) w->StateStorage.SetInt(w->GetID(header), 1);
  }
};

TEST(BlockPropertiesScreen, ProjectSettingsAndTransitionWindows) {
  PropertiesScreen screen;
  if (!screen.window) GTEST_SKIP() << "no display";
  App& app = *screen.app;
  screen.select(project_settings(app).id);
  screen.frames(2);
  ASSERT_TRUE(test::window_shown("Properties"));
  test::save_screenshot(screen.frames(3), "properties_project_settings.png");

  Sheet& sheet = screen.sheet();
  // The port named "speed" goes with the signal that the transition's first condition names.
  const std::size_t port = place(app, sheet, "InputPort");
  sheet.blocks[port].parameter_values["port_name"] = ParameterValue::string_value("speed");
  const std::size_t transition = place(app, sheet, "Transition");
  sheet.blocks[transition].parameter_values["conditions"] = ParameterValue::string_value(
      R"([{"signal":"speed","op":">","value":50},{"type":"Always"}])");
  app.ports_dirty = true;  // the symbol shows the conditions
  screen.select(sheet.blocks[transition].id);
  // Draws the transition's body first, so that its child windows exist when the header is opened.
  screen.frames(2);
  screen.open_headers({"Details"});
  test::save_screenshot(screen.frames(3), "properties_transition.png");

  app.project.add_sheet(Sheet::new_subsystem("Idle"));
  app.project.add_sheet(Sheet::new_subsystem("Run"));
  Sheet& main = screen.sheet();  // adding sheets moves them
  const std::size_t selector = place(app, main, "ModeSelector");
  // "Idle" has a sheet, "Fault" has none and the sheet "Run" is not listed, so the screenshot
  // covers all three cases.
  main.blocks[selector].parameter_values["subsystem_sheets"] = ParameterValue::string_value("Idle, Fault");
  screen.select(main.blocks[selector].id);
  test::save_screenshot(screen.frames(3), "properties_mode_selector.png");
}

}  // namespace
}  // namespace qv
