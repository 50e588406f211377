/*
 * Checks the state the program starts with and the queue that collects user actions.
 * load_startup_state reads the QV_DEBUG variable and the settings file anew on each call, so the
 * tests change one of them, load again and compare. Both outlast a single test, which is why the
 * tests remove what they set. The remaining checks pin the start values and the order that
 * push_action keeps.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>

#include "control/ui_state.h"
#include "support/isolated_environment.h"

namespace qv {
namespace {

TEST(DebugSwitch, FromTheEnvironmentValue) {
  const struct {
    const char* label;
    const char* value;
    bool on;
  } cases[] = {
      {"unset", nullptr, false},
      {"empty", "", true},
      {"zero still counts", "0", true},
      {"any text", "yes", true},
      {"invalid UTF-8", "\xff", false},
  };
  // Being set is what counts, not the text: "0" and "" turn the switch on, while null and bytes
  // that are not valid UTF-8 leave it off.
  for (const auto& c : cases) EXPECT_EQ(debug_switch_from(c.value), c.on) << c.label;
}

TEST(StartupState, DebugSwitchFromQvDebug) {
  // The final 1 replaces a value already present in the environment.
  setenv("QV_DEBUG", "", 1);
  EXPECT_TRUE(load_startup_state().debug_mode);
  unsetenv("QV_DEBUG");
  EXPECT_FALSE(load_startup_state().debug_mode);
}

TEST(StartupState, SettingsFileOrDefaults) {
  const auto folder = test::IsolatedEnvironment::config_folder() / "Quorvane";
  std::filesystem::create_directories(folder);
  const auto file = folder / "settings.json";

  // Makes sure the first load finds no file, even if an earlier run left one behind.
  std::filesystem::remove(file);
  EXPECT_EQ(load_startup_state().settings, AppSettings{});

  // The unnamed stream is destroyed at the end of this statement, which writes out and closes the
  // file before it is loaded. Opening it again further down empties the file first.
  std::ofstream(file) << R"({"canvas_theme": "Dark", "codegen_defaults": {"output_timing": "Deferred"}})";
  UiState state = load_startup_state();
  EXPECT_EQ(state.settings.canvas_theme, CanvasTheme::Dark);
  EXPECT_EQ(state.settings.codegen_defaults.output_timing, "Deferred");

  // A repeated key makes the whole file invalid: defaults, and the file is left alone.
  std::ofstream(file) << R"({"canvas_theme": "Dark", "canvas_theme": "Light"})";
  EXPECT_EQ(load_startup_state().settings, AppSettings{});
  EXPECT_TRUE(std::filesystem::exists(file));
  // Keeps the invalid file from being read by later tests.
  std::filesystem::remove(file);
}

TEST(StartupState, StartValues) {
  const UiState s = load_startup_state();
  EXPECT_TRUE(s.action_queue.empty());
  EXPECT_TRUE(s.log_entries.empty());
  EXPECT_EQ(s.tool_mode, ToolMode::Selector);
  EXPECT_EQ(s.undo_history.max_depth, 50u);
  EXPECT_TRUE(s.undo_history.undo_stack.empty() && s.undo_history.redo_stack.empty());
  EXPECT_FALSE(s.show_terminal || s.show_analysis_console || s.show_settings || s.color_popup_open);
  EXPECT_TRUE(s.analysis_console_docked && s.property_windows_docked);
  EXPECT_EQ(s.settings_tab, SettingsTab::Canvas);
  // One check covers several members, so a failure does not say which of them was set.
  EXPECT_FALSE(s.confirmation_dialog || s.chip_mismatch_dialog || s.available_update || s.pending_placement);
  EXPECT_FALSE(s.toolchain_status || s.toolchain_check_receiver || s.toolchain_install_receiver);
  EXPECT_EQ(s.run_duration, 10.0);
  EXPECT_EQ(s.sample_period, 0.01);
  EXPECT_EQ(s.window_start, 0.0);
  // Equal to run_duration, so the window from 0 to 10 spans a whole default run.
  EXPECT_EQ(s.window_end, 10.0);
  EXPECT_EQ(s.live_history, 30.0);
  EXPECT_TRUE(s.show_signal_monitor && s.follow_live);
  EXPECT_EQ(s.selected_plot_group, 1u);
  EXPECT_EQ(s.analysis_split, 0.5f);
  EXPECT_EQ(s.properties_width, 300.0f);

  const AnalysisSettings& a = s.analysis;
  EXPECT_TRUE(a.pole_tracking && a.lock_logic_memory && a.filter_fast_poles && a.root_locus && a.bode &&
              a.negative_feedback);
  EXPECT_EQ(a.snapshot_interval, 0.1);
  EXPECT_EQ(a.perturbation_delta, 0.01);
  EXPECT_EQ(a.fast_pole_threshold, -100.0);
  EXPECT_EQ(a.root_locus_steps, 25u);
  EXPECT_EQ(a.bode_min_frequency, 0.01);
  EXPECT_EQ(a.bode_max_frequency, 100.0);
  EXPECT_EQ(a.bode_points_per_decade, 40u);
}

TEST(ActionQueue, PushKeepsOrderAndDropsNone) {
  UiState s;
  s.push_action({EditCommand::RotateCw});
  s.push_action({Action::None{}});
  s.push_action({HardwareAction{HardwareAction::InstallToolchain{ToolchainMode::Portable}}});
  s.push_action({EditCommand::NewDataLabel});
  // Four pushes leave three entries because None is not queued, which puts the install action at
  // index 1.
  ASSERT_EQ(s.action_queue.size(), 3u);
  EXPECT_EQ(std::get<EditCommand>(s.action_queue[0].kind), EditCommand::RotateCw);
  // The action is nested: the outer kind holds a HardwareAction, whose own kind holds the install
  // request. std::get throws if either holds something else, which fails the test.
  const auto& install = std::get<HardwareAction::InstallToolchain>(std::get<HardwareAction>(s.action_queue[1].kind).kind);
  EXPECT_EQ(install.mode, ToolchainMode::Portable);
  EXPECT_EQ(std::get<EditCommand>(s.action_queue[2].kind), EditCommand::NewDataLabel);
}

}  // namespace
}  // namespace qv
