// A two-state chart built, saved, reopened and simulated in the real window with the
// pointer and the keys alone: the "State Machine + Mode Selector" card, wires drawn
// with the Connection tool, an Import "enable" tested by the transition's condition,
// a timeout back to Idle, and on the main sheet a Step Source feeding the machine
// through the data label "enable". The state's trace switches where the steps of the
// chart say it must.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "control/screen_mapping.h"
#include "model/ports.h"
#include "support/scripted_file_dialogs.h"
#include "view/canvas_view.h"
#include "view/user_screen.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::UserScreen;

using test::Tool;

struct ChartScreen : UserScreen {
  test::ScriptedFileDialogs* dialogs = nullptr;

  ChartScreen() {
    if (!app) return;
    auto scripted = std::make_unique<test::ScriptedFileDialogs>();
    dialogs = scripted.get();
    app->file_dialogs = std::move(scripted);
  }

  // The block of the active sheet of type `type` (and state name or port name `name`).
  const Block& block(std::string_view type, std::string_view name = {}) {
    for (const Block& b : sheet().blocks) {
      if (b.block_type_id != type) continue;
      if (name.empty()) return b;
      for (const char* key : {"state_name", "port_name", "label"})
        if (const std::string* text = b.string_parameter(key); text && *text == name) return b;
    }
    throw std::logic_error("no " + std::string(type) + " " + std::string(name));
  }
  ImVec2 centre(const Block& b) {
    const Vec2 c = b.screen_bounds.center();
    return ImVec2(c.x, c.y);
  }

  // ---- What the user does ----
  void open_tab(std::string_view name) {
    const Rect strip{{0, 20}, {ImGui::GetIO().DisplaySize.x, 70}};
    ASSERT_TRUE(click_text(name, strip)) << name;
    frames(3);
  }
  void deselect() {
    key(GLFW_KEY_ESCAPE);
    frames(2);
    EXPECT_TRUE(app->selection.blocks.empty());
  }
};

