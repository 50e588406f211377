// The block "Properties" window's fields as a user meets them, in a real window with the
// pointer, the keys and typed characters: a number field takes its whole text once, on
// Enter or when it lets go, and a refused text keeps the value it had with the reason
// and no undo step; a click into a field changes nothing; a refusal stays with the
// block of the project it was made in.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <optional>
#include <string>

#include "view/user_screen.h"

namespace qv {
namespace {

using test::UserScreen;

struct FieldScreen : UserScreen {
  // The block of the active sheet whose "label" (else type name) is `name`.
  Block& block(std::string_view name) {
    for (Block& b : sheet().blocks) {
      const std::string* label = b.string_parameter("label");
      if ((label && *label == name) || b.block_type_id == name) return b;
    }
    throw std::logic_error("no block " + std::string(name));
  }
  // Selects the block with a click on its symbol; the "Properties" window shows it.
  Rect select(std::string_view name) {
    const Vec2 c = block(name).screen_bounds.center();
    click({c.x, c.y});
    frame();
    EXPECT_TRUE(app->properties_rect);
    return app->properties_rect.value_or(Rect{});
  }
  float timestep() { return block("ProjectSettings").parameter_values.at("timestep").as_float(); }
  std::size_t undo_steps() const { return app->undo_history.undo_stack.size(); }
};

using test::value_column;
// A point on the label of the row at `field`: a click there is a click off every field.
ImVec2 row_label(const Rect& properties, ImVec2 field) { return {properties.min.x + 15, field.y}; }

TEST(NumberFieldFrames, ATimeStepIsTakenOnceWhenTheUserIsDone) {
  FieldScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(2);
  EXPECT_EQ(s.title, "Quorvane - untitled_1");
  const Rect area = s.select("ProjectSettings");
  const std::optional<ImVec2> step = s.field_showing(area, value_column(area), "0.01");
  ASSERT_TRUE(step);
  ASSERT_EQ(s.undo_steps(), 0u) << "finding the field changed nothing";

  // 1e-9 over the selected 0.01: no keystroke is a value; Enter refuses the whole text.
  s.click(*step);
  s.key(GLFW_KEY_A, GLFW_MOD_CONTROL);
  s.type("1");
  EXPECT_EQ(s.timestep(), 0.01f) << "\"1\" on the way is no value";
  s.type("e-9");
  EXPECT_EQ(s.timestep(), 0.01f);
  s.key(GLFW_KEY_ENTER);
  EXPECT_EQ(s.timestep(), 0.01f) << "the value from before the edit stays";
  EXPECT_EQ(s.undo_steps(), 0u) << "a refusal is no undo step";
  EXPECT_FALSE(app.modified);
  EXPECT_EQ(s.title, "Quorvane - untitled_1");
  EXPECT_NE(s.properties_text().find("Time Step 0.01 s\nmust be 0.001 to 1 s\nkept 0.01 s\n"), std::string::npos)
      << s.properties_text();

  // A good text is taken on Enter, as one undo step; the reason goes.
  EXPECT_EQ(s.enter(*step, "0.02"), "0.01");
  EXPECT_EQ(s.timestep(), 0.02f);
  EXPECT_EQ(s.undo_steps(), 1u);
  EXPECT_TRUE(app.modified);
  EXPECT_EQ(s.title, "Quorvane - untitled_1 *");
  EXPECT_EQ(s.properties_text().find("kept"), std::string::npos) << s.properties_text();

  // Taken when the field lets go to a click elsewhere, and not before.
  s.click(*step);
  s.key(GLFW_KEY_A, GLFW_MOD_CONTROL);
  s.type("0.005");
  EXPECT_EQ(s.timestep(), 0.02f);
  s.click(row_label(area, *step));
  EXPECT_EQ(s.timestep(), 0.005f);
  EXPECT_EQ(s.undo_steps(), 2u);

  // A text that gives the value again takes nothing.
  s.enter(*step, "0.0050");
  EXPECT_EQ(s.timestep(), 0.005f);
  EXPECT_EQ(s.undo_steps(), 2u);

  // Escape gives up the typing (and, as on the canvas, the selection).
  s.click(*step);
  s.key(GLFW_KEY_A, GLFW_MOD_CONTROL);
  s.type("0.5");
  s.key(GLFW_KEY_ESCAPE);
  EXPECT_EQ(s.timestep(), 0.005f);
  EXPECT_EQ(s.undo_steps(), 2u);

  // Ctrl+Z undoes the last taken value.
  s.key(GLFW_KEY_Z, GLFW_MOD_CONTROL);
  EXPECT_EQ(s.timestep(), 0.02f);
}

TEST(NumberFieldFrames, ClickingIntoFieldsLeavesTheProjectClean) {
  FieldScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(2);
  s.open_example(3);
  ASSERT_EQ(app.project.main_sheet().iso_data.title, "PI Controller");
  EXPECT_EQ(s.title, "Quorvane - PI Controller");
  const Rect area = s.select("Kp");
  const std::vector<ImVec2> fields = s.fields_down(area, value_column(area));  // Name, Gain, Label, K min, K max
  ASSERT_EQ(fields.size(), 5u);
  for (const ImVec2& field : fields) {
    s.click(field);
    s.click(row_label(area, field));
  }
  EXPECT_FALSE(app.modified);
  EXPECT_EQ(s.title, "Quorvane - PI Controller");
  EXPECT_EQ(s.undo_steps(), 0u);

  // Typing into the Label field is one edit: one undo step, and the title says so.
  s.click(fields[2]);
  s.key(GLFW_KEY_END);
  s.type("_p");
  s.key(GLFW_KEY_ENTER);
  EXPECT_EQ(*s.block("Kp_p").string_parameter("label"), "Kp_p");
  EXPECT_EQ(s.undo_steps(), 1u);
  EXPECT_TRUE(app.modified);
  EXPECT_EQ(s.title, "Quorvane - PI Controller *");
}

TEST(NumberFieldFrames, ARefusalStaysWithTheBlockOfItsProject) {
  FieldScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(2);
  s.open_example(3);  // PI Controller
  Rect area = s.select("ProjectSettings");
  const std::optional<ImVec2> step = s.field_showing(area, value_column(area), "0.01");
  ASSERT_TRUE(step);
  s.enter(*step, "5");
  ASSERT_NE(s.properties_text().find("must be 0.001 to 1 s\nkept 0.01 s\n"), std::string::npos) << s.properties_text();
  test::save_screenshot(s.shot(), "time_step_refused_pi_controller.png");
  EXPECT_FALSE(app.modified) << "nothing changed";

  // The empty canvas, then another example, whose Time Step is also 0.01.
  s.click(ImVec2(60, *app.canvas_top + 30));
  ASSERT_TRUE(app.selection.blocks.empty());
  s.open_example(0);  // Blinky
  ASSERT_EQ(app.project.main_sheet().iso_data.title, "Blinky");
  area = s.select("ProjectSettings");
  const std::string shown = s.properties_text();
  EXPECT_NE(shown.find("Time Step 0.01 s\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("must be"), std::string::npos) << "never typed here:\n" << shown;
  test::save_screenshot(s.shot(), "time_step_blinky_after_refusal_elsewhere.png");
}

}  // namespace
}  // namespace qv
