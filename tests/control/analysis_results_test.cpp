// The cached results of the Bode and pole panes on the simulated PI Controller example
// (a stable loop with two gain probes and a frequency probe): the snapshot an analysis
// time uses, when the caches are computed again, the pole classes, label shortening and
// the discards of the Analysis settings tab.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "control/action_handler/file_examples.h"
#include "control/action_handler/simulation.h"
#include "control/analysis_job.h"
#include "control/analysis_results.h"
#include "model/project_file.h"
#include "support/wait_until.h"

namespace qv {
namespace {

const BlockRegistry& catalogue() {
  static const BlockRegistry registry = load_block_registry();
  return registry;
}

std::vector<SimulationSnapshot> at_times(std::initializer_list<double> times) {
  std::vector<SimulationSnapshot> snapshots;
  for (double t : times) snapshots.emplace_back().time = t;
  return snapshots;
}

TEST(SnapshotIndex, LatestAtOrBeforeTheTimeElseTheFirst) {
  const std::vector<SimulationSnapshot> s = at_times({0.0, 0.1, 0.2, 0.2, 0.3});
  const struct {
    double t;
    std::size_t index;
  } cases[] = {
      {-5, 0}, {0, 0}, {0.05, 0}, {0.1, 1}, {0.1 - 1e-13, 1}, {0.1 - 1e-9, 0},
      {0.2, 3},  // of equal times the later
      {0.25, 3}, {7, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(snapshot_index_at(s, c.t), c.index) << c.t;
  const std::vector<SimulationSnapshot> late = at_times({1.0, 2.0});
  EXPECT_EQ(snapshot_index_at(late, 0.5), 0u);  // before the first: the first
}

TEST(ShortenedLabel, TwelveBytesThenTheEllipsisAtACharacterBoundary) {
  const struct {
    const char* label;
    const char* ellipsis;
    const char* shown;
  } cases[] = {
      {"loop gain", "…", "loop gain"},
      {"twelve bytes", "...", "twelve bytes"},
      {"thirteen byte", "...", "thirteen byt..."},
      {"thirteen byte", "…", "thirteen byt…"},
      {"abcdefghijkω1", "…", "abcdefghijk…"},  // ω takes bytes 12 and 13
      {"abcdefghijklω", "...", "abcdefghijkl..."},
  };
  for (const auto& c : cases) EXPECT_EQ(shortened_label(c.label, c.ellipsis), c.shown) << c.label;
}

TEST(PoleCounts, ClassesByRealPart) {
  PoleSet set;
  set.poles = {{-3, 0}, {5e-7, 0}, {-5e-7, 1}, {2e-6, 0}, {-2e-6, -4}};
  const PoleCounts n = count_poles(set);
  EXPECT_EQ(n.total, 5u);
  EXPECT_EQ(n.stable, 2u);
  EXPECT_EQ(n.unstable, 1u);
  EXPECT_EQ(n.marginal, 2u);  // on the imaginary axis: neither stable nor unstable
  EXPECT_EQ(n.unresolved, 0u);
}

// A pole is of a class only when its whole error disc is: one reaching across σ = ±1e-6
// is unresolved, and the counts are no verdict.
TEST(PoleCounts, AnErrorAcrossALimitLeavesThePoleUnresolved) {
  const struct {
    Pole pole;
    PoleClass expected;
  } cases[] = {
      {{-0.5, 0.3, 0.02}, PoleClass::Stable},      {{-0.5, 0.3, 0.6}, PoleClass::Unresolved},
      {{0.2, 0, 0.1}, PoleClass::Unstable},        {{0.2, 0, 0.3}, PoleClass::Unresolved},
      {{0, 0, 5e-7}, PoleClass::Marginal},          {{0, 0, 2e-6}, PoleClass::Unresolved},
      {{-3e-6, 0, 1e-6}, PoleClass::Stable},        {{-3e-6, 0, 3e-6}, PoleClass::Unresolved},
      {{-1, 0, INFINITY}, PoleClass::Unresolved},   {{-1, 0, NAN}, PoleClass::Unresolved},
  };
  for (const auto& c : cases) EXPECT_EQ(pole_class(c.pole), c.expected) << c.pole.re << " ± " << c.pole.error;
  PoleSet set;
  set.poles = {{-3, 0, 1e-9}, {-0.2, 1, 0.3}, {-0.2, -1, 0.3}, {0.5, 0, 0.01}};
  const PoleCounts n = count_poles(set);
  EXPECT_EQ(n.stable, 1u);
  EXPECT_EQ(n.unstable, 1u);
  EXPECT_EQ(n.unresolved, 2u);
  EXPECT_EQ(n.widest_error, 0.3);
}

// The PI Controller example simulated with pole tracking.
class PanesOnPiLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    app.block_registry = catalogue();
    Result<Project> loaded = parse_project_file(catalogue(), *builtin_example_text(3));
    ASSERT_TRUE(loaded.ok());
    project = std::move(loaded).value();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    start_simulation(app, project);
    await_simulation(app);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(app.snapshots);
    ASSERT_GE(app.snapshots->size(), 3u);
    ASSERT_FALSE(app.frequency_probe_choices.empty());
    ASSERT_GE(app.gain_probe_choices.size(), 2u);
  }
  double snapshot_time(std::size_t i) const { return (*app.snapshots)[i].time; }

  // Frames of the panes (`frame`) until the analyses they ask for have all arrived.
  template <class Frame>
  void settle(Frame frame) {
    for (;;) {
      frame();
      if (!analyses_running(app)) return;
      await_analyses(app);
    }
  }
  void settle_panes() {
    settle([&] {
      update_pole_results(app);
      update_bode_response(app);
    });
  }

  // Marks the cached results, so that a recomputation shows as the marks' loss.
  void mark() {
    ASSERT_TRUE(app.pole_set);
    app.pole_set->time = -1;
    app.bode_response.reset();
    app.bode_message = "mark";
    app.root_locus_error = "mark";
  }
  bool poles_marked() const { return app.pole_set && app.pole_set->time == -1; }

  UiState app;
  Project project;
};

TEST_F(PanesOnPiLoop, FirstFramesComputeTheBodeResponseAndTheRootLocus) {
  settle_panes();
  ASSERT_TRUE(app.pole_set);
  EXPECT_EQ(count_poles(*app.pole_set).unstable, 0u);
  ASSERT_TRUE(app.root_locus) << app.root_locus_error.value_or("");
  EXPECT_FALSE(app.root_locus->pole_sets.empty());
  ASSERT_TRUE(app.bode_response) << app.bode_message.value_or("");
  EXPECT_TRUE(app.bode_response->gain_crossover);
  EXPECT_EQ(app.bode_time, 0.0);
}

TEST_F(PanesOnPiLoop, MovesWithinOneSnapshotsSpanComputeNothing) {
  settle_panes();
  mark();
  const double a = snapshot_time(1), b = snapshot_time(2);
  for (double t : {a, a + (b - a) * 0.3, b - (b - a) * 0.01}) {
    app.selected_time = t;
    if (t == a) {  // the first move enters snapshot 1: both compute
      settle_panes();
      EXPECT_FALSE(poles_marked());
      EXPECT_NEAR(app.pole_set->time, a, 1e-12);
      EXPECT_TRUE(app.bode_response);
      mark();
      continue;
    }
    update_pole_results(app);
    update_bode_response(app);
    EXPECT_FALSE(analyses_running(app)) << t;
    EXPECT_TRUE(poles_marked()) << t;
    EXPECT_EQ(app.bode_message, "mark") << t;
    EXPECT_EQ(app.pole_set_time, t);  // the analysis time is followed every frame
  }
  // Into the next snapshot's span: computed from that snapshot.
  app.selected_time = b + (b - a) * 0.5;
  settle_panes();
  EXPECT_FALSE(poles_marked());
  EXPECT_NEAR(app.pole_set->time, b, 1e-12);
  EXPECT_FALSE(app.bode_message);
  EXPECT_EQ(app.bode_time, app.selected_time);
}

TEST_F(PanesOnPiLoop, ATimeBeforeTheFirstSnapshotUsesTheFirst) {
  app.selected_time = snapshot_time(2);
  settle([&] { update_pole_results(app); });
  app.selected_time = -1.0;
  settle([&] { update_pole_results(app); });
  EXPECT_EQ(app.pole_set->time, snapshot_time(0));
}

TEST_F(PanesOnPiLoop, AProbeChoiceRecomputesItsResult) {
  settle_panes();
  mark();
  choose_frequency_probe(app, app.frequency_probe_choices[0].block_id);
  choose_gain_probe(app, app.gain_probe_choices[1].block_id);
  EXPECT_FALSE(app.bode_message);
  EXPECT_FALSE(app.root_locus_error);
  settle_panes();
  EXPECT_TRUE(poles_marked());  // the poles do not depend on the probe
  EXPECT_TRUE(app.root_locus);
  EXPECT_TRUE(app.bode_response);
}

TEST_F(PanesOnPiLoop, WithoutBodeOrSimulationAnEmptyCacheStaysEmpty) {
  app.analysis.bode = false;
  update_bode_response(app);
  EXPECT_FALSE(app.bode_response);
  EXPECT_FALSE(app.bode_message);
  app.analysis.bode = true;
  app.kept_simulation.reset();
  update_bode_response(app);
  update_pole_results(app);
  EXPECT_FALSE(app.bode_response);
  EXPECT_FALSE(app.bode_message);
  EXPECT_FALSE(app.root_locus);
  EXPECT_TRUE(app.pole_set);  // the one of the run stays
}

TEST_F(PanesOnPiLoop, RootLocusFailuresAndMissingProbes) {
  // A probe the simulation does not list: reported once, on the error stream and in the state.
  app.selected_gain_probe = 0xBEEF;
  testing::internal::CaptureStderr();
  settle([&] { update_pole_results(app); });
  settle([&] { update_pole_results(app); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Root locus analysis failed: Selected Gain Probe with ID BEEF not found in engine.\n");
  EXPECT_EQ(app.root_locus_error, "Selected Gain Probe with ID BEEF not found in engine.");
  EXPECT_FALSE(app.root_locus);

  // No selection: neither result nor error, and no new attempt in the next frames.
  choose_gain_probe(app, 0);
  app.selected_gain_probe.reset();
  testing::internal::CaptureStderr();
  settle([&] { update_pole_results(app); });
  EXPECT_FALSE(app.root_locus);
  EXPECT_FALSE(app.root_locus_error);
  EXPECT_TRUE(app.root_locus_tried);
  app.root_locus_error = "mark";  // would be cleared by another attempt
  update_pole_results(app);
  EXPECT_FALSE(analyses_running(app));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(app.root_locus_error, "mark");
}

// The analyses run on a worker that holds the Simulation meanwhile. A job whose
// snapshot the user leaves before its results arrive brings none of them in, skips what
// it has not begun, and hands the Simulation back for the snapshot the user is at.
TEST_F(PanesOnPiLoop, ResultsOfATimeTheUserHasLeftAreDropped) {
  settle_panes();
  const std::optional<std::size_t> states = kept_states(app);
  ASSERT_TRUE(states);
  const auto hold = std::make_shared<RunHold>(RunPhase::Ending, 0);
  app.analysis_hold = hold;
  app.selected_time = snapshot_time(1);
  update_pole_results(app);
  update_bode_response(app);
  ASSERT_TRUE(analyses_running(app));
  EXPECT_FALSE(app.kept_simulation) << "the job holds it";
  EXPECT_EQ(kept_states(app), states) << "the panes still know what the Simulation holds";
  EXPECT_FALSE(app.pole_set);
  EXPECT_FALSE(app.bode_response || app.bode_message) << "snapshot 0's response shown at snapshot 1";
  ASSERT_TRUE(test::step_until([] {}, [&] { return hold->holding(); }));

  app.selected_time = snapshot_time(2);
  update_pole_results(app);
  update_bode_response(app);
  hold->open();
  await_analyses(app);
  EXPECT_FALSE(analyses_running(app));
  EXPECT_TRUE(app.kept_simulation);
  EXPECT_FALSE(app.pole_set) << "snapshot 1's poles at snapshot 2";
  EXPECT_FALSE(app.root_locus || app.root_locus_tried);
  EXPECT_FALSE(app.bode_response || app.bode_message);

  settle_panes();
  ASSERT_TRUE(app.pole_set);
  EXPECT_NEAR(app.pole_set->time, snapshot_time(2), 1e-12);
  EXPECT_TRUE(app.root_locus);
  EXPECT_TRUE(app.bode_response);
  EXPECT_EQ(app.bode_time, snapshot_time(2));
}

// The poles come in as soon as they are known: the root locus, held before its sweep
// begins, follows them.
TEST_F(PanesOnPiLoop, ThePolesArriveBeforeTheRootLocusBegins) {
  settle_panes();
  const auto hold = std::make_shared<RunHold>(RunPhase::Ending, 1);
  app.analysis_hold = hold;
  app.selected_time = snapshot_time(1);
  ASSERT_TRUE(test::step_until([&] { update_pole_results(app); }, [&] { return hold->holding(); }));
  ASSERT_TRUE(test::step_until([&] { update_pole_results(app); }, [&] { return app.pole_set.has_value(); }));
  EXPECT_NEAR(app.pole_set->time, snapshot_time(1), 1e-12);
  EXPECT_TRUE(analyses_running(app));
  EXPECT_FALSE(app.root_locus || app.root_locus_tried) << "the sweep is held before it begins";
  hold->open();
  settle([&] { update_pole_results(app); });
  EXPECT_TRUE(app.root_locus) << app.root_locus_error.value_or("");
}

// A job told to stop while its sweep has not finished breaks the sweep off: it sends the
// poles and the Simulation, and no root locus.
TEST_F(PanesOnPiLoop, ACancelledJobBreaksItsRootLocusOff) {
  ASSERT_TRUE(app.kept_simulation);
  AnalysisRequest request;
  request.snapshot = 1;
  request.poles = request.root_locus = true;
  request.gain_probe = app.gain_probe_choices[0].block_id;
  const auto hold = std::make_shared<RunHold>(RunPhase::Ending, 1);
  AnalysisJob job(std::move(*app.kept_simulation), (*app.snapshots)[1], request, hold);
  app.kept_simulation.reset();
  ASSERT_TRUE(test::step_until([] {}, [&] { return hold->holding(); }));
  job.cancel();
  hold->open();
  job.wait();
  std::vector<std::size_t> sent;
  while (std::optional<AnalysisMessage> message = job.poll()) sent.push_back(message->index());
  // Result<PoleSet>, then the Simulation.
  EXPECT_EQ(sent, (std::vector<std::size_t>{0, 3}));
}

TEST_F(PanesOnPiLoop, AFailedPoleComputationIsKeptAndNotRepeated) {
  app.pole_set.reset();
  app.pole_set_error = "Jacobian has a non-finite entry";
  update_pole_results(app);
  EXPECT_FALSE(analyses_running(app));
  EXPECT_EQ(app.pole_set_error, "Jacobian has a non-finite entry");
  EXPECT_FALSE(app.pole_set);
  EXPECT_FALSE(app.root_locus);
}

TEST_F(PanesOnPiLoop, DiscardsOfTheSettingsTab) {
  settle_panes();
  app.pole_set_error = "x";
  discard_pole_results(app);
  EXPECT_FALSE(app.pole_set);
  EXPECT_FALSE(app.pole_set_error);
  EXPECT_FALSE(app.root_locus);
  EXPECT_FALSE(app.root_locus_error);
  EXPECT_TRUE(app.bode_response);
  discard_bode_response(app);
  EXPECT_FALSE(app.bode_response);
  EXPECT_FALSE(app.bode_message);
  EXPECT_FALSE(app.bode_time);
  // The next frames compute both again at the same time.
  settle_panes();
  EXPECT_TRUE(app.pole_set);
  EXPECT_TRUE(app.root_locus);
  EXPECT_TRUE(app.bode_response);
}

// The note stands for the margin of a crossover outside the swept range, and tells on
// which side and where the range lies.
TEST(MissedCrossoverNote, SaysWhereTheCrossoverAndTheRangeLie) {
  BodeResponse r;
  r.samples = {{0.0628318, -5, -300}, {628.318, -90, -1500}};
  EXPECT_FALSE(missed_crossover_note(r, true));
  EXPECT_FALSE(missed_crossover_note(r, false));
  r.missed_gain_crossover = 0.005313;
  r.missed_phase_crossover = 1234.4;
  EXPECT_EQ(missed_crossover_note(r, true),
            "The 0 dB gain crossover at 0.005313 rad/s lies below the swept range (0.06283 to 628.3 rad/s): no "
            "phase margin.");
  EXPECT_EQ(missed_crossover_note(r, false),
            "The −180° phase crossover at 1234 rad/s lies above the swept range (0.06283 to 628.3 rad/s): no gain "
            "margin.");
  r.samples = {{0.0628318, -5, -300}, {3.3333e7, -90, -1500}};
  r.missed_gain_crossover.reset();
  r.missed_phase_crossover = 4.0000005e7;
  EXPECT_EQ(missed_crossover_note(r, false),
            "The −180° phase crossover at 4.000e7 rad/s lies above the swept range (0.06283 to 3.333e7 rad/s): no "
            "gain margin.");
}

// Several crossovers of a kind are listed with their margins and the worst one shown;
// one or none is no list.
TEST(CrossoverList, EveryCrossoverOfAKindThatHasSeveral) {
  BodeResponse r;
  r.gain_crossovers = {{0.50126, 89.942}, {9.7603, 67.601}, {10.2198, -65.305}};
  r.gain_crossover = 10.2198;
  r.phase_margin = -65.305;
  r.phase_crossovers = {{10.0, -7.959}};
  EXPECT_EQ(crossover_list(r, true), "3 gain crossovers: ω = 0.5013 rad/s (PM 89.9°), ω = 9.760 rad/s (PM 67.6°), "
                                     "ω = 10.22 rad/s (PM -65.3°); the worst, -65.3°, is shown.");
  EXPECT_FALSE(crossover_list(r, false));
  r.phase_crossovers.push_back({31.6, 20.04});
  r.missed_phase_crossover = 10.0;  // the worst outside a chosen range
  EXPECT_EQ(crossover_list(r, false),
            "2 phase crossovers: ω = 10.00 rad/s (GM -8.0 dB), ω = 31.60 rad/s (GM 20.0 dB).");
  // Four digits hold, however large or small the frequency, and no more are shown: an
  // exponent takes over where the positional form would show zeros that do not hold.
  r.phase_crossovers = {{1.0000005e6, 3.0}, {1e7, -4.0}, {3333000, 5.0}, {3.333e7, 6.0}};
  EXPECT_EQ(crossover_list(r, false), "4 phase crossovers: ω = 1.000e6 rad/s (GM 3.0 dB), ω = 1.000e7 rad/s "
                                      "(GM -4.0 dB), ω = 3.333e6 rad/s (GM 5.0 dB), ω = 3.333e7 rad/s (GM 6.0 dB).");
  EXPECT_EQ(crossover_text({123456.789, 40.04}, true), "ω = 1.235e5 rad/s (PM 40.0°)");
  EXPECT_EQ(crossover_text({9999.6, 40.04}, true), "ω = 1.000e4 rad/s (PM 40.0°)");
  EXPECT_EQ(crossover_text({1234.4, 40.04}, true), "ω = 1234 rad/s (PM 40.0°)");
  EXPECT_EQ(crossover_text({0.000123456, 40.04}, true), "ω = 0.0001235 rad/s (PM 40.0°)");
  EXPECT_EQ(crossover_text({0.0000123456, 40.04}, true), "ω = 1.235e-5 rad/s (PM 40.0°)");
}

// The closed-loop verdict comes from poles of the Bode response's own snapshot only.
TEST_F(PanesOnPiLoop, TheClosedLoopVerdictIsThatOfTheSameSnapshot) {
  EXPECT_FALSE(closed_loop_unstable_poles(app));
  settle([&] { update_bode_response(app); });
  EXPECT_FALSE(app.root_locus_tried) << "no root locus for the verdict";
  EXPECT_EQ(closed_loop_unstable_poles(app), 0u);
  app.pole_set->poles.push_back({0.15, 10.0});
  app.pole_set->poles.push_back({0.15, -10.0});
  EXPECT_EQ(closed_loop_unstable_poles(app), 2u);
  // Poles the model does not place on one side of the axis give no verdict.
  app.pole_set->poles.back().error = app.pole_set->poles[app.pole_set->poles.size() - 2].error = 0.2;
  EXPECT_FALSE(closed_loop_unstable_poles(app));
  app.pole_set->poles.back().error = app.pole_set->poles[app.pole_set->poles.size() - 2].error = 0.0;
  // The Bode response stays at its snapshot while its computation is off; the poles
  // follow the time.
  app.analysis.bode = false;
  app.selected_time = snapshot_time(2);
  settle([&] { update_bode_response(app); });
  ASSERT_TRUE(app.pole_set);
  EXPECT_NEAR(app.pole_set->time, snapshot_time(2), 1e-12);
  EXPECT_EQ(app.bode_time, 0.0);
  EXPECT_FALSE(closed_loop_unstable_poles(app)) << "poles of another snapshot";
}

// A range chosen past the loop's crossover: the phase margin gives way to the note,
// which the log console shows once, not again when the time bar moves to another
// snapshot; back at the default figures the sweep follows the loop and finds it.
TEST_F(PanesOnPiLoop, ARangeThatMissesTheGainCrossoverIsLoggedOnce) {
  app.analysis.bode_min_frequency = 1e5;
  app.analysis.bode_max_frequency = 1e6;
  const std::size_t logged = app.log_entries.size();
  settle([&] { update_bode_response(app); });
  ASSERT_TRUE(app.bode_response) << app.bode_message.value_or("");
  EXPECT_FALSE(app.bode_response->gain_crossover);
  ASSERT_TRUE(app.bode_response->missed_gain_crossover);
  // The gain crossover's note, then the phase crossover's when that one is missed too.
  std::vector<std::string> notes;
  for (bool gain : {true, false})
    if (const std::optional<std::string> note = missed_crossover_note(*app.bode_response, gain)) notes.push_back(*note);
  ASSERT_EQ(app.log_entries.size(), logged + notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const LogEntry& entry = app.log_entries[logged + i];
    EXPECT_EQ(entry.text.substr(0, 3), "# [") << entry.text;
    EXPECT_TRUE(entry.text.ends_with("] Bode: " + notes[i])) << entry.text;
    EXPECT_FALSE(entry.is_error);
  }

  app.selected_time = snapshot_time(2);
  settle([&] { update_bode_response(app); });
  EXPECT_EQ(app.bode_time, snapshot_time(2));
  EXPECT_TRUE(app.bode_response && app.bode_response->missed_gain_crossover);
  EXPECT_EQ(app.log_entries.size(), logged + notes.size());

  app.analysis = AnalysisSettings{};
  discard_bode_response(app);
  settle([&] { update_bode_response(app); });
  ASSERT_TRUE(app.bode_response);
  EXPECT_TRUE(app.bode_response->gain_crossover);
  EXPECT_FALSE(app.bode_response->missed_gain_crossover);
  EXPECT_EQ(app.log_entries.size(), logged + notes.size());
}

}  // namespace
}  // namespace qv
