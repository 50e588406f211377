// A PI controller on a first-order plant, drawn as a user draws it, tuned so that its
// closed loop's two poles coincide, in a real window: the Poles pane counts them on
// their side of the imaginary axis, as Routh's array does, and the Bode pane beside it
// keeps its closed-loop verdict. The closed loop is s² + (1 + kp)·s + ki.
#include <gtest/gtest.h>

#include <imgui.h>

#include <string>

#include "control/action_handler/simulation.h"
#include "control/analysis_results.h"
#include "support/parameter_values.h"
#include "view/sheet_setup.h"
#include "view/user_screen.h"

namespace qv {
namespace {

using test::real;

// Constant → Subtractor → kp and Integrator → ki → Adder → First Order Low Pass (τ = 1)
// → Frequency Probe → back into the Subtractor.
void build_pi_loop(App& app, float kp, float ki) {
  test::SheetSetup sheet(app);
  sheet.add("ProjectSettings", {300, 200}, {{"duration", real(0.2f)}, {"timestep", real(1e-3f)}});
  const Block reference = sheet.add("Constant", {20, 40}, {{"value", real(1.0f)}});
  const Block junction = sheet.add("Subtractor", {55, 40});
  const Block proportional = sheet.add("Gain", {95, 20}, {{"gain", real(kp)}});
  const Block integrator = sheet.add("Integrator", {95, 70});
  const Block integral = sheet.add("Gain", {135, 70}, {{"gain", real(ki)}});
  const Block sum = sheet.add("Adder", {175, 40});
  const Block plant = sheet.add("FirstOrderLowPass", {215, 40}, {{"time_constant", real(1.0f)}});
  const Block probe = sheet.add("FrequencyProbe", {200, 120});
  sheet.wire(reference, junction, "a");
  sheet.wire(junction, proportional);
  sheet.wire(junction, integrator);
  sheet.wire(integrator, integral);
  sheet.wire(proportional, sum, "a");
  sheet.wire(integral, sum, "b");
  sheet.wire(sum, plant);
  sheet.wire(plant, probe);
  sheet.wire(probe, junction, "b");
}

struct PiCase {
  const char* name;
  float kp, ki;
  const char* counts;
  std::size_t unstable;  // Routh's array: sign changes down 1, 1 + kp, ki
};

class PoleVerdictFrames : public ::testing::TestWithParam<bool> {};

TEST_P(PoleVerdictFrames, CoincidingPolesOfAPiLoopKeepTheirVerdict) {
  const PiCase cases[] = {
      {"critically_damped", 3, 4, "2 poles (2 stable, 0 unstable)", 0},    // (s + 2)²
      {"double_pole_at_plus_1", -3, 1, "2 poles (0 stable, 2 unstable)", 2},  // (s − 1)²
  };
  const std::string look = GetParam() ? "dark" : "light";
  test::UserScreen s(GetParam());
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  for (const PiCase& c : cases) {
    SCOPED_TRACE(c.name);
    build_pi_loop(app, c.kp, c.ki);
    test::simulate_and_open_console(s, false);
    ASSERT_TRUE(s.frames_until([&] { return app.pole_set && !analyses_running(app); }));
    s.frames(2);
    ASSERT_TRUE(app.console_rect);
    const std::string poles = test::drawn_text(*app.console_rect);
    EXPECT_NE(poles.find(c.counts), std::string::npos) << poles;
    EXPECT_EQ(poles.find("unresolved"), std::string::npos) << poles;
    test::save_screenshot(s.shot(), "pole_verdict_" + std::string(c.name) + "_" + look + ".png");

    app.prefer_bode = true;
    s.move(ImVec2(5, 5));
    ASSERT_TRUE(s.frames_until([&] { return (app.bode_response || app.bode_message) && !analyses_running(app); }));
    s.frames(2);
    ASSERT_TRUE(app.bode_response) << app.bode_message.value_or("");
    EXPECT_EQ(closed_loop_unstable_poles(app), c.unstable);
    const std::string bode = test::drawn_text(*app.console_rect);
    if (c.unstable > 0)
      EXPECT_NE(bode.find("Closed loop unstable: 2 poles in the right half-plane"), std::string::npos) << bode;
    else
      EXPECT_EQ(bode.find("unstable"), std::string::npos) << bode;
    test::save_screenshot(s.shot(), "pole_verdict_bode_" + std::string(c.name) + "_" + look + ".png");
  }
}

INSTANTIATE_TEST_SUITE_P(Look, PoleVerdictFrames, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& look) { return look.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace qv
