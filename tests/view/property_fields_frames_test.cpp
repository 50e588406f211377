// The block "Properties" window's number fields as a user meets them, in whole frames
// with the pointer and the keys: after Undo the field shows the block's value, and a
// text the field refuses says why beside it while the last good value stays.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <string>

#include "view/drawn_text.h"
#include "view/field_pointer.h"
#include "view/headless_frames.h"

namespace qv {
namespace {

using test::HeadlessFrames;
using test::key;

struct PropertyFrames {
  HeadlessFrames gui;
  App& app = gui.app();

  // The block of the active sheet whose "label" (else type name) is `name`.
  Block& block(std::string_view name) {
    for (Block& b : app.project.sheet(app.active_sheet).blocks) {
      const std::string* label = b.string_parameter("label");
      if ((label && *label == name) || b.block_type_id == name) return b;
    }
    throw std::logic_error("no block " + std::string(name));
  }
  // Selects `b` with a click on its symbol; the "Properties" window shows it.
  void select(const Block& b) {
    const Vec2 c = b.screen_bounds.center();
    gui.click(ImVec2(c.x, c.y));
    gui.frame();
    ASSERT_TRUE(app.properties_rect);
  }
  // The text fields of the "Properties" window, top to bottom, met in the column where
  // the value fields start.
  std::vector<ImVec2> fields() {
    const Rect& r = *app.properties_rect;
    return test::text_fields_down(gui, r, r.min.x + 200);
  }
  // Clicks the field at `at`, erases what it holds, types `text` and presses Enter;
  // returns the text the field started from.
  std::string enter(ImVec2 at, const std::string& text) {
    gui.click(at);
    const std::string shown = test::active_field_text();
    for (std::size_t i = 0; i < shown.size() + 2; ++i) {
      gui.frame(key(GLFW_KEY_BACKSPACE));
      gui.frame();
    }
    gui.typed = text;
    gui.frame();
    gui.frame(key(GLFW_KEY_ENTER));
    gui.frame();
    return shown;
  }
  std::string properties_text() { return test::drawn_text(*app.properties_rect); }
  float gain(std::string_view name) { return block(name).parameter_values.at("gain").as_float(); }
};

TEST(PropertyFieldFrames, AfterUndoTheFieldShowsTheBlocksValue) {
  PropertyFrames f;
  f.app.push_action({FileAction{FileAction::OpenExample{3}}});  // PI Controller
  f.gui.frame();
  f.gui.frame();
  ASSERT_EQ(f.gain("Kp"), 2);
  f.select(f.block("Kp"));
  const std::vector<ImVec2> fields = f.fields();  // Name, Gain, Label, K min, K max
  ASSERT_GE(fields.size(), 2u);
  const ImVec2 gain_field = fields[1];

  EXPECT_EQ(f.enter(gain_field, "24"), "2");
  EXPECT_EQ(f.gain("Kp"), 24);
  EXPECT_EQ(f.enter(gain_field, "4"), "24");
  EXPECT_EQ(f.gain("Kp"), 4);

  f.gui.frame(key(GLFW_KEY_Z, true));  // Ctrl+Z
  f.gui.frame();
  EXPECT_EQ(f.gain("Kp"), 24);
  EXPECT_NE(f.properties_text().find("Gain 24\n"), std::string::npos) << f.properties_text();
  f.gui.frame(key(GLFW_KEY_Z, true));
  f.gui.frame();
  EXPECT_EQ(f.gain("Kp"), 2);
  EXPECT_NE(f.properties_text().find("Gain 2\n"), std::string::npos) << f.properties_text();

  // Selected again, and typed into again: the field holds the value, and 4 takes.
  f.gui.frame(key(GLFW_KEY_ESCAPE));
  f.gui.frame();
  ASSERT_TRUE(f.app.selection.blocks.empty());
  f.select(f.block("Kp"));
  EXPECT_EQ(f.enter(gain_field, "4"), "2");
  EXPECT_EQ(f.gain("Kp"), 4);
}

TEST(PropertyFieldFrames, ARefusedTextSaysWhyAndTheLastGoodValueStays) {
  PropertyFrames f;
  f.gui.frame();
  Block& settings = f.block("ProjectSettings");
  const float step = settings.parameter_values.at("timestep").as_float();
  ASSERT_EQ(step, 0.01f);
  f.select(settings);
  // The Time Step field: the one that starts from 0.01 (Enter leaves the others as they were).
  std::optional<ImVec2> step_field;
  for (const ImVec2& at : f.fields()) {
    f.gui.click(at);
    const bool found = test::active_field_text() == "0.01";
    f.gui.frame(key(GLFW_KEY_ENTER));
    f.gui.frame();
    if (found) {
      step_field = at;
      break;
    }
  }
  ASSERT_TRUE(step_field);

  const struct {
    const char* typed;
    const char* note;
  } cases[] = {
      {"abc", "not a number\nkept 0.01 s"},
      {"0", "must be 0.001 to 1 s\nkept 0.01 s"},
      {"-0.01", "must be 0.001 to 1 s\nkept 0.01 s"},
      {"1e-9", "must be 0.001 to 1 s\nkept 0.01 s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.enter(*step_field, c.typed), "0.01") << c.typed << ": the field starts from the last good value";
    EXPECT_EQ(settings.parameter_values.at("timestep").as_float(), 0.01f) << c.typed;
    // The field shows the last good value again, the reason under it.
    const std::string shown = f.properties_text();
    EXPECT_NE(shown.find("Time Step 0.01 s\n" + std::string(c.note) + "\n"), std::string::npos)
        << c.typed << ":\n" << shown;
  }
  // A good value takes, and the reason goes.
  f.enter(*step_field, "0.005");
  EXPECT_EQ(settings.parameter_values.at("timestep").as_float(), 0.005f);
  EXPECT_EQ(f.properties_text().find("kept"), std::string::npos) << f.properties_text();
}

}  // namespace
}  // namespace qv
