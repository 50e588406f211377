// Keys reach only the field the user typed into: a window that the application opens by
// itself (the Analysis Console when a run ends, the Terminal, a refusal) takes no keys
// from it, and what is typed there never acts on the canvas or as a shortcut. Typed
// through an X server of the test's own with the X Test extension, as xdotool types,
// into the real window drawn by the run loop's frames.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/parameter.h"
#include "control/simulation_job.h"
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

// Where two project texts first differ: that line with two before and after, of each;
// empty when they are the same.
std::string first_difference(const std::string& got, const std::string& wanted) {
  if (got == wanted) return "";
  const auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  const std::vector<std::string> a = lines(got), b = lines(wanted);
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const auto around = [&](const std::vector<std::string>& text) {
    std::string out;
    for (std::size_t k = i < 2 ? 0 : i - 2; k < std::min(text.size(), i + 3); ++k) out += text[k] + "\n";
    return out;
  };
  return "at line " + std::to_string(i + 1) + ", saved:\n" + around(a) + "where it would be:\n" + around(b);
}

// `project` with the main sheet's block `id` named `name`.
Project renamed(Project project, ObjectId id, const std::string& name) {
  for (Block& b : project.main_sheet().blocks)
    if (b.id == id) b.display_name = name;
  return project;
}

struct AimedScreen : UserScreen {
  // The keyboard follows the pointer on a display without a window manager: the pointer
  // goes into the window, away from the fields and the canvas's blocks.
  void point_into_window(test::XTestInput& x) {
    int left = 0, top = 0;
    glfwGetWindowPos(window->handle(), &left, &top);
    x.move(left + 5, top + 5);
  }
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
// The run is held at a step until the tenth letter, so that it ends amid the typing
// however fast the machine runs it.
TEST(AimedKeys, LettersTypedWhileTheFirstRunEndsAllReachTheNameField) {
  test::XServerInput x;
  ASSERT_EQ(x.error(), "");
  AimedScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  const Heater heater = build_heater(app, 0.0002f, 12);
  s.frames(3);
  s.select(s.block("Constant"));
  ASSERT_FALSE(app.show_analysis_console);
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  const std::string expected_text = project_file_text(renamed(app.project, heater.setpoint.id, letters));

  const auto hold = std::make_shared<RunHold>(RunPhase::Steps, 1000);
  app.run_hold = hold;
  app.push_action({Action::Simulate{}});
  s.frame();
  ASSERT_TRUE(app.simulation_job) << "the run goes on while the user types";
  s.focus_row("Name");
  s.key(GLFW_KEY_A, GLFW_MOD_CONTROL);
  s.point_into_window(*x.input);
  std::optional<std::size_t> console_opened_at;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    if (i == 10) hold->open();
    x.input->key(std::string(1, letters[i]), true);
    s.real_frames_for(150);
    x.input->key(std::string(1, letters[i]), false);
    s.real_frames_for(150);
    if (!console_opened_at && app.show_analysis_console) console_opened_at = i;
  }
  x.input->key("Return", true);
  x.input->key("Return", false);
  s.real_frames_for(200);
  ASSERT_TRUE(s.frames_until([&] { return !app.simulation_job; }));
  ASSERT_TRUE(console_opened_at) << "the run ended while the user typed";
  EXPECT_LT(*console_opened_at, letters.size() - 1) << "letters were typed after the console opened";
  EXPECT_EQ(s.block("Constant").display_name, letters);
  EXPECT_EQ(first_difference(project_file_text(app.project), expected_text), "")
      << "the typing changed nothing but the name";
  test::save_screenshot(s.shot(), "letters_typed_while_the_first_run_ends.png");
}

// The application opens a modal window by itself while the user types into the set
// point's name (the settings window, as a toolchain installation's end opens it): the
// field is gone, and the letters typed after it reach no one, neither the canvas (R
// would turn the Constant, L take up a label) nor a shortcut, until the user clicks.
TEST(AimedKeys, LettersTypedForAFieldThatWentAwayReachNoOne) {
  test::XServerInput x;
  ASSERT_EQ(x.error(), "");
  AimedScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  const Heater heater = build_heater(app, 0.001f, 1);
  s.frames(3);
  s.select(s.block("Constant"));
  const Project expected = renamed(app.project, heater.setpoint.id, "set");
  s.focus_row("Name");
  s.key(GLFW_KEY_A, GLFW_MOD_CONTROL);
  s.point_into_window(*x.input);
  x.input->type("set", 20);
  s.real_frames_for(100);
  app.show_settings = true;
  s.real_frames_for(50);
  x.input->type("rlsrl", 20);
  s.real_frames_for(200);
  EXPECT_EQ(s.block("Constant").display_name, "set");
  EXPECT_EQ(s.block("Constant").transform.rotation, Rotation::Zero) << "R reached the canvas";
  EXPECT_FALSE(app.pending_placement) << "L reached the canvas";
  EXPECT_EQ(first_difference(project_file_text(app.project), project_file_text(expected)), "");
}

