// The Bode pane in a real window, with the pointer: above, on and below the magnitude
// curve at one frequency its hover text reads the curve there, not the pointer's height;
// a click on the time-range bar shows no margins of the time before in the frame it lands.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <optional>
#include <string>

#include "control/action_handler/file_examples.h"
#include "control/action_handler/simulation.h"
#include "control/analysis_results.h"
#include "model/ports.h"
#include "model/project_file.h"
#include "view/bode_analysis.h"
#include "support/parameter_values.h"
#include "view/sheet_setup.h"
#include "view/user_screen.h"

namespace qv {
namespace {

using test::real;

// "ω: 1 rad/s\n|L|: 5.21 dB\n" → 1 and 5.21.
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

// The PI Controller example, open on its main sheet.
void open_pi_controller(App& app) {
  Result<Project> loaded = parse_project_file(app.block_registry, *builtin_example_text(3));
  ASSERT_TRUE(loaded.ok());
  app.project = std::move(loaded).value();
  app.active_sheet = app.project.main_sheet_id;
  app.navigation_stack = {app.active_sheet};
}

TEST(BodeHoverFrames, TheHoverTextReadsTheCurveAtThePointersFrequency) {
  test::UserScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  ASSERT_NO_FATAL_FAILURE(open_pi_controller(app));
  test::simulate_and_open_console(s, true);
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
    if (test::drawn_tooltip().find("|L|") == std::string::npos) continue;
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
    const std::string text = test::drawn_tooltip();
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
  test::save_screenshot(s.shot(), "bode_hover_above_the_curve.png");
}

// A click on the time-range bar moves the selected time in the frame it lands in; that
// very frame draws no margins of the time before beside the new marker: the pane says it
// computes the new time's, and they follow.
TEST(BodeHoverFrames, TheFrameOfAClickOnTheTimeBarShowsNoMarginsOfTheTimeBefore) {
  test::UserScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  ASSERT_NO_FATAL_FAILURE(open_pi_controller(app));
  test::simulate_and_open_console(s, true);
  s.frames(3);
  ASSERT_TRUE(app.bode_response && app.bode_time) << app.bode_message.value_or("");
  ASSERT_TRUE(app.snapshots && app.snapshots->size() >= 3);
  ASSERT_TRUE(app.console_rect);
  const Rect console = *app.console_rect;
  const std::string before = test::drawn_text(console);
  ASSERT_NE(before.find("PM: "), std::string::npos) << before;

  // The bar is the console's last row, 32 points high; four fifths along it lies a time
  // of another snapshot than the margins shown.
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 at(console.min.x + style.WindowPadding.x + (console.width() - 2 * style.WindowPadding.x) * 0.8f,
                  console.max.y - style.WindowPadding.y - 16);
  const std::size_t shown_snapshot = snapshot_index_at(*app.snapshots, *app.bode_time);
  s.move(at);
  ASSERT_FALSE(app.selected_time) << "the pointer over the bar selects nothing";
  s.buttons[0] = true;
  s.frame();
  s.buttons[0] = false;
  s.frame();  // the release: the click lands in this frame
  ASSERT_TRUE(app.selected_time) << "the click missed the bar";
  ASSERT_NE(snapshot_index_at(*app.snapshots, *app.selected_time), shown_snapshot);
  const std::string clicked = test::drawn_text(console);
  EXPECT_EQ(clicked.find("PM: "), std::string::npos) << "margins of the time before beside the new marker:\n"
                                                      << clicked;
  EXPECT_EQ(clicked.find("GM: "), std::string::npos) << clicked;
  EXPECT_NE(clicked.find("Computing…"), std::string::npos) << clicked;

  ASSERT_TRUE(s.frames_until([&] { return app.bode_response && !analyses_running(app); }));
  EXPECT_EQ(app.bode_time, app.selected_time);
  const std::string after = test::drawn_text(console);
  EXPECT_NE(after.find("PM: "), std::string::npos) << after;
  test::save_screenshot(s.shot(), "bode_after_a_click_on_the_time_bar.png");
}

// K·100/(s·(s² + 0.2·s + 100)) at K = 0.5, closed through unity negative feedback: 0 dB
// is crossed at 0.5013, 9.760 and 10.220 rad/s (PM 89.94°, 67.60°, −65.31°), −180° at
// exactly 10 rad/s (GM −7.959 dB), and the closed loop's poles 0.1496 ± 10.0063j lie in
// the right half-plane. Drawn as a user draws it: Constant → Subtractor → Gain Probe →
// Integrator → Second Order Transfer Function → Frequency Probe → back.
void build_three_crossovers(App& app) {
  test::SheetSetup sheet(app);
  sheet.add("ProjectSettings", {300, 200}, {{"duration", real(1.0f)}, {"timestep", real(1e-3f)}});
  const Block reference = sheet.add("Constant", {20, 40}, {{"value", real(0.0f)}});
  const Block junction = sheet.add("Subtractor", {55, 40});
  const Block gain = sheet.add("GainProbe", {90, 40}, {{"gain", real(0.5f)}});
  const Block integrator = sheet.add("Integrator", {125, 40});
  const Block plant = sheet.add("SecondOrderTransferFunction", {175, 40},
                                {{"b0", real(100)}, {"a2", real(1)}, {"a1", real(0.2f)}, {"a0", real(100)}});
  const Block probe = sheet.add("FrequencyProbe", {175, 90});
  sheet.wire(reference, junction, "a");
  sheet.wire(junction, gain);
  sheet.wire(gain, integrator);
  sheet.wire(integrator, plant);
  sheet.wire(plant, probe);
  sheet.wire(probe, junction, "b");
}

// The pane of a loop with three gain crossovers and an unstable closed loop shows the
// worst margins, says the closed loop is unstable, and lists every crossover in the
// margin's hover text.
class BodeVerdictFrames : public ::testing::TestWithParam<bool> {};

TEST_P(BodeVerdictFrames, TheWorstMarginsAndAnUnstableClosedLoop) {
  test::UserScreen s(GetParam());
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  build_three_crossovers(app);
  test::simulate_and_open_console(s, true);
  s.frames(3);
  ASSERT_TRUE(app.bode_response) << app.bode_message.value_or("");
  const BodeResponse& r = *app.bode_response;
  ASSERT_EQ(r.gain_crossovers.size(), 3u);
  ASSERT_TRUE(r.phase_margin && r.gain_margin);
  EXPECT_NEAR(*r.phase_margin, -65.31, 0.05);
  EXPECT_NEAR(*r.gain_margin, -7.959, 0.05);
  EXPECT_NEAR(*r.phase_crossover, 10.0, 1e-5);
  ASSERT_TRUE(app.console_rect);
  const std::string shown = test::drawn_text(*app.console_rect);
  for (const char* expected : {"PM: -65.3° (worst of 3)", "GM: -8.0 dB", "Closed loop unstable: 2 poles in the right half-plane"})
    EXPECT_NE(shown.find(expected), std::string::npos) << expected << " in\n" << shown;
  EXPECT_EQ(shown.find("PM: 89.9"), std::string::npos) << shown;
  const std::string look = GetParam() ? "dark" : "light";
  test::save_screenshot(s.shot(), "bode_unstable_three_crossovers_" + look + ".png");

  const std::optional<ImVec2> pm = s.text_centre("PM: -65.3° (worst of 3)", *app.console_rect);
  ASSERT_TRUE(pm);
  s.move(*pm);
  s.frame();
  const std::string tip = test::drawn_tooltip();
  for (const char* expected : {"ω = 0.5013 rad/s (PM 89.9°)", "ω = 9.760 rad/s (PM 67.6°)", "ω = 10.22 rad/s (PM -65.3°)"})
    EXPECT_NE(tip.find(expected), std::string::npos) << expected << " in\n" << tip;
  test::save_screenshot(s.shot(), "bode_unstable_three_crossovers_hover_" + look + ".png");
}

INSTANTIATE_TEST_SUITE_P(Look, BodeVerdictFrames, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& look) { return look.param ? "Dark" : "Light"; });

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
