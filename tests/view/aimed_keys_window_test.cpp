// Keys reach only the field the user typed into: a window that the application opens by
// itself (the Analysis Console when a run ends, the Terminal, a refusal) takes no keys
// from it, and what is typed there never acts on the canvas or as a shortcut. Typed
// through an X server of the test's own with the X Test extension, as xdotool types,
// into the real window drawn by the run loop's frames.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "model/parameter.h"
#include "model/project_file.h"
#include "view/sheet_setup.h"
#include "view/user_screen.h"
#include "view/x_server.h"

namespace qv {
namespace {

using test::UserScreen;

// A heater controller: the set point (a Constant) feeds a PI on a first-order plant and
// a Comparator that trips above it; the run takes a second or two.
struct Heater {
  Block setpoint;
};

Heater build_heater(App& app, float timestep, float duration) {
  test::SheetSetup sheet(app);
  sheet.add("ProjectSettings", {30, 170}, {{"timestep", ParameterValue::float_value(timestep)},
                                           {"duration", ParameterValue::float_value(duration)}});
  Heater h;
  h.setpoint = sheet.add("Constant", {40, 60}, {{"value", ParameterValue::float_value(60)}});
  const Block error = sheet.add("Subtractor", {80, 60});
  const Block kp = sheet.add("Gain", {110, 40}, {{"gain", ParameterValue::float_value(2)}});
  const Block ki = sheet.add("Integrator", {110, 80});
  const Block pi = sheet.add("Adder", {140, 60});
  const Block plant = sheet.add("FirstOrderLowPass", {170, 60}, {{"time_constant", ParameterValue::float_value(20)}});
  const Block trip = sheet.add("Comparator", {210, 100});
  const Block scope = sheet.add("Scope", {210, 60});
  sheet.wire(h.setpoint, error, "a");
  sheet.wire(plant, error, "b");
  sheet.wire(error, kp);
  sheet.wire(error, ki);
  sheet.wire(kp, pi, "a");
  sheet.wire(ki, pi, "b");
  sheet.wire(pi, plant);
  sheet.wire(plant, trip, "positive");
  sheet.wire(h.setpoint, trip, "negative");
  sheet.wire(plant, scope);
  return h;
}

struct AimedScreen : UserScreen {
  // A frame as the run loop draws it: the pointer, the buttons and the keys are the
  // display's.
  void real_frame() {
    window->begin_frame(0);
    app->update(*window);
    ImGui::Render();
  }
  // Real frames for `ms` milliseconds.
  void real_frames_for(int ms) {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
         std::chrono::steady_clock::now() < end;)
      real_frame();
  }
  void focus_row(std::string_view label) {
    const ImVec2 at = field_in_row(label);
    for (int tries = 0; tries < 20 && !field_active(); ++tries) click(at);
    ASSERT_TRUE(field_active()) << label;
  }
};

// The first run of a fresh start ends while the user types the set point's name, one
// letter every 300 ms: the Analysis Console opens, and every letter still reaches the
// Name field; the project saved after differs from the one before in the name alone.
TEST(AimedKeys, LettersTypedWhileTheFirstRunEndsAllReachTheNameField) {
  test::XServerInput x;
  ASSERT_EQ(x.error(), "");
  AimedScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  const Heater heater = build_heater(app, 0.0002f, 120);
  s.frames(3);
  s.select(s.block("Constant"));
  ASSERT_FALSE(app.show_analysis_console);
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  Project expected = app.project;
  for (Block& b : expected.main_sheet().blocks)
    if (b.id == heater.setpoint.id) b.display_name = letters;
  const std::string expected_text = project_file_text(expected);

  app.push_action({Action::Simulate{}});
  s.frame();
  ASSERT_TRUE(app.simulation_job) << "the run goes on while the user types";
  s.focus_row("Name");
  s.key(GLFW_KEY_A, GLFW_MOD_CONTROL);
  int left = 0, top = 0;
  glfwGetWindowPos(s.window->handle(), &left, &top);
  x.input->move(left + 5, top + 5);  // the keyboard follows the pointer on a display without a window manager
  bool console_opened_while_typing = false;
  for (char c : letters) {
    x.input->key(std::string(1, c), true);
    s.real_frames_for(150);
    x.input->key(std::string(1, c), false);
    const bool before = app.show_analysis_console;
    s.real_frames_for(150);
    console_opened_while_typing |= !before && app.show_analysis_console;
  }
  x.input->key("Return", true);
  x.input->key("Return", false);
  s.real_frames_for(200);
  EXPECT_TRUE(console_opened_while_typing || app.show_analysis_console) << "the run ended while the user typed";
  EXPECT_FALSE(app.simulation_job);
  EXPECT_EQ(s.block("Constant").display_name, letters);
  EXPECT_EQ(project_file_text(app.project), expected_text) << "the typing changed nothing but the name";
}

}  // namespace
}  // namespace qv
