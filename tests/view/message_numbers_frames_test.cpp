// Numbers in what the window tells a user, typed in and read off the screen as a user
// does: a value reads as it was typed (-0.7, not the digits of the float it is
// stored in) under the field, in the callout on the canvas, in the Simulate refusal
// and in the progress strip of a run.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "control/terminal_output.h"
#include "model/ids.h"
#include "view/user_screen.h"

namespace qv {
namespace {

using test::item_centre;
using test::title_centre;

constexpr std::size_t npos = std::string::npos;

struct MessageScreen : test::UserScreen {
  void add(const char* type, Vec2 at) {
    const BlockRegistry& catalogue = app->block_registry;
    sheet().blocks.push_back(Block::new_block(app->project.next_object_id(), catalogue.block_types,
                                              *catalogue.find_block_type(type), at.x, at.y));
    sheet().needs_analysis = true;
  }
  // Selects the block with a click on its symbol; the "Properties" window shows it.
  Rect select(std::string_view type) {
    const Vec2 c = block(type).screen_bounds.center();
    click({c.x, c.y});
    frame();
    EXPECT_TRUE(app->properties_rect);
    return app->properties_rect.value_or(Rect{});
  }
  // Run ▸ Simulate.
  void simulate() {
    click(title_centre(*app, 3));
    click(item_centre(0, 0));
    frames(2);
  }
};

using test::value_column;
// Drawn text with the lines it was wrapped into joined again.
std::string unwrapped(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

TEST(MessageNumbersFrames, SaturationLimitsThatConflictReadAsTyped) {
  MessageScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.add("Saturation", {120, 90});
  s.frames(2);
  const Rect area = s.select("Saturation");
  const std::optional<ImVec2> upper = s.field_showing(area, value_column(area), "1");
  const std::optional<ImVec2> lower = s.field_showing(area, value_column(area), "-1");
  ASSERT_TRUE(upper && lower);
  s.enter(*upper, "-0.7");
  s.enter(*lower, "-0.3");
  const Block& saturation = s.block("Saturation");
  ASSERT_EQ(saturation.parameter_values.at("upper_limit").as_float(), -0.7f);
  ASSERT_EQ(saturation.parameter_values.at("lower_limit").as_float(), -0.3f);

  const std::string message = "Upper Limit -0.7 is below Lower Limit -0.3";
  s.move({area.min.x - 100, area.max.y - 20});  // off the fields and the block
  const IconImage shot = s.shot(2);
  test::save_screenshot(shot, "conflicting_saturation_limits.png");
  EXPECT_NE(unwrapped(s.properties_text()).find("Upper Limit ⚠ -0.7 " + message + " Lower Limit -0.3"), npos)
      << s.properties_text();
  const std::string on_canvas = test::drawn_text({{0, area.min.y}, {area.min.x, 800}});
  EXPECT_NE(unwrapped(on_canvas).find(message), npos) << on_canvas;

  // Simulate refuses the diagram with the same words, in the Terminal and on standard error.
  testing::internal::CaptureStderr();
  s.simulate();
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(app.simulation_job);
  const std::string refusal = "Simulation Blocked - Block Error at Saturation '" + saturation.display_name +
                              "' on Main (ID " + format_object_id(saturation.id) + "): " + message;
  const std::string terminal = terminal_text(app.terminal);
  EXPECT_NE(terminal.find("] " + refusal + "\n"), npos) << terminal;
  EXPECT_NE(printed.find(refusal + "\n"), npos) << printed;
  test::save_screenshot(s.shot(2), "conflicting_saturation_limits_refused.png");
}

// A run's length as typed into the Duration field, in the strip while the run goes on.
TEST(MessageNumbersFrames, TheProgressStripShowsTheDurationAsTyped) {
  MessageScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.frames(2);
  s.open_example(4);  // PID Controller, 10 s in steps of 0.01 s
  const Rect area = s.select("ProjectSettings");
  const std::optional<ImVec2> duration = s.field_showing(area, value_column(area), "10");
  ASSERT_TRUE(duration);
  s.enter(*duration, "99999.3");  // a float of 99999.296875
  ASSERT_EQ(s.block("ProjectSettings").parameter_values.at("duration").as_float(), 99999.3f);

  s.simulate();
  ASSERT_TRUE(app.simulation_job) << "the long run goes on";
  const IconImage shot = s.shot(2);
  const ImGuiWindow* strip = ImGui::FindWindowByName("##simulation_strip");
  ASSERT_TRUE(strip && strip->Active);
  const std::string shown =
      test::drawn_text({{strip->Pos.x, strip->Pos.y}, {strip->Pos.x + strip->Size.x, strip->Pos.y + strip->Size.y}});
  test::save_screenshot(shot, "progress_strip_duration.png");
  EXPECT_NE(shown.find(" s of 99999.3 s"), npos) << shown;
  app.simulation_job->cancel();
  s.frames_until([&] { return !app.simulation_job; });
  EXPECT_FALSE(app.simulation_job);
}

}  // namespace
}  // namespace qv