TEST(StateChartWindow, BuiltSavedReopenedAndSimulated) {
  ChartScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  const fs::path folder = fs::temp_directory_path() / ("qv-state-chart-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string file = (folder / "enable_chart.json").string();
  s.frames(3);

  // The chart's card puts a State Machine and a Mode Selector on the main sheet, and a
  // "states" sheet with Start, Idle, a Transition and Active.
  s.add_block("state machine", "State Machine + Mode Selector", {150, 40});
  s.deselect();
  s.double_click(s.centre(s.block("StateMachine")));  // opens its sheet
  s.frames(3);
  ASSERT_EQ(s.sheet().sheet_type, SheetType::StateDiagram);
  ASSERT_EQ(s.sheet().sheet_name, "states");

  // Without a signal entering the sheet, a condition has nothing to test: the button says so.
  s.select(s.block("Transition"));
  EXPECT_NE(s.properties_text().find("No signal enters this sheet"), std::string::npos) << s.properties_text();
  s.click_in_row("Conditions", "+ Add Condition");
  EXPECT_EQ(*s.block("Transition").string_parameter("conditions"), "[]");
  s.deselect();

  // The Import "enable".
  s.add_block("import", "Import", {60, 100});
  s.select(s.block("InputPort"));
  s.set_row("Port Name", "enable");
  ASSERT_EQ(*s.block("InputPort").string_parameter("port_name"), "enable");
  s.deselect();

  // Idle takes a second entry on its top edge; Active times out after 0.5 s.
  s.select(s.block("State", "Idle"));
  s.click_in_row("Inputs Top", "+");
  EXPECT_EQ(s.block("State", "Idle").parameter_values.at("inputs_top").as_int(), 1);
  s.deselect();
  s.select(s.block("State", "Active"));
  s.click_checkbox_in_row("Timeout");
  EXPECT_TRUE(s.block("State", "Active").parameter_values.at("timeout_enabled").as_bool());
  s.set_row("Timeout Duration", "0.5");
  EXPECT_EQ(s.block("State", "Active").parameter_values.at("timeout_duration").as_float(), 0.5f);
  s.deselect();

  // Start → Idle → Transition → Active, and Active's timeout back into Idle's top.
  s.wire(s.port(s.block("Start"), PortKind::Output, "out"), {}, s.port(s.block("State", "Idle"), PortKind::Input, "enter"));
  s.wire(s.port(s.block("State", "Idle"), PortKind::Output, "active"), {},
         s.port(s.block("Transition"), PortKind::Input, "in"));
  s.wire(s.port(s.block("Transition"), PortKind::Output, "out"), {},
         s.port(s.block("State", "Active"), PortKind::Input, "enter"));
  s.wire(s.port(s.block("State", "Active"), PortKind::Output, "timeout"), {{175, 62.5f}, {175, 35}, {80, 35}},
         s.port(s.block("State", "Idle"), PortKind::Input, "enter_t0"));

  // The transition: enable > 0.5.
  s.select(s.block("Transition"));
  s.click_in_row("Conditions", "+ Add Condition");
  EXPECT_EQ(*s.block("Transition").string_parameter("conditions"),
            R"([{"op":">","signal":"enable","type":"Float","value":0.0}])");
  s.set_row("Conditions", "0.5");
  EXPECT_EQ(*s.block("Transition").string_parameter("conditions"),
            R"([{"op":">","signal":"enable","type":"Float","value":0.5}])");
  EXPECT_NE(s.properties_text().find("in && enable > 0.5"), std::string::npos) << s.properties_text();
  s.deselect();
  test::save_screenshot(s.shot(), "state_chart_states.png");

  // The main sheet: a Step Source at 1 s into the label "enable", the label into the
  // machine's input, and a Scope on its state.
  s.open_tab("Main");
  ASSERT_EQ(s.sheet().sheet_type, SheetType::Main);
  const Vec2 enable_in = *find_named_port(s.block("StateMachine"), app.block_registry, PortKind::Input, "enable");
  const Vec2 label_at = enable_in - Vec2{45, 0}, feed_at = enable_in - Vec2{20, 0};
  s.add_block("step source", "Step Source", label_at - Vec2{40, 0});
  for (const Vec2 at : {label_at, feed_at}) {
    s.use_tool(Tool::DataLabel);
    s.click(s.on_screen(at));
    s.frames(2);
    ASSERT_EQ(app.selection.data_labels.size(), 1u) << "the placed label is selected";
    s.set_row("Name", "enable");
    s.deselect();
  }
  ASSERT_EQ(s.sheet().data_labels.size(), 2u);
  // Step → the first label (Enter keeps the wire where it ends), the second label → the machine.
  s.use_tool(Tool::Connection);
  s.click(s.port(s.block("StepSource"), PortKind::Output, "out"));
  s.click(s.on_screen(label_at));
  s.key(GLFW_KEY_ENTER);
  s.use_tool(Tool::Selector);
  s.wire(s.on_screen(feed_at), {}, s.port(s.block("StateMachine"), PortKind::Input, "enable"));

  const Vec2 state_out = *find_named_port(s.block("StateMachine"), app.block_registry, PortKind::Output, "state");
  s.add_block("scope", "Scope", state_out + Vec2{60, 10});
  s.wire(s.port(s.block("StateMachine"), PortKind::Output, "state"), {state_out + Vec2{0, 5}, state_out + Vec2{30, 5}},
         s.port(s.block("Scope"), PortKind::Input, "in"));
  test::save_screenshot(s.shot(), "state_chart_main.png");
  EXPECT_TRUE(app.modified);

  // Saved, then opened again from its file.
  s.dialogs->answers.push_back(file);
  s.key(GLFW_KEY_S, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT);
  s.frames(3);
  ASSERT_FALSE(app.modified) << "saved to " << file;
  ASSERT_EQ(app.project.path, file);
  s.dialogs->answers.push_back(file);
  s.key(GLFW_KEY_O, GLFW_MOD_CONTROL);
  s.frames(3);
  EXPECT_EQ(s.title, "Quorvane - enable_chart.json");

  // The file holds the chart as built.
  const SheetMap::Entry* states = find_sheet_by_name(app.project, "states", SheetType::StateDiagram);
  ASSERT_TRUE(states);
  std::size_t transitions = 0;
  for (const Block& b : states->sheet.blocks)
    if (b.block_type_id == "Transition") {
      ++transitions;
      EXPECT_EQ(*b.string_parameter("conditions"), R"([{"op":">","signal":"enable","type":"Float","value":0.5}])");
    }
  EXPECT_EQ(transitions, 1u);
  EXPECT_EQ(states->sheet.connections.size(), 4u);

  // Simulated (dt 0.01 s). The step makes enable 1 from step 100 (1 s): the transition is
  // taken in that step's update and the machine's state, read a step later, is Active
  // from 1.01 s. Active's timer starts in the update that enters it and holds 0.5 s fifty
  // steps later (step 150); Idle is entered in step 151 and shows at 1.52 s for one step
  // only, since enable still holds and Active is entered again at once. Then again every
  // 52 steps, to the end.
  s.use_tool(Tool::Simulate);
  ASSERT_TRUE(s.frames_until([&] { return !app.simulation_job; })) << "the run ends";
  s.frames(3);
  test::save_screenshot(s.shot(), "state_chart_simulated.png");
  ASSERT_EQ(app.scope_traces.size(), 1u);
  ASSERT_EQ(app.scope_traces.begin()->second.size(), 1u);
  const TraceSeries& trace = app.scope_traces.begin()->second.begin()->second;
  ASSERT_EQ(trace.size(), 1001u);
  std::size_t differing = 0;
  std::string first_difference;
  for (std::size_t k = 0; k < trace.size(); ++k) {
    const double expected = k <= 100 ? 0 : (k - 101) % 52 < 51 ? 1 : 0;
    if (trace[k].value == expected) continue;
    if (differing++ == 0)
      first_difference = "step " + std::to_string(k) + ": " + std::to_string(trace[k].value);
  }
  EXPECT_EQ(differing, 0u) << first_difference;
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qv