// Where a window lies in the display order: higher is drawn above; -1 when it is not shown.
int display_place(const char* name) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  for (int i = 0; i < g.Windows.Size; ++i)
    if (g.Windows[i]->Active && std::string_view(g.Windows[i]->Name) == name) return i;
  return -1;
}

// A question the application asks by itself (Program's, once its toolchain check or its
// list of probes is in) while the user types into a field opens without the keys, and
// stays above the Analysis Console that a run's end opens after it, though the user
// had brought the console to the front before.
TEST(AimedKeys, AQuestionOpenedWhileTheUserTypesTakesNoKeysAndStaysAboveLaterWindows) {
  test::XServerInput x;
  ASSERT_EQ(x.error(), "");
  AimedScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  const Heater heater = build_heater(app, 0.001f, 1);
  s.frames(3);
  const struct {
    const char* window;
    const char* shot;
    std::function<void()> ask;
    std::function<bool()> asked;
  } questions[] = {
      {"Confirmation", "question_above_console_confirmation.png",
       [&] { app.confirmation_dialog = ConfirmationDialog{"Download Toolchain?", "No toolchain was found.", "Download", {}}; },
       [&] { return app.confirmation_dialog.has_value(); }},
      {"ChipMismatch", "question_above_console_chip.png", [&] { app.chip_mismatch_dialog = ChipMismatchDialog{}; },
       [&] { return app.chip_mismatch_dialog.has_value(); }},
      {"Choose Probe", "question_above_console_probe.png",
       [&] {
         app.probe_choice_dialog = ProbeChoiceDialog{{{ProbeInfo{"ST-LINK", 0x0483, 0x374B, "QVA", "ST-LINK"}, "", ""},
                                                      {ProbeInfo{"ST-LINK", 0x0483, 0x374B, "QVB", "ST-LINK"}, "", ""}},
                                                     0,
                                                     ""};
       },
       [&] { return app.probe_choice_dialog.has_value(); }},
  };
  for (const auto& q : questions) {
    SCOPED_TRACE(q.window);
    // Asked once before, and answered; then the console brought to the front and shut.
    q.ask();
    s.frames(3);
    app.confirmation_dialog.reset();
    app.chip_mismatch_dialog.reset();
    app.probe_choice_dialog.reset();
    app.show_analysis_console = true;
    s.frames(2);
    ImGui::SetWindowFocus("Analysis Console");
    s.frames(2);
    app.show_analysis_console = false;
    s.frames(2);

    s.select(s.block("Constant"));
    s.focus_row("Name");
    s.key(GLFW_KEY_A, GLFW_MOD_CONTROL);
    s.point_into_window(*x.input);
    x.input->type("se", 20);
    s.real_frames_for(100);
    q.ask();
    s.real_frames_for(100);
    x.input->type("t", 20);
    s.real_frames_for(100);
    app.show_analysis_console = true;
    s.real_frames_for(100);
    x.input->type("po", 20);
    s.real_frames_for(200);
    EXPECT_EQ(s.block("Constant").display_name, "setpo");
    EXPECT_EQ(s.block("Constant").transform.rotation, Rotation::Zero) << "R reached the canvas";
    ASSERT_TRUE(q.asked());
    ASSERT_GE(display_place(q.window), 0);
    EXPECT_GT(display_place(q.window), display_place("Analysis Console")) << "the question lies under the console";
    test::save_screenshot(s.shot(), q.shot);
    x.input->key("Return", true);
    x.input->key("Return", false);
    s.real_frames_for(100);
    app.confirmation_dialog.reset();
    app.chip_mismatch_dialog.reset();
    app.probe_choice_dialog.reset();
    app.show_analysis_console = false;
    s.frames(2);
  }
  (void)heater;
}

// The About window and the settings window (where a key may be pressed to be captured
// as a shortcut) take the keys pressed while they are open: R and L reach neither the
// shortcuts nor the canvas behind them; once closed, R turns the selected block again.
TEST(AimedKeys, KeysPressedWhileAModalWindowIsOpenReachNothingBehindIt) {
  AimedScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  build_heater(app, 0.001f, 1);
  s.frames(3);
  s.select(s.block("Constant"));
  for (bool App::*modal : {&App::show_about, &App::show_settings}) {
    app.*modal = true;
    s.frames(2);
    s.key(GLFW_KEY_R);
    s.key(GLFW_KEY_L);
    s.frames(2);
    EXPECT_EQ(s.block("Constant").transform.rotation, Rotation::Zero);
    EXPECT_FALSE(app.pending_placement);
    app.*modal = false;
    s.frames(2);
  }
  s.key(GLFW_KEY_R);
  s.frames(2);
  EXPECT_EQ(s.block("Constant").transform.rotation, Rotation::Ninety) << "the shortcut acts again";
}

