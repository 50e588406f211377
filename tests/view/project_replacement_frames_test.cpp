// Replacing the project through the menu with the pointer, in whole frames: the
// Analysis Console does not go on showing the last project's run.
#include <gtest/gtest.h>

#include <imgui.h>

#include <string>

#include "view/drawn_text.h"
#include "view/headless_frames.h"
#include "view/menu_pointer.h"

namespace qv {
namespace {

using test::item_centre;
using test::title_centre;

struct MenuFrames {
  test::HeadlessFrames gui;
  App& app = gui.app();

  MenuFrames() { gui.frame(); }
  // File ▸ Open Example ▸ the example in row `row`.
  void open_example(int row) {
    gui.click(title_centre(app, 1));  // "File"
    gui.pointer = item_centre(0, 2);  // "Open Example" opens its submenu when hovered
    gui.frame();
    gui.frame();
    gui.click(item_centre(1, row));
    gui.frame();
    gui.frame();
  }
  // Run ▸ Simulate.
  void simulate() {
    gui.click(title_centre(app, 3));
    gui.click(item_centre(0, 0));
    ASSERT_TRUE(gui.frames_until([&] { return !app.simulation_job; })) << "the run on its worker ends";
    // The panes' results, computed on a worker of their own, then drawn.
    ASSERT_TRUE(gui.frames_until([&] { return !app.analysis_job; })) << "the analyses end";
    gui.frame();
  }
  // View ▸ Analysis Console.
  void toggle_console() {
    gui.click(title_centre(app, 4));
    gui.click(item_centre(0, 0));
    for (int i = 0; i < 3; ++i) gui.frame();
  }
  std::string console_text() { return app.console_rect ? test::drawn_text(*app.console_rect) : std::string(); }
};

TEST(ProjectReplacementFrames, AnotherProjectStartsWithoutTheLastOnesResults) {
  MenuFrames f;
  f.open_example(0);  // Blinky
  ASSERT_EQ(f.app.project.main_sheet().iso_data.title, "Blinky");
  f.simulate();
  ASSERT_FALSE(f.app.scope_traces.empty());
  ASSERT_TRUE(f.app.show_analysis_console);
  const std::uint64_t revision = f.app.traces_revision;

  f.open_example(1);  // Toggle Button
  ASSERT_EQ(f.app.project.main_sheet().iso_data.title, "Toggle Button");
  EXPECT_TRUE(f.app.scope_traces.empty()) << "Blinky's trace is gone";
  EXPECT_FALSE(f.app.run_traces);
  EXPECT_FALSE(f.app.snapshot_traces);
  EXPECT_GT(f.app.traces_revision, revision) << "the plots drop what they cached";
  EXPECT_EQ(f.app.data_end, 0.0);

  f.open_example(4);  // PID Controller
  f.simulate();
  ASSERT_TRUE(f.app.pole_set);
  ASSERT_TRUE(f.app.kept_simulation);
  EXPECT_NE(f.console_text().find("4 poles"), std::string::npos) << f.console_text();
  f.toggle_console();
  ASSERT_FALSE(f.app.show_analysis_console);

  f.open_example(3);  // PI Controller
  ASSERT_EQ(f.app.project.main_sheet().iso_data.title, "PI Controller");
  f.toggle_console();
  ASSERT_TRUE(f.app.show_analysis_console);
  EXPECT_FALSE(f.app.pole_set);
  EXPECT_FALSE(f.app.root_locus);
  EXPECT_FALSE(f.app.bode_response);
  EXPECT_FALSE(f.app.snapshots);
  EXPECT_FALSE(f.app.kept_simulation);
  EXPECT_TRUE(f.app.gain_probe_choices.empty());
  const std::string shown = f.console_text();
  EXPECT_EQ(shown.find("4 poles"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("-20"), std::string::npos) << shown;
}

}  // namespace
}  // namespace qv
