// The Poles pane of a stiff 32-state loop in a real window, its time scrubbed as a user
// scrubs it: the poles there take a second and the root locus some more, and the window
// goes on drawing frames while they are computed, says so, and shows them when they
// arrive. A time the user has left before its results arrive gets none of them.
#include <gtest/gtest.h>

#include <imgui.h>

#include <memory>
#include <optional>
#include <string>

#include "control/action_handler/simulation.h"
#include "control/analysis_results.h"
#include "support/parameter_values.h"
#include "view/sheet_setup.h"
#include "view/user_screen.h"

namespace qv {
namespace {

using test::real;

// 0.05·(s + 1)⁴ / (s·(1e-7·s + 1)⁴·Π(τᵢ·s + 1)), τᵢ = 0.05 + 0.01·i for 27 lags, in
// unity feedback at rest: Constant 0 → Subtractor → Gain Probe → Integrator → two
// derivative filters (s + 1)²/((1e-7·s)² + 2e-7·s + 1) → the lags → Frequency Probe →
// back, and a Scope on the loop. 32 states; of the closed loop's poles (the roots of its
// characteristic polynomial, mpmath to 60 digits) 28 lie between −20.0 and −0.0521,
// all stable, and 4 at −1e7. Its slow poles move with the last digits of its entries in
// quadruple precision (a third of their size at the probe's middle gain, against the
// pane's double-quadruple ones): the root locus is solved in double-quadruple precision,
// as the pane solves the poles. The filters' poles lie far beyond RK4's reach at the
// step of 1 ms: the simulated loop grows, which the pane says.
void build_stiff_loop(App& app) {
  test::SheetSetup sheet(app);
  const float t = 1e-7f;
  sheet.add("ProjectSettings", {20, 150}, {{"duration", real(1.0f)}, {"timestep", real(1e-3f)}});
  const Block reference = sheet.add("Constant", {20, 40}, {{"value", real(0.0f)}});
  const Block junction = sheet.add("Subtractor", {55, 40});
  const Block probe = sheet.add("GainProbe", {90, 40}, {{"gain", real(0.05f)}});
  sheet.wire(reference, junction, "a");
  sheet.wire(junction, probe);
  Block last = sheet.add("Integrator", {125, 40});
  sheet.wire(probe, last);
  float x = 170;
  const auto append = [&](const char* type, const ParameterMap& parameters) {
    const Block next = sheet.add(type, {x, 40}, parameters);
    sheet.wire(last, next);
    last = next;
    x += 45;
  };
  for (int i = 0; i < 2; ++i)
    append("SecondOrderTransferFunction", {{"b2", real(1)}, {"b1", real(2)}, {"b0", real(1)},
                                           {"a2", real(t * t)}, {"a1", real(2 * t)}, {"a0", real(1)}});
  for (int i = 0; i < 27; ++i) append("FirstOrderLowPass", {{"time_constant", real(0.05f + 0.01f * i)}});
  const Block scope = sheet.add("Scope", {x, 90});
  sheet.wire(last, scope);
  append("FrequencyProbe", {});
  sheet.wire(last, junction, "b");
}

TEST(AnalysesOffTheFrame, TheWindowDrawsWhileAStiffLoopsAnalysesAreComputed) {
  test::UserScreen s(false);
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  build_stiff_loop(app);
  app.push_action({Action::Simulate{}});
  s.frame();
  await_simulation(app);
  ASSERT_TRUE(app.snapshots && app.snapshots->size() >= 8);
  app.show_analysis_pane = true;
  app.prefer_bode = false;
  const auto index_at = [&](double time) { return snapshot_index_at(*app.snapshots, time); };
  const auto settled = [&] { return app.pole_set && app.root_locus_tried && !analyses_running(app); };

  // The pointer over the Signal Monitor's plot selects the time under it: two points of
  // it give the time of every other.
  s.frame();
  ASSERT_TRUE(app.console_rect);
  const Rect console = *app.console_rect;
  const float y = console.center().y;
  const float x0 = console.min.x + console.width() * 0.15f, x1 = console.min.x + console.width() * 0.35f;
  s.move(ImVec2(x0, y));
  ASSERT_TRUE(app.selected_time);
  const double t0 = *app.selected_time;
  s.move(ImVec2(x1, y));
  const double t1 = *app.selected_time;
  ASSERT_GT(t1, t0);
  const auto x_of = [&](double time) { return static_cast<float>(x0 + (time - t0) * (x1 - x0) / (t1 - t0)); };
  // Where the pointer selects the middle of snapshot i's span.
  const auto at_snapshot = [&](std::size_t i) {
    return ImVec2(x_of(((*app.snapshots)[i].time + (*app.snapshots)[i + 1].time) / 2), y);
  };
  s.move(ImVec2(5, 5));
  ASSERT_TRUE(s.frames_until(settled));

  // The analyses at snapshot 3 hold with their first result ready: they take as long as
  // they do, and nothing arrives before the hold opens.
  const auto hold = std::make_shared<RunHold>(RunPhase::Ending, 0);
  app.analysis_hold = hold;
  s.move(at_snapshot(3));
  ASSERT_EQ(index_at(*app.selected_time), 3u);
  int drawn = 0;  // frames drawn after the move, all before the results arrive
  const auto computing = [&] {
    ++drawn;
    EXPECT_FALSE(app.pole_set) << "frame " << drawn << " after the move drew poles before any arrived";
    const std::string shown = test::drawn_text(console);
    EXPECT_NE(shown.find("Computing the poles…"), std::string::npos) << "frame " << drawn << ":\n" << shown;
  };
  computing();
  ASSERT_FALSE(app.pole_set) << "the frame of the move computed the poles inside it";
  ASSERT_TRUE(s.frames_until([&] {
    computing();
    return hold->holding();
  }));
  for (int i = 0; i < 5; ++i) {
    s.frame();
    computing();
  }
  test::save_screenshot(s.shot(), "analyses_computing.png");
  computing();
  EXPECT_GE(drawn, 7);

  // The user moves on to snapshot 6 before snapshot 3's results arrive: they never show,
  // and snapshot 6's do, once computed: the poles as soon as they are known, while the
  // root locus, held before its sweep begins, is still to come.
  s.move(at_snapshot(6));
  ASSERT_EQ(index_at(*app.selected_time), 6u);
  const auto locus_hold = std::make_shared<RunHold>(RunPhase::Ending, 1);
  app.analysis_hold = locus_hold;
  hold->open();
  const auto no_stale_results = [&] {
    EXPECT_FALSE(app.pole_set && index_at(app.pole_set->time) == 3u) << "snapshot 3's poles shown at snapshot 6";
    EXPECT_FALSE(app.root_locus && !app.pole_set) << "a root locus without its poles";
  };
  ASSERT_TRUE(s.frames_until([&] {
    no_stale_results();
    return app.pole_set && locus_hold->holding();
  }));
  s.frame();
  ASSERT_TRUE(app.pole_set) << app.pole_set_error.value_or("");
  EXPECT_EQ(index_at(app.pole_set->time), 6u);
  EXPECT_FALSE(app.root_locus) << "the root locus before its sweep";
  const std::string poles_first = test::drawn_text(console);
  // The claim of the model above: 28 poles, every one stable.
  // The count line and the note on the locus still to come, on the status row or the
  // lines they wrap to.
  EXPECT_NE(poles_first.find("28 poles shown (28 stable, 0 unstable)"), std::string::npos) << poles_first;
  EXPECT_NE(poles_first.find("Root Locus: computing…"), std::string::npos) << poles_first;
  test::save_screenshot(s.shot(), "analyses_poles_before_locus.png");
  locus_hold->open();
  ASSERT_TRUE(s.frames_until([&] {
    no_stale_results();
    return settled();
  }));
  ASSERT_TRUE(app.pole_set) << app.pole_set_error.value_or("");
  EXPECT_EQ(index_at(app.pole_set->time), 6u);
  ASSERT_TRUE(app.root_locus) << app.root_locus_error.value_or("");
  EXPECT_FALSE(app.root_locus_error);
  EXPECT_EQ(app.root_locus->gains.size(), 25u);
  const IconImage arrived = s.shot();
  const std::string shown = test::drawn_text(console);
  EXPECT_NE(shown.find("28 poles shown (28 stable, 0 unstable)"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Root Locus:"), std::string::npos) << shown;
  EXPECT_NE(shown.find("4 poles faster than \u2212100 rad/s hidden (Settings \u25B8 Analysis)"), std::string::npos)
      << shown;
  // On the lines it wraps to.
  EXPECT_NE(shown.find("At dt = 1 ms the simulation (RK4) grows by 4.2e16 % a step"), std::string::npos) << shown;
  EXPECT_NE(shown.find("3.37e4 (×4)"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Computing"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("computing"), std::string::npos) << shown;
  test::save_screenshot(arrived, "analyses_arrived.png");
}

}  // namespace
}  // namespace qv
