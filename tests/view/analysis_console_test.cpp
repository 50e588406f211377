// The Analysis Console: which right-hand pane shows and how its toggles behave, the
// split of the width between two panes, and the window's texts in its empty states.
#include <gtest/gtest.h>

#include "view/headless_frames.h"
#include "view/analysis_console.h"

namespace qv {
namespace {

// pole_data_available wants both halves set here: at least one snapshot, and a kept simulation
// with some state to linearise. The availability test takes them away one at a time, so neither
// may be enough alone.
void give_pole_data(UiState& app) {
  app.snapshots = std::vector<SimulationSnapshot>(1);
  app.kept_simulation.emplace();
  app.kept_simulation->sizes.state_float = 2;
}

// The show switch decides first: with it off, no data brings up a pane. prefer_bode matters when
// both kinds of data exist; with one kind, that pane shows whatever the preference.
TEST(AnalysisPane, DerivedFromTheSwitchesAndTheData) {
  const struct {
    const char* label;
    bool show, prefer_bode, poles, bode;
    AnalysisPane pane;
  } cases[] = {
      {"pane off", false, false, true, true, AnalysisPane::None},
      {"poles preferred", true, false, true, true, AnalysisPane::Poles},
      {"poles preferred, none there", true, false, false, true, AnalysisPane::Bode},
      {"Bode preferred", true, true, true, true, AnalysisPane::Bode},
      {"Bode preferred, no probe any more", true, true, true, false, AnalysisPane::Poles},
      {"no data", true, true, false, false, AnalysisPane::None},
  };
  for (const auto& c : cases) {
    UiState app;
    app.show_analysis_pane = c.show;
    app.prefer_bode = c.prefer_bode;
    EXPECT_EQ(analysis_pane(app, c.poles, c.bode), c.pane) << c.label;
  }
}

TEST(AnalysisPane, AvailabilityAndToggleLabels) {
  UiState app;
  EXPECT_FALSE(pole_data_available(app));
  give_pole_data(app);
  EXPECT_TRUE(pole_data_available(app));
  app.kept_simulation->sizes.state_float = 0;
  EXPECT_FALSE(pole_data_available(app));  // nothing to linearise
  // A unit delay slot is state enough by itself, with the float states still at zero.
  app.kept_simulation->unit_delay_slots = {3};
  EXPECT_TRUE(pole_data_available(app));
  // The optional still holds a vector, but an empty one, which counts as no data.
  app.snapshots->clear();
  EXPECT_FALSE(pole_data_available(app));

  EXPECT_FALSE(bode_data_available(app));
  // The snapshots are empty by now, so a frequency probe alone makes the Bode data available.
  app.frequency_probe_choices.push_back({"fp", 5, 0});
  EXPECT_TRUE(bode_data_available(app));

  EXPECT_EQ(pole_toggle_label(app), "Eigenvalue");
  app.gain_probe_choices.push_back({"K", 6, 1});
  EXPECT_EQ(pole_toggle_label(app), "Root Locus");
}

TEST(AnalysisPane, TogglesSelectOrSwitchOffThePane) {
  bool monitor = true, pane = false, prefer_bode = false;
  // The last argument is the pane on screen at the click; the switches are changed in place. A
  // toggle whose pane is not on screen turns it on and prefers it.
  click_pane_toggle(monitor, pane, prefer_bode, PaneToggle::Bode, AnalysisPane::None);
  EXPECT_TRUE(pane);
  EXPECT_TRUE(prefer_bode);
  click_pane_toggle(monitor, pane, prefer_bode, PaneToggle::Poles, AnalysisPane::Bode);
  EXPECT_TRUE(pane);
  EXPECT_FALSE(prefer_bode);
  // Bode preferred but gone: the pole pane shows, and its toggle switches the pane off.
  prefer_bode = true;
  click_pane_toggle(monitor, pane, prefer_bode, PaneToggle::Poles, AnalysisPane::Poles);
  EXPECT_FALSE(pane);
  click_pane_toggle(monitor, pane, prefer_bode, PaneToggle::SignalMonitor, AnalysisPane::None);
  EXPECT_FALSE(monitor);
}

TEST(PaneSplit, LimitsAndSplitterDrags) {
  float split = 0.5f;
  // split is the right pane's share of the total. The total is 1000 - 4 * 8 = 968, so a half is
  // 484.
  PaneWidths w = split_panes(1000, 8, split);
  EXPECT_EQ(w.total, 968);
  EXPECT_EQ(w.right, 484);
  EXPECT_EQ(w.left, 484);
  // 0.05 of 968 is 48.4, so the right pane is raised to 100 and split is rewritten to match, about
  // 0.103.
  split = 0.05f;
  w = split_panes(1000, 8, split);
  EXPECT_EQ(w.right, 100);  // each pane at least 100 points
  EXPECT_FLOAT_EQ(split, 100.0f / 968);
  split = 0.5f;
  // Dragging right shrinks the right pane, so +2000 lowers the share. The drag stops at shares of
  // 0.1 and 0.9, a limit apart from the 100 points: 0.1 of 968 is 96.8.
  drag_splitter(split, split_panes(1000, 8, split), 2000);
  EXPECT_EQ(split, 0.1f);
  drag_splitter(split, split_panes(1000, 8, split), -2000);
  EXPECT_EQ(split, 0.9f);
  // Too narrow for two panes of 100 points: half each, the share kept for later.
  split = 0.8f;
  w = split_panes(150, 8, split);
  // 150 - 32 would leave 118; the expected 168 is what a width of 200 gives.
  EXPECT_EQ(w.total, 168);
  EXPECT_EQ(w.left, 84);
  EXPECT_EQ(w.right, 84);
  EXPECT_EQ(split, 0.8f);
}

struct Console : test::HeadlessWindow {
  Console() : HeadlessWindow(ImVec2(1000, 380)) {
    content = [this] { show_analysis_console(app(), app().project.main_sheet()); };
  }
};

TEST(AnalysisConsoleWindow, EmptyStatesTellWhatToDo) {
  Console c;
  App& app = c.app();
  EXPECT_NE(c.frame().find("No signals to display."), std::string::npos);
  app.show_signal_monitor = false;
  EXPECT_NE(c.frame().find("Run a simulation with Pole Tracking enabled,\nor add a Frequency Probe, to see analysis here."),
            std::string::npos);
  give_pole_data(app);
  // Pole data brings up the toggle but not the pane. The label is "Eigenvalue" for want of a gain
  // probe, and without a frequency probe there is no Bode toggle.
  const std::string shown = c.frame();
  EXPECT_NE(shown.find("No Panes Active"), std::string::npos);
  EXPECT_NE(shown.find("Eigenvalue"), std::string::npos);
  EXPECT_EQ(shown.find("Bode"), std::string::npos);
}

TEST(AnalysisConsoleWindow, PlotSelectorOnlyWithTwoGroups) {
  Console c;
  App& app = c.app();
  app.scope_channels[1] = {"one", 1, 7, 0, false};
  app.scope_channels[2] = {"two", 2, 7, 0, false};
  app.scope_traces[1]["y0"] = {{0, 0}, {1, 1}};
  // Both channels are registered, but the second has no trace yet: a group counts once it has a
  // series.
  std::string shown = c.frame();
  EXPECT_EQ(shown.find("Plot:"), std::string::npos);
  app.scope_traces[2]["y0"] = {{0, 1}, {1, 0}};
  shown = c.frame();
  EXPECT_NE(shown.find("Plot:"), std::string::npos);
  EXPECT_NE(shown.find("Plot 1"), std::string::npos);
  app.selected_plot_group = 4;  // a group that has no series falls back to the smallest
  // The returned text is not needed: drawing the frame is what writes the corrected selection
  // back.
  c.frame();
  EXPECT_EQ(app.selected_plot_group, 1u);
}

}  // namespace
}  // namespace qv
