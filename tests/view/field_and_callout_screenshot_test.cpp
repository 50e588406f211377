// Under Xvfb, screenshots of what a user is told: the callout at an input a run found
// unconnected, a wire about to end on an input's arrowhead, and a Time Step the
// "Properties" window refused with its reason.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <array>
#include <optional>
#include <string>

#include "control/action_handler/simulation.h"
#include "model/ports.h"
#include "view/drawn_text.h"
#include "view/field_pointer.h"
#include "view/screen.h"

namespace qv {
namespace {

struct ShotScreen : test::Screen {
  Block& add(const char* type, Vec2 at) {
    const BlockRegistry& catalogue = app->block_registry;
    sheet().blocks.push_back(Block::new_block(app->project.next_object_id(), catalogue.block_types,
                                              *catalogue.find_block_type(type), at.x, at.y));
    return sheet().blocks.back();
  }
  Vec2 port(const Block& b, PortKind kind, const char* name) {
    return *find_named_port(b, app->block_registry, kind, name);
  }
  void wire(Vec2 from, Vec2 to) {
    Connection c;
    c.id = app->project.next_object_id();
    c.points = {from, to};
    sheet().connections.push_back(c);
  }
  // The sheet point `mm` on screen, where the renderer put the first block last frame.
  ImVec2 screen_of(Vec2 mm) {
    const Block& b = sheet().blocks.front();
    const float scale = app->canvas_view.scale();
    const Vec2 p = b.screen_bounds.min - b.bounds_mm.min * scale + mm * scale;
    return {p.x, p.y};
  }
  void click(ImVec2 at) {
    frame_with_pointer(at, false, ImGuiMouseButton_Left);
    frame_with_pointer(at, true, ImGuiMouseButton_Left);
    frame_with_pointer(at, false, ImGuiMouseButton_Left);
  }
  // A frame in which `glfw_key` is pressed, then one in which it is let go.
  void press(int glfw_key, ImVec2 at) {
    ImGui::GetIO().KeysDown[glfw_key] = true;
    frame_with_pointer(at, false, ImGuiMouseButton_Left);
    ImGui::GetIO().KeysDown[glfw_key] = false;
    frame_with_pointer(at, false, ImGuiMouseButton_Left);
  }
  std::string text() { return test::drawn_text({{0, 0}, {1280, 800}}); }
};

// A gain whose input nothing drives, into a scope, after Simulate; then the Connection
// tool over the scope input's arrowhead.
TEST(FieldAndCalloutScreenshots, UnconnectedInputAndAWireOntoAnArrowhead) {
  ShotScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  const Block& gain = s.add("Gain", {110, 70});
  const Vec2 gain_out = s.port(gain, PortKind::Output, "out");
  const Block& scope = s.add("Scope", {170, 70});
  s.wire(gain_out, s.port(scope, PortKind::Input, "in"));
  const Block& other = s.add("Scope", {170, 110});
  const Vec2 other_in = s.port(other, PortKind::Input, "in");
  s.sheet().needs_analysis = true;
  s.frames(2);
  testing::internal::CaptureStderr();
  app.push_action({Action::Simulate{}});
  s.frames(1);
  // The run's hand-over opens the console and the monitor: it comes before the clicks.
  await_simulation(app);
  s.frames(1);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(app.unconnected_inputs.size(), 2u);  // the gain's and the second scope's
  app.show_analysis_console = false;
  test::save_screenshot(s.frames(3), "unconnected_inputs_logged.png");  // the Terminal lists them
  app.show_terminal = false;
  const IconImage callouts = s.frames(3);
  test::save_screenshot(callouts, "unconnected_inputs_callouts.png");
  EXPECT_NE(s.text().find("not connected\n"), std::string::npos) << s.text();

  // The wire from the gain, the pointer on the second scope's arrowhead: the port lights
  // up and the wire's preview ends at the port's point.
  app.tool_mode = ToolMode::Connection;
  s.click(s.screen_of(gain_out));
  ASSERT_TRUE(app.wiring);
  const IconImage onto_arrowhead = s.shot_with_pointer(s.screen_of(other_in + Vec2{4, 0.5f}), false,
                                                        ImGuiMouseButton_Left);
  test::save_screenshot(onto_arrowhead, "wire_onto_arrowhead.png");
  s.click(s.screen_of(other_in + Vec2{4, 0.5f}));
  EXPECT_FALSE(app.wiring);
}

// The project's Time Step typed as 0: the field goes back to 0.01 with the reason under it.
TEST(FieldAndCalloutScreenshots, RefusedTimeStep) {
  ShotScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(2);
  const Block& settings = s.sheet().blocks.front();
  const Vec2 centre = settings.screen_bounds.center();
  s.click({centre.x, centre.y});
  s.frames(1);
  ASSERT_TRUE(app.properties_rect);
  const Rect area = *app.properties_rect;
  const auto hover = [&](ImVec2 at) { s.frame_with_pointer(at, false, ImGuiMouseButton_Left); };
  std::optional<ImVec2> step_field;
  for (const ImVec2& at : test::text_fields_down(hover, area, area.min.x + 200)) {
    s.click(at);
    const bool found = test::active_field_text() == "0.01";
    s.press(GLFW_KEY_ENTER, at);
    if (found) {
      step_field = at;
      break;
    }
  }
  ASSERT_TRUE(step_field);
  s.click(*step_field);
  for (int i = 0; i < 6; ++i) s.press(GLFW_KEY_BACKSPACE, *step_field);
  ImGui::GetIO().AddInputCharactersUTF8("0");
  s.frame_with_pointer(*step_field, false, ImGuiMouseButton_Left);
  s.press(GLFW_KEY_ENTER, *step_field);
  EXPECT_EQ(settings.parameter_values.at("timestep").as_float(), 0.01f);
  const IconImage refused = s.shot_with_pointer(ImVec2(area.min.x - 200, area.max.y - 100), false,
                                                 ImGuiMouseButton_Left);
  test::save_screenshot(refused, "properties_refused_time_step.png");
  EXPECT_NE(test::drawn_text(*app.properties_rect).find("Time Step 0.01 s\nmust be 0.001 to 1 s\nkept 0.01 s\n"),
            std::string::npos)
      << test::drawn_text(*app.properties_rect);
}

}  // namespace
}  // namespace qv
