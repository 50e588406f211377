// The Poles pane of a stiff loop in a real window: a PID's derivative filter 1e8 times
// faster than the plant, drawn as a user draws it. The pane counts its poles stable, as
// Routh's array does, and the pointer on a pole reads its four decimals, every one of
// which holds; the Bode pane beside it gives no contrary verdict.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/action_handler/simulation.h"
#include "control/analysis_results.h"
#include "model/ports.h"
#include "support/parameter_values.h"
#include "view/sheet_setup.h"
#include "view/user_screen.h"

namespace qv {
namespace {

using test::real;

// The number after `label` in `text`; NaN without one.
double number_after(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  return at == std::string::npos ? NAN : std::stod(text.substr(at + label.size()));
}

// The decimals of the number after `label`.
std::size_t decimals_after(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label) + label.size();
  const std::size_t end = text.find_first_not_of("-0123456789.", at);
  const std::string number = text.substr(at, end - at);
  const std::size_t point = number.find('.');
  return point == std::string::npos ? 0 : number.size() - point - 1;
}

// 0.8·(s + 1)²/(s·(T²s² + 2Ts + 1)·(2s + 1)·(0.5s + 1)) at T = 1e-8 in unity feedback:
// Constant → Subtractor → Gain → Integrator → the filter as a Second Order Transfer
// Function → two First Order Low Pass blocks → Frequency Probe → back. The gain is a
// `gain_type` block: a GainProbe gives the pane its root-locus probe choice.
void build_filtered_pid(App& app, const char* gain_type = "Gain") {
  test::SheetSetup sheet(app);
  const float t = 1e-8f;
  sheet.add("ProjectSettings", {300, 200}, {{"duration", real(0.2f)}, {"timestep", real(1e-3f)}});
  const Block reference = sheet.add("Constant", {20, 40}, {{"value", real(1.0f)}});
  const Block junction = sheet.add("Subtractor", {55, 40});
  const Block gain = sheet.add(gain_type, {90, 40}, {{"gain", real(0.8f)}});
  const Block integrator = sheet.add("Integrator", {125, 40});
  const Block filter = sheet.add("SecondOrderTransferFunction", {180, 40},
                                 {{"b2", real(1)}, {"b1", real(2)}, {"b0", real(1)},
                                  {"a2", real(t * t)}, {"a1", real(2 * t)}, {"a0", real(1)}});
  const Block slow = sheet.add("FirstOrderLowPass", {250, 40}, {{"time_constant", real(2.0f)}});
  const Block fast = sheet.add("FirstOrderLowPass", {310, 40}, {{"time_constant", real(0.5f)}});
  const Block probe = sheet.add("FrequencyProbe", {200, 110});
  sheet.wire(reference, junction, "a");
  sheet.wire(junction, gain);
  sheet.wire(gain, integrator);
  sheet.wire(integrator, filter);
  sheet.wire(filter, slow);
  sheet.wire(slow, fast);
  sheet.wire(fast, probe);
  sheet.wire(probe, junction, "b");
}

class PolePaneFrames : public ::testing::TestWithParam<bool> {};

TEST_P(PolePaneFrames, AStiffLoopIsStableAndItsPolesShowTheDigitsThatHold) {
  test::UserScreen s(GetParam());
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  build_filtered_pid(app);
  s.app->push_action({Action::Simulate{}});
  s.frame();
  await_simulation(app);
  app.show_analysis_pane = true;
  app.prefer_bode = false;
  s.move(ImVec2(5, 5));
  s.frames(3);
  ASSERT_TRUE(app.pole_set) << app.pole_set_error.value_or("");
  ASSERT_TRUE(app.console_rect);
  const Rect console = *app.console_rect;
  const std::string shown = test::drawn_text(console);
  // The filter's double pole at −1e8 lies beyond the fast-pole filter: hidden, and said so.
  EXPECT_NE(shown.find("3 poles shown (3 stable, 0 unstable)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("2 poles faster than \u2212100 rad/s hidden (Settings \u25B8 Analysis)"), std::string::npos)
      << shown;
  const std::string look = GetParam() ? "dark" : "light";
  test::save_screenshot(s.shot(), "pole_pane_stiff_loop_" + look + ".png");

  // The pointer over the pane, row by row, until it rests on a pole.
  std::string tip;
  for (float y = console.min.y + 10; y < console.max.y && tip.empty(); y += 12)
    for (float x = console.min.x + console.width() / 2; x < console.max.x && tip.empty(); x += 12) {
      s.move(ImVec2(x, y));
      const std::string text = test::drawn_tooltip();
      if (text.find("Stable Poles") != std::string::npos) tip = text;
    }
  ASSERT_FALSE(tip.empty()) << "no pole under the pointer";
  // Four decimals, each within half a unit of the last of one of the exact poles (the
  // roots of the characteristic polynomial, to 40 digits): −0.4838580227 ± 0.3299891306j,
  // −2.3322839873.
  const double sigma = number_after(tip, "σ: "), omega = number_after(tip, "jω: ");
  ASSERT_FALSE(std::isnan(sigma) || std::isnan(omega)) << tip;
  EXPECT_EQ(decimals_after(tip, "σ: "), 4u) << tip;
  EXPECT_EQ(decimals_after(tip, "jω: "), 4u) << tip;
  EXPECT_EQ(tip.find("±"), std::string::npos) << "the pane holds fewer than four decimals:\n" << tip;
  const double exact[][2] = {{-0.4838580227, 0.3299891306}, {-0.4838580227, -0.3299891306}, {-2.3322839873, 0.0}};
  const auto off = [&](const double* e) { return std::max(std::abs(sigma - e[0]), std::abs(omega - e[1])); };
  double nearest = INFINITY;
  for (const auto& e : exact) nearest = std::min(nearest, off(e));
  EXPECT_LE(nearest, 0.5e-4) << tip;
  test::save_screenshot(s.shot(), "pole_pane_stiff_loop_hover_" + look + ".png");

  // Were the model to hold the pair only to ±0.6, the pane could not tell their side of
  // the imaginary axis: it draws them as unresolved and gives no verdict.
  std::vector<Pole> held = app.pole_set->poles;
  for (Pole& p : app.pole_set->poles)
    if (p.im != 0) p.error = 0.6;
  s.move(ImVec2(5, 5));
  const std::string unresolved = test::drawn_text(console);
  EXPECT_NE(unresolved.find("3 poles shown (1 stable, 0 unstable, 2 unresolved): no stability verdict"),
            std::string::npos)
      << unresolved;
  test::save_screenshot(s.shot(), "pole_pane_unresolved_" + look + ".png");
  app.pole_set->poles = held;

  // The Bode pane's margins stand without a contrary closed-loop verdict.
  app.prefer_bode = true;
  s.move(ImVec2(5, 5));
  ASSERT_TRUE(s.frames_until([&] { return (app.bode_response || app.bode_message) && !analyses_running(app); }));
  ASSERT_TRUE(app.bode_response) << app.bode_message.value_or("");
  ASSERT_TRUE(app.bode_response->phase_margin);
  EXPECT_NEAR(*app.bode_response->phase_margin, 85.718, 0.05);
  EXPECT_EQ(closed_loop_unstable_poles(app), 0u);
  const std::string bode = test::drawn_text(*app.console_rect);
  EXPECT_EQ(bode.find("unstable"), std::string::npos) << bode;
}

INSTANTIATE_TEST_SUITE_P(Look, PolePaneFrames, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& look) { return look.param ? "Dark" : "Light"; });

// A block of the loop and its parameters.
struct Stage {
  const char* type;
  ParameterMap parameters;
};

// Constant → Subtractor → Gain `k` → `stages` → back into the Subtractor: unity feedback.
void build_loop(App& app, float k, const std::vector<Stage>& stages) {
  test::SheetSetup sheet(app);
  sheet.add("ProjectSettings", {300, 200}, {{"duration", real(0.2f)}, {"timestep", real(1e-3f)}});
  const Block reference = sheet.add("Constant", {20, 40}, {{"value", real(1.0f)}});
  const Block junction = sheet.add("Subtractor", {55, 40});
  Block last = sheet.add("Gain", {90, 40}, {{"gain", real(k)}});
  sheet.wire(reference, junction, "a");
  sheet.wire(junction, last);
  float x = 130;
  for (const Stage& stage : stages) {
    const Block next = sheet.add(stage.type, {x, 40}, stage.parameters);
    sheet.wire(last, next);
    last = next;
    x += 45;
  }
  sheet.wire(last, junction, "b");
}

// Pixels of the line `text` drawn in `area`: those of the pane's green, and those of its
// message colour (an amber).
std::pair<int, int> green_and_amber(const IconImage& shot, const std::string& text, const Rect& area) {
  const std::optional<Rect> at = test::drawn_text_rect(text, area);
  EXPECT_TRUE(at) << text;
  int green = 0, amber = 0;
  if (!at) return {0, 0};
  for (float y = at->min.y; y < at->max.y; ++y)
    for (float x = at->min.x; x < at->max.x; ++x) {
      const std::uint8_t* p = test::pixel(shot, x, y);
      if (p[1] > 150 && p[0] < 120 && p[2] < 120) ++green;
      if (p[0] > 180 && p[1] > 120 && p[1] < 215 && p[2] < 80) ++amber;
    }
  return {green, amber};
}

// The count line under the pole plot names every pole of the loop: those the fast-pole
// filter hides (−100 rad/s by default) are counted, with where to show them, and poles
// on the imaginary axis are marginal, not stable. The loops' closed-loop poles are the
// roots of their characteristic polynomials.
TEST(PoleCountLine, NamesHiddenAndMarginalPoles) {
  const struct {
    const char* name;
    float k;
    std::vector<Stage> stages;
    const char* counts;
    const char* hidden;  // the line under it; none when null
    bool green;
  } cases[] = {
      // s + 120: its one pole is faster than the filter's −100.
      {"only_minus_120", 120, {{"Integrator", {}}}, "0 poles shown",
       "1 pole faster than \u2212100 rad/s hidden (Settings \u25B8 Analysis)", true},
      // 0.008s² + s + 4.8 = 0.008(s + 5)(s + 120).
      {"minus_5_and_minus_120", 4.8f, {{"Integrator", {}}, {"FirstOrderLowPass", {{"time_constant", real(0.008f)}}}},
       "1 pole shown (1 stable, 0 unstable)", "1 pole faster than \u2212100 rad/s hidden (Settings \u25B8 Analysis)",
       true},
      // 4/s² in unity feedback: s² + 4, poles ±2j on the imaginary axis.
      {"plus_minus_2j", 4, {{"Integrator", {}}, {"Integrator", {}}}, "2 poles (0 stable, 0 unstable, 2 marginal)",
       nullptr, false},
      // s + 3.
      {"minus_3", 3, {{"Integrator", {}}}, "1 pole (1 stable, 0 unstable)", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::UserScreen s(false);
    ASSERT_TRUE(s.app);
    App& app = *s.app;
    build_loop(app, c.k, c.stages);
    test::simulate_and_open_console(s, false);
    ASSERT_TRUE(s.frames_until([&] { return app.pole_set && !analyses_running(app); }));
    const IconImage shot = s.shot();
    ASSERT_TRUE(app.console_rect);
    const std::string shown = test::drawn_text(*app.console_rect);
    EXPECT_NE(shown.find(c.counts), std::string::npos) << shown;
    if (c.hidden)
      EXPECT_NE(shown.find(c.hidden), std::string::npos) << shown;
    else
      EXPECT_EQ(shown.find("hidden"), std::string::npos) << shown;
    const auto [green, amber] = green_and_amber(shot, c.counts, *app.console_rect);
    if (c.green) {
      EXPECT_GT(green, 0) << "the line is not green";
    } else {
      EXPECT_EQ(green, 0) << "marginal poles drawn green";
      EXPECT_GT(amber, 0);
    }
    test::save_screenshot(shot, std::string("pole_count_line_") + c.name + ".png");
  }
}

// A loop through a Delay (Q31): the linearisation holds its Q1.31 memory, which opens
// the loop. The Bode pane says so, naming the block and the memory, and the Poles pane
// says which memory its poles leave out.
TEST(HeldMemoryNote, BothPanesNameTheHeldMemory) {
  test::UserScreen s(false);
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  build_loop(app, 2, {{"FloatToQ31", {}}, {"DelayQ31", {}}, {"Q31ToFloat", {}}, {"Integrator", {}},
                      {"FrequencyProbe", {}}});
  test::simulate_and_open_console(s, false);
  ASSERT_TRUE(s.frames_until([&] { return app.pole_set && !analyses_running(app); }));
  ASSERT_TRUE(app.console_rect);
  // The pane's lines, read as one text: the note wraps.
  const auto drawn = [&] {
    std::string text = test::drawn_text(*app.console_rect);
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
  };
  std::string shown = drawn();
  EXPECT_NE(shown.find("holds its Q1.31 memory q fixed: the poles leave out its dynamics"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Delay (Q31)"), std::string::npos) << shown;
  test::save_screenshot(s.shot(), "pole_pane_held_memory.png");

  app.prefer_bode = true;
  s.move(ImVec2(5, 5));
  ASSERT_TRUE(s.frames_until([&] { return (app.bode_response || app.bode_message) && !analyses_running(app); }));
  ASSERT_TRUE(app.bode_message);
  EXPECT_EQ(app.bode_message->rfind("The loop is open at t = ", 0), 0u) << *app.bode_message;
  EXPECT_NE(app.bode_message->find("Delay (Q31)"), std::string::npos) << *app.bode_message;
  EXPECT_TRUE(app.bode_message->ends_with(" holds its Q1.31 memory q fixed")) << *app.bode_message;
  shown = drawn();
  EXPECT_NE(shown.find("holds its Q1.31 memory q fixed"), std::string::npos) << shown;
  test::save_screenshot(s.shot(), "bode_pane_held_memory.png");
}

// The pane's scroll area in the last frame.
Rect pole_pane_area() {
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->WasActive && std::string_view(w->Name).find("analysis_pane") != std::string_view::npos)
      return Rect{{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
  return Rect::empty();
}

// The text drawn in `area`, its lines joined by blanks: a line wrapped at the pane's edge
// reads as the line it is.
std::string drawn_lines(const Rect& area) {
  std::string text = test::drawn_text(area);
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// In an 800 × 600 window, and after the window is widened again, the count line and the
// line on the hidden poles lie whole in the pane: on the status row when it holds them,
// else on the lines they wrap to, the plot above making room; with the root-locus probe
// choice on the row and without, and for the longer line of unresolved poles.
TEST(PoleCountLine, FitsOrWrapsInASmallWindowAndAfterWidening) {
  const char* hidden = "2 poles faster than \u2212100 rad/s hidden (Settings \u25B8 Analysis)";
  for (const char* gain : {"GainProbe", "Gain"}) {
    SCOPED_TRACE(gain);
    test::UserScreen s(false);
    ASSERT_TRUE(s.app);
    App& app = *s.app;
    const auto resize = [&](int width, int height) {
      glfwSetWindowSize(s.window->handle(), width, height);
      ASSERT_TRUE(s.frames_until([&] {
        const ImVec2 shown = ImGui::GetIO().DisplaySize;
        return shown.x == static_cast<float>(width) && shown.y == static_cast<float>(height);
      }));
    };
    resize(800, 600);
    build_filtered_pid(app, gain);
    test::simulate_and_open_console(s, false);
    ASSERT_TRUE(s.frames_until([&] { return app.pole_set && !analyses_running(app); }));
    for (const bool widened : {false, true}) {
      if (widened) resize(1280, 800);
      for (const bool unresolved : {false, true}) {
        const std::vector<Pole> held = app.pole_set->poles;
        if (unresolved)
          for (Pole& p : app.pole_set->poles)
            if (p.im != 0) p.error = 0.6;
        const IconImage shot = s.shot(2);
        const std::string shown = drawn_lines(pole_pane_area());
        const char* counts = unresolved ? "3 poles shown (1 stable, 0 unstable, 2 unresolved): no stability verdict"
                                        : "3 poles shown (3 stable, 0 unstable)";
        EXPECT_NE(shown.find(counts), std::string::npos) << (widened ? "widened" : "800 x 600") << ":\n" << shown;
        EXPECT_NE(shown.find(hidden), std::string::npos) << (widened ? "widened" : "800 x 600") << ":\n" << shown;
        test::save_screenshot(shot, std::string("pole_count_line_") + gain + (widened ? "_widened" : "_800x600") +
                                        (unresolved ? "_unresolved" : "") + ".png");
        app.pole_set->poles = held;
      }
    }
  }
}

}  // namespace
}  // namespace qv
