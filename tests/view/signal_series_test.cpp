// The Signal Monitor's series without a window: names and plot groups, colours,
// snapshot and digital series, and the intervals and values of digital lanes.
#include <gtest/gtest.h>

#include "view/signal_monitor.h"
#include "view/signal_series.h"
#include "support/parameter_values.h"

namespace qv {
namespace {

// Checks how recorded traces become the monitor's series, on a UiState filled by hand and without
// drawing a frame. Names and plot groups come first, then digital_scope_ids, whose result
// build_signal_series takes to split the traces into analog and digital series per group. The
// remaining tests cover the steps around that: the gap threshold, the intervals and current value
// of a digital lane, taking and removing a snapshot, and the height of the digital areas. The
// block catalogue is loaded once, on first use, and shared by the tests.
const BlockRegistry& catalogue() {
  static const BlockRegistry registry = load_block_registry();
  return registry;
}

// Position plays no part in these tests, so each block sits at the origin. A change replaces the
// parameter's default, and an unknown type name throws.
Block block(std::string_view type, std::uint64_t id, const ParameterMap& changes = {}) {
  Block b = Block::new_block(ObjectId{id}, catalogue().block_types, catalogue().find_block_type(type).value(), 0, 0);
  for (const auto& [name, value] : changes) b.parameter_values.insert_or_assign(name, value);
  return b;
}
using test::text;

TEST(SeriesName, FirstRuleThatAppliesWins) {
  UiState app;
  // The values are the name, the plot group, the high and the low bit, and whether the scope is
  // digital.
  app.scope_channels[1] = {"speed", 3, 7, 0, false};
  app.block_origins[ObjectId{4}] = {{"Main", "Sub"}, "inner"};
  // Block 2 also stands on the active sheet with a label of its own, and that label has to win
  // over this origin.
  app.block_origins[ObjectId{2}] = {{"Main"}, "shadowed"};
  const std::vector<Block> blocks = {
      block("Scope", 2, {{"label", text("torque")}, {"plot_group", text("Plot 2")}}),
      block("Scope", 3, {{"label", ParameterValue::int_value(5)}, {"plot_group", text("Plot 9")}}),
  };
  const struct {
    const char* label;
    std::uint64_t id;
    SeriesName name;
  } cases[] = {
      {"channel", 1, {"speed", 3}},
      {"block of the active sheet", 2, {"torque", 2}},
      {"block without a text label, unknown group", 3, {"3.y1", 1}},
      {"origin inside a subsystem", 4, {"Main / Sub / inner", 1}},
      {"nothing known", 5, {"5.y1", 1}},
  };
  // Without a usable label the name is the id and the signal, as in "3.y1": block 3 has a label,
  // but it is an integer and not text. Its "Plot 9" is not a known group and falls back to 1,
  // while "Plot 2" gives 2.
  for (const auto& c : cases) EXPECT_EQ(series_name(app, blocks, c.id, "y1"), c.name) << c.label;
}

TEST(SignalSeries, GroupsColoursSnapshotsAndDigitalScopes) {
  UiState app;
  app.scope_channels[10] = {"a", 1, 7, 0, false};
  app.scope_channels[11] = {"b", 2, 7, 0, false};
  app.scope_channels[12] = {"bits", 2, 3, 0, true};
  app.scope_traces[10]["y0"] = {{0, 1}, {1, 2}};
  app.scope_traces[10]["y1"] = {{0, 1}};
  app.scope_traces[11]["y0"] = {{0, 3}};
  app.scope_traces[12]["y0"] = {{0, 5}};
  app.scope_traces[13]["y0"] = {{0, 1}};  // a DigitalScope of the active sheet without a channel
  app.snapshot_traces = ScopeTraces{{11, {{"y0", {{0, 2}}}}}, {10, {{"y0", {{0, 1}}}}}};
  app.latest_values[11]["y0"] = 7.5;
  app.latest_time = 4;
  const std::vector<Block> blocks = {block("DigitalScope", 13)};
  const std::set<std::uint64_t> digital = digital_scope_ids(app, blocks, catalogue());
  EXPECT_EQ(digital, (std::set<std::uint64_t>{12, 13}));

  // The threshold of 0.25 is expected on the snapshot series only; the live ones carry no gap.
  const SignalSeries s = build_signal_series(app, blocks, digital, 0.25);
  EXPECT_EQ(s.groups(), (std::vector<std::uint64_t>{1, 2}));
  const std::vector<AnalogSeries>& one = s.analog.at(1);
  // Scope 10 has one snapshot trace and two live ones, y0 and y1. Both live series are called "a",
  // because the channel names the scope and not the signal.
  ASSERT_EQ(one.size(), 3u);  // the snapshot first
  EXPECT_EQ(one[0].name, "a (Snap)");
  EXPECT_TRUE(one[0].ghost);
  EXPECT_EQ(one[0].gap, 0.25);
  EXPECT_EQ(one[0].colour, trace_palette(0));
  EXPECT_EQ(one[1].name, "a");
  EXPECT_EQ(one[2].name, "a");
  EXPECT_EQ(one[2].colour, trace_palette(1));
  EXPECT_EQ(one[1].gap, std::nullopt);
  const std::vector<AnalogSeries>& two = s.analog.at(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].colour, trace_palette(0));  // snapshot colours count per group
  EXPECT_EQ(two[1].name, "b");
  // Scope 10 has taken colours 0 and 1 in the first group, so the only live trace here gets 2.
  EXPECT_EQ(two[1].colour, trace_palette(2));  // analog colours count over all groups
  // The marker joins the latest time, 4, with the latest value of this signal, 7.5.
  EXPECT_EQ(two[1].marker, (TraceSample{4, 7.5}));

