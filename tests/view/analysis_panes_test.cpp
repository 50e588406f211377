// The texts of the Bode and pole panes without a window: empty states, the status rows
// for missing, failed and computed results, and the pole counts' colour.
#include <gtest/gtest.h>

#include "view/headless_frames.h"
#include "view/analysis_pane_text.h"
#include "view/bode_analysis.h"
#include "view/pole_analysis.h"

namespace qv {
namespace {

bool shows(const std::string& frame, const std::string& text) { return frame.find(text) != std::string::npos; }

// Snapshots without a kept simulation: the panes draw what is cached and compute nothing.
struct Panes : test::HeadlessWindow {
  explicit Panes(bool bode) : HeadlessWindow(ImVec2(600, 420)) {
    content = [this, bode] { bode ? show_bode_pane(app()) : show_pole_pane(app()); };
    app().snapshots = std::vector<SimulationSnapshot>(1);
  }
  // A response of the one probe at the first snapshot, over `samples`, with a gain
  // crossover at 1 rad/s and `phase_margin`.
  BodeResponse& response(std::vector<BodeSample> samples, double phase_margin) {
    UiState& a = app();
    a.frequency_probe_choices = {{"probe", 7, 0}};
    a.selected_frequency_probe = 7;
    a.bode_time = 0.0;
    a.bode_response = BodeResponse{};
    a.bode_response->samples = std::move(samples);
    a.bode_response->gain_crossover = 1.0;
    a.bode_response->phase_margin = phase_margin;
    return *a.bode_response;
  }
};

TEST(BodePane, EmptyStatesAndStatusRow) {
  Panes p(true);
  UiState& app = p.app();
  app.snapshots.reset();
  std::string f = p.frame();
  EXPECT_TRUE(shows(f, "No frequency-response data available.")) << f;
  EXPECT_TRUE(shows(f, "drop a\nFrequency Probe on the loop you want to open"));
  app.snapshots = std::vector<SimulationSnapshot>(1);
  EXPECT_TRUE(shows(p.frame(), "No Frequency Probe found in the model."));

  app.frequency_probe_choices = {{"a probe named long", 7, 0}, {"second", 8, 0}};
  f = p.frame();
  EXPECT_TRUE(shows(f, "Probe:")) << f;
  EXPECT_TRUE(shows(f, "Select Probe...")) << f;
  EXPECT_TRUE(shows(f, "Computing…")) << f;  // nothing to compute with
  app.selected_frequency_probe = 7;
  EXPECT_TRUE(shows(p.frame(), "a probe name…"));

  app.bode_message = "Selected FrequencyProbe 0009 not found in engine.";
  app.bode_time = 0.0;
  EXPECT_TRUE(shows(p.frame(), "Selected FrequencyProbe 0009 not found in engine."));

  app.bode_message.reset();
  app.bode_response = BodeResponse{};
  f = p.frame();
  EXPECT_TRUE(shows(f, "PM: —")) << f;
  EXPECT_TRUE(shows(f, "GM: —")) << f;
  app.bode_response->samples = {{0.1, 20, -90}, {10, -20, -200}};
  app.bode_response->gain_crossover = 1.0;
  app.bode_response->phase_margin = 42.25;
  app.bode_response->phase_crossover = 5.0;
  app.bode_response->gain_margin = -3.04;
  f = p.frame();
  EXPECT_TRUE(shows(f, "PM: 42.2°") || shows(f, "PM: 42.3°")) << f;
  EXPECT_TRUE(shows(f, "GM: -3.0 dB")) << f;
}

// A crossover outside the swept range stands in place of its margin, with its side.
TEST(BodePane, AMissedCrossoverStandsInPlaceOfItsMargin) {
  Panes p(true);
  UiState& app = p.app();
  app.frequency_probe_choices = {{"probe", 7, 0}};
  app.selected_frequency_probe = 7;
  app.bode_time = 0.0;
  app.bode_response = BodeResponse{};
  app.bode_response->samples = {{0.0628, -5, -300}, {628, -90, -1500}};
  app.bode_response->missed_gain_crossover = 0.0053;
  app.bode_response->missed_phase_crossover = 0.0197;
  std::string f = p.frame();
  EXPECT_TRUE(shows(f, "PM: below range")) << f;
  EXPECT_TRUE(shows(f, "GM: below range")) << f;
  EXPECT_FALSE(shows(f, "PM: —")) << f;
  app.bode_response->missed_gain_crossover.reset();
  app.bode_response->gain_crossover = 0.1;
  app.bode_response->phase_margin = 12.5;
  app.bode_response->missed_phase_crossover = 1e4;
  f = p.frame();
  EXPECT_TRUE(shows(f, "PM: 12.5°")) << f;
  EXPECT_TRUE(shows(f, "GM: above range")) << f;
}

// Margins that leave out a block's held memory say so under the status row.
TEST(BodePane, AHeldMemoryIsNamedUnderTheMargins) {
  Panes p(true);
  UiState& app = p.app();
  p.response({{0.1, 20, -90}, {10, -20, -100}}, 85.0);
  EXPECT_FALSE(shows(p.frame(), "fixed: the margins"));
  app.bode_response->held_memory_note = "Q31 Filter holds its Q1.31 memory q fixed: the margins leave out its dynamics";
  const std::string f = p.frame();
  EXPECT_TRUE(shows(f, "PM: 85.0°")) << f;
  EXPECT_TRUE(shows(f, "Q31 Filter holds its Q1.31 memory q fixed: the margins leave out its dynamics")) << f;
}

// A negative gain margin of a closed loop whose poles of the same snapshot are all
// stable: the loop is conditionally stable, and the margin says in words how far its gain
// may fall. Without those poles, or with an unstable one, it stays a figure.
TEST(BodePane, ANegativeGainMarginOfAStableLoopIsSaidInWords) {
  Panes p(true);
  UiState& app = p.app();
  BodeResponse& r = p.response({{0.1, 20, -200}, {10, -20, -150}}, 35.0);
  r.phase_crossover = 0.3;
  r.gain_margin = -7.94;
  std::string f = p.frame();
  EXPECT_TRUE(shows(f, "GM: -7.9 dB")) << f;
  app.pole_set = PoleSet{{{-1, 2}, {-1, -2}, {-4, 0}}, 0.0, 0, std::nullopt, std::nullopt};
  f = p.frame();
  EXPECT_TRUE(shows(f, "GM: stable; the gain may fall by 7.9 dB")) << f;
  EXPECT_FALSE(shows(f, "-7.9")) << f;
  app.pole_set->poles.push_back({0.5, 0});
  f = p.frame();
  EXPECT_TRUE(shows(f, "GM: -7.9 dB")) << f;
  EXPECT_TRUE(shows(f, "Closed loop unstable: 1 pole in the right half-plane")) << f;
}

// Where the simulated loop parts from the model, both panes say so, the Bode pane from
// the poles of its own snapshot.
TEST(BodePane, TheSimulatedLoopIsSaidUnderTheMargins) {
  Panes p(true);
  UiState& app = p.app();
  p.response({{0.1, 20, -90}, {10, -20, -100}}, 25.2);
  const std::string note = "At dt = 10 ms the simulation (Tustin) grows by 7.4 % a step: the simulated loop's poles 7.13 ± 40.5j";
  app.pole_set = PoleSet{{{-10, 43.6}, {-10, -43.6}}, 0.0, 0, std::nullopt, note};
  std::string f = p.frame();
  EXPECT_TRUE(shows(f, "PM: 25.2°")) << f;
  EXPECT_TRUE(shows(f, "At dt = 10 ms the simulation (Tustin) grows by 7.4 % a step")) << f;
  // Another snapshot's poles say nothing of this response.
  app.snapshots = std::vector<SimulationSnapshot>(2);
  (*app.snapshots)[1].time = 0.5;
  app.pole_set->time = 0.5;
  f = p.frame();
  EXPECT_FALSE(shows(f, "the simulation (Tustin)")) << f;

  Panes poles(false);
  poles.app().pole_set = PoleSet{{{-10, 43.6}, {-10, -43.6}}, 0.0, 0, std::nullopt, note};
  f = poles.frame();
  EXPECT_TRUE(shows(f, "2 poles (2 stable, 0 unstable)")) << f;
  EXPECT_TRUE(shows(f, "At dt = 10 ms the simulation (Tustin) grows by 7.4 % a step")) << f;
}

TEST(BodePane, FrequencyTicksShowOmega) {
  const std::pair<double, const char*> ticks[] = {
      {3, "1000"}, {0, "1"}, {1, "10"}, {-1, "0.1"}, {-2, "0.01"}, {0.5, "3.16"}, {7, "1e7"},
  };
  for (const auto& [log10_omega, text] : ticks) EXPECT_EQ(frequency_tick_label(log10_omega), text) << log10_omega;
}

TEST(PolePane, EmptyStatesAndStatusRow) {
  Panes p(false);
  UiState& app = p.app();
  app.snapshots.reset();
  EXPECT_TRUE(shows(p.frame(), "No pole analysis data available."));
  app.snapshots = std::vector<SimulationSnapshot>(1);
  std::string f = p.frame();
  EXPECT_TRUE(shows(f, "No poles computed yet.")) << f;
  EXPECT_FALSE(shows(f, "RL Probe:"));

  app.gain_probe_choices = {{"thirteen byte", 3, 0}};
  app.selected_gain_probe = 3;
  f = p.frame();
  EXPECT_TRUE(shows(f, "RL Probe:")) << f;
  EXPECT_TRUE(shows(f, "thirteen byt...")) << f;

  app.pole_set_error = "the Schur iteration did not converge";
  EXPECT_TRUE(shows(p.frame(), "Pole analysis failed: the Schur iteration did not converge"));
  app.pole_set_error.reset();
  app.pole_set = PoleSet{{{-3, 0}, {0, 0}}, 0, 0, {}, {}};
  // A pole on the imaginary axis is marginal: counted as such, neither stable nor unstable.
  EXPECT_TRUE(shows(p.frame(), "2 poles (1 stable, 0 unstable, 1 marginal)"));
  app.pole_set->poles.push_back({2e-6, 0});
  app.root_locus_error = "Selected Gain Probe with ID 0003 not found in engine.";
  f = p.frame();
  EXPECT_TRUE(shows(f, "3 poles (1 stable, 1 unstable, 1 marginal)")) << f;
  // Too long for the row beside the probe choice: the count and the note take lines of their own.
  EXPECT_TRUE(shows(f, "\nRoot Locus: Selected Gain Probe with ID 0003 not found in engine.")) << f;
  // A pole whose error bound reaches across the imaginary axis leaves no verdict.
  app.root_locus_error.reset();
  app.pole_set->poles = {{-3, 0, 1e-3}, {-0.2, 1, 0.3}, {-0.2, -1, 0.3}, {0.5, 0, 0.1}};
  f = p.frame();
  EXPECT_TRUE(shows(f, "4 poles (1 stable, 1 unstable, 2 unresolved): no stability verdict")) << f;
  // Poles that leave out a held memory say so under the counts.
  app.pole_set->held_memory_note = "Acc holds its Q1.31 memory q fixed: the poles leave out its dynamics";
  f = p.frame();
  EXPECT_TRUE(shows(f, "4 poles (1 stable, 1 unstable, 2 unresolved): no stability verdict")) << f;
  EXPECT_TRUE(shows(f, "Acc holds its Q1.31 memory q fixed: the poles leave out its dynamics")) << f;
  // The pane follows the analysis time without a kept simulation.
  app.selected_time = 0.5;
  p.frame();
  EXPECT_EQ(app.pole_set_time, 0.5);
}

}  // namespace
}  // namespace qv
