// The Bode pane's hover text in a real window, with the pointer: above, on and below
// the magnitude curve at one frequency it reads the curve there, not the pointer's
// height.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <optional>
#include <string>

#include "control/action_handler/file_examples.h"
#include "control/action_handler/simulation.h"
#include "model/project_file.h"
#include "view/bode_analysis.h"
#include "view/user_screen.h"

namespace qv {
namespace {

// The text drawn where the tooltip of the last frame is (with what the plot drew
// under its edges); empty without one.
std::string tooltip_text() {
  const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  if (!tip || !tip->Active) return {};
  return test::drawn_text({{tip->Pos.x, tip->Pos.y}, {tip->Pos.x + tip->Size.x, tip->Pos.y + tip->Size.y}});
}

// "ω: 1.000 rad/s\n|L|: 5.21 dB\n" → 1 and 5.21.
struct Reading {
  double omega = NAN, magnitude = NAN;
};
Reading read_tooltip(const std::string& text) {
  Reading r;
  const std::size_t w = text.find("ω: "), l = text.find("|L|: ");
  if (w != std::string::npos) r.omega = std::stod(text.substr(w + std::string("ω: ").size()));
  if (l != std::string::npos) r.magnitude = std::stod(text.substr(l + 5));
  return r;
}

TEST(BodeHoverFrames, TheHoverTextReadsTheCurveAtThePointersFrequency) {
  test::UserScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  Result<Project> loaded = parse_project_file(app.block_registry, *builtin_example_text(3));  // PI Controller
  ASSERT_TRUE(loaded.ok());
  app.project = std::move(loaded).value();
  app.active_sheet = app.project.main_sheet_id;
  app.navigation_stack = {app.active_sheet};
  app.push_action({Action::Simulate{}});
  s.frame();
  await_simulation(app);
  app.show_analysis_pane = true;
  app.prefer_bode = true;
  s.move(ImVec2(5, 5));
  s.frames(3);
  ASSERT_TRUE(app.bode_response) << app.bode_message.value_or("");
  ASSERT_TRUE(app.console_rect);
  const Rect console = *app.console_rect;

  // Down a column of the right-hand pane: the heights at which the magnitude plot
  // shows its hover text.
  const float x = console.max.x - console.width() * 0.25f;
  float top = NAN, bottom = NAN;
  for (float y = console.min.y; y < console.max.y; y += 3) {
    s.move(ImVec2(x, y));
    if (tooltip_text().find("|L|") == std::string::npos) continue;
    if (std::isnan(top)) top = y;
    bottom = y;
  }
  ASSERT_FALSE(std::isnan(top)) << "no hover text in the magnitude plot";
  ASSERT_GT(bottom - top, 30);

  std::vector<BodePoint> curve;
  for (const BodeSample& sample : app.bode_response->samples)
    if (std::isfinite(sample.magnitude_db)) curve.push_back({std::log10(sample.omega), sample.magnitude_db});
  std::optional<Reading> first;
  for (float y : {top + 1, (top + bottom) / 2, bottom - 1}) {
    s.move(ImVec2(x, y));
    s.frame();  // after a jump the plot knows itself hovered a frame later
    const std::string text = tooltip_text();
    const Reading r = read_tooltip(text);
    ASSERT_FALSE(std::isnan(r.magnitude)) << "at " << x << ", " << y << " (plot " << top << " to " << bottom
                                          << "): " << text;
    const std::optional<double> expected = bode_curve_at(curve, std::log10(r.omega));
    ASSERT_TRUE(expected) << text;
    EXPECT_NEAR(r.magnitude, *expected, 0.05) << "pointer at height " << y << ":\n" << text;
    if (!first) {
      first = r;
    } else {
      EXPECT_EQ(r.omega, first->omega) << "the pointer's frequency";
      EXPECT_EQ(r.magnitude, first->magnitude) << "the same frequency, the same reading";
    }
  }
  s.move(ImVec2(x, top + 1));
  test::save_screenshot(s.frame(), "bode_hover_above_the_curve.png");
}

TEST(BodeCurve, ReadsStraightBetweenPointsAndNothingBeyond) {
  const std::vector<BodePoint> points{{-1, 20}, {0, 0}, {1, -40}};
  const struct {
    double x;
    std::optional<double> y;
  } cases[] = {{-1, 20}, {-0.5, 10}, {0, 0}, {0.25, -10}, {1, -40}, {-1.01, std::nullopt}, {1.01, std::nullopt},
               {NAN, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(bode_curve_at(points, c.x), c.y) << c.x;
  EXPECT_EQ(bode_curve_at({}, 0), std::nullopt);
}

}  // namespace
}  // namespace qv