  ASSERT_EQ(s.digital.at(2).size(), 1u);
  EXPECT_EQ(s.digital.at(2)[0].name, "bits");
  EXPECT_EQ(s.digital.at(2)[0].bits(), 4u);
  // Without a channel, scope 13 falls back to group 1, its id as the name and bits 7 to 0.
  const DigitalSeries& unnamed = s.digital.at(1).at(0);
  EXPECT_EQ(unnamed.name, "13");
  EXPECT_EQ(unnamed.bit_hi, 7u);
  EXPECT_EQ(unnamed.bit_lo, 0u);
  EXPECT_EQ(unnamed.colour, trace_palette(1));
}

TEST(SignalSeries, GapThresholdFromWindowOrSamplePeriod) {
  UiState app;
  app.window_start = 0;
  app.window_end = 10;
  app.sample_period = 0.01;
  // Both results fit the larger of 2 % of the window and 2.5 sample periods. Here that is 0.02 ×
  // 10 = 0.2 against 0.025; with a period of 0.1 the second part wins with 0.25.
  EXPECT_DOUBLE_EQ(gap_threshold(app), 0.2);
  app.sample_period = 0.1;
  EXPECT_DOUBLE_EQ(gap_threshold(app), 0.25);
}

TEST(DigitalIntervals, SamplesLastToTheirSuccessorOrTheGap) {
  const std::vector<TraceSample> s = {{0, 1}, {1, 2}, {1, 3}, {5, 4.9}, {6, -1}, {12, 8}};
  const std::vector<DigitalInterval> want = {
      {0, 1, 1},   // to its successor
      {1, 3, 3},   // the one before it shares its time: no length, dropped; this one lasts G
      {5, 6, 4},   // truncated
      {6, 8, -1},  // the window ends at 8; the sample at 12 is dropped
  };
  // The arguments after the samples are the longest time a sample lasts, the window's end and its
  // start. The value 3 at time 1 would last until 5, but 1 + 2 = 3 ends it sooner.
  EXPECT_EQ(digital_intervals(s, 2, 8, 0), want);
  // Starting from 5.5: the sample at 5 covers it, the earlier ones are left out.
  EXPECT_EQ(digital_intervals(s, 2, 8, 5.5).front(), (DigitalInterval{5, 6, 4}));
  // Values beyond the 32-bit range stop at its limit and NaN reads as 0; a plain cast would be
  // undefined for both.
  EXPECT_EQ(digital_value(3e10), 2147483647);
  EXPECT_EQ(digital_value(std::nan("")), 0);
}

TEST(DigitalIntervals, CurrentValueAtTheSelectedTime) {
  const std::vector<TraceSample> s = {{1, 10}, {2, 20}, {3, 30}};
  // With no time selected the last sample counts. Otherwise it is the last one at or before the
  // time, so 2.5 and exactly 2 both give 20.
  EXPECT_EQ(current_digital_value(s, std::nullopt), 30);
  EXPECT_EQ(current_digital_value(s, 2.5), 20);
  EXPECT_EQ(current_digital_value(s, 2), 20);
  EXPECT_EQ(current_digital_value(s, 0.5), 10);  // before the first: the first
  EXPECT_EQ(current_digital_value({}, 1), std::nullopt);
}

TEST(Snapshot, CopiesTheAnalogScopesOfTheRunAndIsRemovedAgain) {
  UiState app;
  toggle_snapshot(app, {});
  EXPECT_FALSE(app.snapshot_traces);  // no run kept
  app.run_traces = ScopeTraces{{1, {{"y0", {{0, 1}}}}}, {2, {{"y0", {{0, 3}}}}}};
  // The set names the digital scopes, which are left out of the copy. Here it covers both scopes
  // of the run.
  toggle_snapshot(app, {1, 2});
  EXPECT_FALSE(app.snapshot_traces);  // only digital scopes: nothing to copy
  const std::uint64_t revision = app.traces_revision;
  toggle_snapshot(app, {2});
  ASSERT_TRUE(app.snapshot_traces);
  EXPECT_EQ(app.snapshot_traces->size(), 1u);
  EXPECT_TRUE(app.snapshot_traces->contains(1));
  // The snapshot changes the series to be shown, so the revision of the traces has to grow with
  // it.
  EXPECT_GT(app.traces_revision, revision);
  toggle_snapshot(app, {2});
  EXPECT_FALSE(app.snapshot_traces);
}

TEST(DigitalLayout, AreasTakeAtMostFortyPercent) {
  std::vector<DigitalSeries> s(2);
  s[0].bit_hi = 7;  // 8 bits: 116 + 18
  s[1].bit_hi = 0;  // 1 bit: 32 + 30
  // The two areas need 134 + 62 = 196, well below 40 % of 1000, so they keep their full size. At a
  // height of 245 the limit is 98, half of what they need, hence the scale of 0.5.
  EXPECT_EQ(digital_layout(s, 1000).height, 196);
  EXPECT_EQ(digital_layout(s, 1000).scale, 1);
  EXPECT_FLOAT_EQ(digital_layout(s, 245).height, 98);
  EXPECT_FLOAT_EQ(digital_layout(s, 245).scale, 0.5f);
}

}  // namespace
}  // namespace qv