// The class: random typing into the fields of two blocks, fast and slow, keys rolled
// over each other at times, while the application opens its own windows at random
// moments (runs ending and opening the Analysis Console, Program's refusal for want of a
// toolchain with its strip, its question and the Terminal, error lines opening the
// Terminal, notices coming and going). Every field ends with what was typed into it,
// and the project saved after differs from the one before in those fields alone.
TEST(AimedKeys, TypingIntoFieldsWhileTheApplicationOpensItsWindowsChangesThoseFieldsAlone) {
  test::XServerInput x;
  ASSERT_EQ(x.error(), "");
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
  const auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };

  AimedScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  const Heater heater = build_heater(app, 0.0002f, 12);
  s.frames(3);
  Project expected = app.project;
  const auto expected_block = [&](std::string_view type) -> Block& {
    for (Block& b : expected.main_sheet().blocks)
      if (b.block_type_id == type) return b;
    throw std::logic_error("no block");
  };
  (void)heater;

  // What the application does by itself, at a keystroke.
  int events = 0;
  const std::vector<std::function<void()>> by_itself = {
      [&] {
        if (!app.simulation_job) app.push_action({Action::Simulate{}});
      },
      [&] { app.push_action({HardwareAction{HardwareAction::Program{}}}); },
      [&] { app.log("# A line the application writes by itself", true); },
      [&] { app.log("# A line of information"); },
      [&] { app.show_notice({"Project saved successfully to a place of its own", false}); },
  };
  s.point_into_window(*x.input);
  for (int round = 0; round < 4; ++round) {
    // The Constant's name or value, or the Gain's name.
    const int field = between(0, 2);
    const char* type = field == 2 ? "Gain" : "Constant";
    const char* row = field == 1 ? "Value" : "Name";
    std::string text;
    const int length = between(5, 9);
    for (int i = 0; i < length; ++i)
      text += field == 1 ? static_cast<char>('0' + (i == 0 ? between(1, 9) : between(0, 9)))
                         : static_cast<char>('a' + between(0, 25));
    SCOPED_TRACE(std::string(type) + " " + row + " \"" + text + "\"");
    // The block chosen as a click on it chooses it (the windows the application opened
    // may lie over it).
    app.selection = Selection{};
    app.selection.sheet = app.project.main_sheet().file_path;
    app.selection.blocks = {s.block(type).id};
    s.frames(3);
    s.focus_row(row);
    s.select_all();
    s.point_into_window(*x.input);
    // Each key down, a pause, up, a pause; at times the next goes down before this one
    // comes up. The application acts by itself at one or two of the keystrokes.
    const int acts_at = between(0, length - 1), again_at = between(0, length + 2);
    std::optional<std::string> held;
    for (int i = 0; i < length; ++i) {
      const std::string key(1, text[static_cast<std::size_t>(i)]);
      x.input->key(key, true);
      if (held) x.input->key(*held, false), held.reset();
      if (i == acts_at || i == again_at) {
        by_itself[static_cast<std::size_t>(between(0, static_cast<int>(by_itself.size()) - 1))]();
        ++events;
      }
      s.real_frames_for(between(0, 60));
      if (chance(25) && i + 1 < length && text[static_cast<std::size_t>(i + 1)] != text[static_cast<std::size_t>(i)])
        held = key;
      else
        x.input->key(key, false);
      s.real_frames_for(between(0, 80));
    }
    if (held) x.input->key(*held, false);
    x.input->key("Return", true);
    x.input->key("Return", false);
    s.real_frames_for(150);
    ASSERT_FALSE(UserScreen::field_active()) << "Return let go of the field";
    Block& b = s.block(type);
    if (field == 1) {
      EXPECT_EQ(b.parameter_values.at("value").as_float(), std::stof(text));
      expected_block(type).parameter_values.insert_or_assign("value", ParameterValue::float_value(std::stof(text)));
    } else {
      EXPECT_EQ(b.display_name, text);
      expected_block(type).display_name = text;
    }
  }
  ASSERT_TRUE(s.frames_until([&] { return !app.simulation_job; }));
  s.frames(3);
  EXPECT_GE(events, 4);
  EXPECT_EQ(first_difference(project_file_text(app.project), project_file_text(expected)), "")
      << "the typing changed nothing but the fields typed into";
  test::save_screenshot(s.shot(), "typing_while_windows_open.png");
}

}  // namespace
}  // namespace qv
