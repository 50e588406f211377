// The telemetry intake: synthetic frames through the telemetry channel, filed by
// block and port into the Signal Monitor's tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/column_names.h"
#include "control/telemetry_intake.h"
#include "model/block.h"
#include "model/block_registry.h"
#include "model/project.h"
#include "platforms/probe/rtt_fixture.h"
#include "platforms/stm32/program_request.h"

namespace qv {
namespace {

Block block(ObjectId id, std::optional<std::string> label = std::nullopt) {
  Block b;
  b.id = id;
  if (label) b.parameter_values["label"] = ParameterValue::string_value(*label);
  return b;
}

const ObjectId k_labelled_12 = make_object_id(40);
const ObjectId k_counter_12 = make_object_id(12);
const ObjectId k_pid = make_object_id(1);
const ObjectId k_a = make_object_id(2);
const ObjectId k_hex_00a5{0x77000000000000A5};
const ObjectId k_labelled_00a5 = make_object_id(3);
const ObjectId k_labelled_77 = make_object_id(4);
const ObjectId k_far = make_object_id(50);        // on the second sheet
const ObjectId k_other_pid = make_object_id(51);  // labelled PID1 on the second sheet

std::vector<Block> sheet_blocks() {
  return {block(k_labelled_12, "12"), block(k_counter_12, "x"),          block(k_pid, "PID1"), block(k_a, "a"),
          block(k_hex_00a5),          block(k_labelled_00a5, "00A5"), block(k_labelled_77, "77")};
}

TEST(ResolveBlockRef, FindsByCounterThenLabelOrId) {
  const std::vector<Block> blocks = sheet_blocks();
  const std::string id_of_a = format_object_id(k_a);
  const struct {
    const char* key;
    ObjectId block;
  } found[] = {
      {"12", k_counter_12},       // the counter before the earlier block labelled 12
      {"+12", k_counter_12},      // one leading plus
      {"0012", k_counter_12},     // leading zeros are still 12
      {"PID1", k_pid},            // label
      {"00A5", k_hex_00a5},       // an earlier id wins over a later label
      {"77", k_labelled_77},      // a number naming no block's counter falls back to the label
      {id_of_a.c_str(), k_a},
  };
  for (const auto& c : found) EXPECT_EQ(resolve_block_ref(blocks, c.key), c.block) << c.key;

  const char* none[] = {
      "-12", "++12", "+", "-", " 12", "12 ", "1 2", "",
      "18446744073709551628",  // 2^64 + 12 does not wrap round to 12
      "00a5",                  // lower-case hex digits never match
      "pid1", "PID",
  };
  for (const char* key : none) EXPECT_EQ(resolve_block_ref(blocks, key), std::nullopt) << key;
}

TEST(ResolveBlockRef, TimingKeys) {
  for (const char* key : {"exec_us", "jitter_us", "overruns", "adc_stall_us", "spi1_stall", "_stall"})
    EXPECT_TRUE(is_timing_key(key)) << key;
  for (const char* key : {"exec", "exec_us2", "stall_us", "adc_stall_ms", "PID1.exec_us", "Exec_us"})
    EXPECT_FALSE(is_timing_key(key)) << key;
}

// Synthetic frames through the telemetry channel into the state, with the blocks above
// on the main sheet and one labelled "far" on a second sheet.
struct Rig {
  Rig() {
    auto [s, r] = make_channel<TelemetryFrame>();
    sender = std::move(s);
    state.telemetry_receiver = std::move(r);
    project.main_sheet().blocks = sheet_blocks();
    Sheet other;
    other.blocks = {block(k_far, "far"), block(k_other_pid, "PID1")};
    other_sheet = project.add_sheet(std::move(other));
  }
  void send(double t, std::vector<std::pair<std::string, double>> values) {
    EXPECT_TRUE(sender.send({t, std::move(values)}));
  }
  void intake(std::optional<SheetId> active = std::nullopt) {
    telemetry_intake(state, project, active.value_or(project.main_sheet_id));
  }
  // A block from the compiled-in catalogue.
  Block catalogue_block(std::string_view type, ObjectId id) {
    if (state.block_registry.block_types.empty()) state.block_registry = load_block_registry();
    return Block::new_block(id, state.block_registry.block_types, *state.block_registry.find_block_type(type), 0, 0);
  }

  UiState state;
  Project project;
  Sender<TelemetryFrame> sender;
  SheetId other_sheet;
};

TEST(Intake, FilesEachValueUnderItsBlockAndPort) {
  Rig rig;
  const struct {
    const char* name;
    ObjectId block;
    const char* port;
  } cases[] = {
      {"PID1.u", k_pid, "u"},          {"PID1", k_pid, "y0"},       {"a.b.c", k_a, "b.c"},
      {"12.x", k_counter_12, "x"},     {"+12", k_counter_12, "y0"}, {"far.v", k_far, "v"},
      {"PID1.", k_pid, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    discard_live_data(rig.state);
    rig.send(1.0, {{c.name, 0.5}});
    rig.intake();
    const std::vector<TraceSample> filed{{1.0, 0.5}};
    EXPECT_EQ(rig.state.latest_values, (LatestValues{{c.block.value, {{c.port, 0.5}}}}));
    ASSERT_TRUE(rig.state.run_traces);
    EXPECT_EQ(*rig.state.run_traces, (ScopeTraces{{c.block.value, {{c.port, filed}}}}));
    EXPECT_EQ(rig.state.scope_traces, (ScopeTraces{{c.block.value, {{c.port, filed}}}}));
    EXPECT_TRUE(rig.state.timing_values.empty());
  }
}

// Program writes the column names into the scopes' labels; the columns the firmware
// announces by those names reach their scopes, a label with a "." too.
TEST(Intake, ColumnsOfRelabelledScopesReachTheirScopes) {
  Rig rig;
  Sheet& main = rig.project.main_sheet();
  main.blocks.clear();
  const std::vector<std::pair<ObjectId, std::string>> scopes = {
      {make_object_id(60), "motor.speed"}, {make_object_id(61), "x,y"}, {make_object_id(62), "x;y"}};
  for (const auto& [id, label] : scopes) {
    Block b = rig.catalogue_block("Scope", id);
    b.parameter_values.insert_or_assign("label", ParameterValue::string_value(label));
    main.blocks.push_back(std::move(b));
  }
  make_scope_labels_unique(main);
  const auto names = scope_column_names(main.blocks);
  std::vector<std::pair<std::string, double>> values;
  for (const auto& [id, label] : scopes) values.emplace_back(names.at(id.value), 0.25);
  rig.send(1.0, values);
  rig.intake();
  ASSERT_TRUE(rig.state.run_traces);
  for (const auto& [id, label] : scopes)
    EXPECT_EQ(rig.state.run_traces->at(id.value).at("y0"), (std::vector<TraceSample>{{1.0, 0.25}})) << label;
}

TEST(Intake, TheActiveSheetIsSearchedFirst) {
  Rig rig;
  rig.send(1.0, {{"PID1.u", 0.5}});
  rig.intake(rig.other_sheet);
  EXPECT_EQ(rig.state.latest_values, (LatestValues{{k_other_pid.value, {{"u", 0.5}}}}));
}

TEST(Intake, TimingFiguresGoOnlyIntoTheTimingValues) {
  Rig rig;
  rig.send(1.0, {{"exec_us", 37.0}, {"adc_stall_us", 4.0}, {"spi1_stall", 12.0}, {"jitter_us", 2.0}, {"overruns", 0.0}});
  rig.send(2.0, {{"exec_us", 38.0}});
  rig.intake();
  EXPECT_EQ(rig.state.timing_values, (TimingValues{{"exec_us", 38.0},
                                               {"adc_stall_us", 4.0},
                                               {"spi1_stall", 12.0},
                                               {"jitter_us", 2.0},
                                               {"overruns", 0.0}}));
  EXPECT_TRUE(rig.state.latest_values.empty());
  EXPECT_TRUE(rig.state.scope_traces.empty());
  EXPECT_EQ(rig.state.run_traces, ScopeTraces{});
  EXPECT_TRUE(rig.state.target_running);
}

TEST(Intake, NonFiniteValuesAndUnknownBlocksChangeNothing) {
  Rig rig;
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  rig.send(1.0, {{"PID1.u", 0.5}, {"exec_us", 37.0}});
  rig.send(2.0, {{"PID1.u", nan}, {"exec_us", inf}, {"PID1.v", -inf}, {"nosuch.u", 1.0}, {"00a5", 1.0}});
  rig.intake();
  EXPECT_EQ(rig.state.latest_values, (LatestValues{{k_pid.value, {{"u", 0.5}}}}));
  EXPECT_EQ(rig.state.timing_values, (TimingValues{{"exec_us", 37.0}}));
  const ScopeTraces filed{{k_pid.value, {{"u", {{1.0, 0.5}}}}}};
  EXPECT_EQ(rig.state.run_traces, filed);
  EXPECT_EQ(rig.state.scope_traces, filed);
  EXPECT_EQ(rig.state.latest_time, 2.0) << "the frame itself still counts";
}

// Traces keep the last live_history seconds whether the frames come in one step or
// one per step; the history keeps everything.
TEST(Intake, TracesKeepTheWindowTheHistoryKeepsAll) {
  Rig rig;
  Rig one_per_step;  // a second application fed frame by frame
  const UiState& stepwise = one_per_step.state;
  for (int t = 0; t <= 45; ++t) {
    rig.send(t, {{"PID1.u", t}});
    one_per_step.send(t, {{"PID1.u", t}});
    one_per_step.intake();
    if (t == 20) {
      EXPECT_EQ(stepwise.data_start, 0.0);
    }
  }
  rig.intake();
  for (const UiState* s : {&std::as_const(rig.state), &stepwise}) {
    EXPECT_EQ(s->data_start, 15.0);
    EXPECT_EQ(s->data_end, 45.0);
    const TraceSeries& trace = s->scope_traces.at(k_pid.value).at("u");
    ASSERT_EQ(trace.size(), 31u);
    EXPECT_EQ(trace.front(), (TraceSample{15.0, 15.0}));
    EXPECT_EQ(trace.back(), (TraceSample{45.0, 45.0}));
    EXPECT_EQ(s->run_traces->at(k_pid.value).at("u").size(), 46u);
  }
}

TEST(Intake, FollowingMovesTheViewToTheNewestTime) {
  Rig rig;
  rig.state.run_traces.emplace();  // a stream already running
  rig.state.window_start = 0;
  rig.state.window_end = 10;
  rig.state.follow_live = true;
  rig.send(9.0, {});
  rig.intake();
  EXPECT_EQ(std::pair(rig.state.window_start, rig.state.window_end), std::pair(0.0, 10.0));
  rig.send(12.5, {});
  rig.intake();
  EXPECT_EQ(std::pair(rig.state.window_start, rig.state.window_end), std::pair(2.5, 12.5));
  rig.state.follow_live = false;
  rig.send(20.0, {});
  rig.intake();
  EXPECT_EQ(std::pair(rig.state.window_start, rig.state.window_end), std::pair(2.5, 12.5));
}

TEST(Intake, TheFirstFrameAfterProgramStartsANewStream) {
  Rig rig;
  Block settings = rig.catalogue_block("ProjectSettings", ObjectId{0x5300});
  settings.parameter_values.insert_or_assign("duration", ParameterValue::float_value(20.0f));
  settings.parameter_values.insert_or_assign("timestep", ParameterValue::float_value(0.002f));
  rig.project.main_sheet().blocks.push_back(settings);
  // What a simulation left.
  rig.state.run_traces = ScopeTraces{{1, {{"y0", {{0.0, 1.0}}}}}};
  rig.state.scope_traces = *rig.state.run_traces;
  rig.state.show_terminal = true;
  rig.state.follow_live = false;
  rig.state.window_start = 3;
  rig.state.window_end = 4;

  // Program leaves it until the new firmware streams: its first frame starts a stream.
  const std::uint64_t revision = rig.state.traces_revision;
  EXPECT_TRUE(rig.sender.send({0.5, {{"PID1.u", 0.5}}, /*starts_stream=*/true}));
  rig.intake();
  EXPECT_TRUE(rig.state.show_analysis_console);
  EXPECT_TRUE(rig.state.show_signal_monitor);
  EXPECT_FALSE(rig.state.show_terminal);
  EXPECT_TRUE(rig.state.follow_live);
  EXPECT_EQ(std::pair(rig.state.window_start, rig.state.window_end), std::pair(0.0, 10.0));
  EXPECT_EQ(rig.state.run_duration, 20.0);
  EXPECT_EQ(rig.state.sample_period, static_cast<double>(0.002f));
  EXPECT_EQ(rig.state.scope_traces, (ScopeTraces{{k_pid.value, {{"u", {{0.5, 0.5}}}}}}));
  EXPECT_GT(rig.state.traces_revision, revision);

  // Without a ProjectSettings block: the code export's 1 s and 1 ms. (Restart forgets
  // the live data as it is pressed.)
  rig.project.main_sheet().blocks.pop_back();
  discard_live_data(rig.state);
  rig.send(0.5, {{"PID1.u", 0.5}});
  rig.intake();
  EXPECT_EQ(rig.state.run_duration, 1.0);
  EXPECT_EQ(rig.state.sample_period, static_cast<double>(0.001f));
  EXPECT_EQ(std::pair(rig.state.window_start, rig.state.window_end), std::pair(0.0, 1.0));
}

// The firmware's frames through the RTT monitor into the tables: 1000 samples of 1 ms,
// and with them a frame or period the stream cannot have. The monitor refuses and
// counts it; the traces keep their samples and the followed view stays on the run.
TEST(Intake, WhatTheMonitorRefusesLeavesTracesAndView) {
  const auto frame = [](std::uint64_t tick) { return std::string(test::FrameBytes(tick).f32(0.5f)); };
  const std::string columns = ",Cols=PID1.u:Float\n";
  const struct {
    const char* label;
    std::string dt;
    std::string bad;  // a frame between ticks 999 and 1000
    TelemetryRefusals refused;
  } cases[] = {
      {"u64 max ticks", "0.001000", frame(UINT64_MAX), {.ahead = 1}},
      {"a tick going back", "0.001000", frame(10), {.backwards = 1}},
      {"Dt=1e308", "1e308", "", {.periods = 1}},
      {"Dt=-1", "-1", "", {.periods = 1}},
      {"Dt=NaN", "NaN", "", {.periods = 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string handshake = "#QV,Fmt=Bin,Dt=" + c.dt + columns;
    std::string stream = handshake;
    for (std::uint64_t tick = 0; tick < 1000; ++tick) stream += frame(tick);
    // The handshake the firmware repeats, around the bad frame: the decoder passes the
    // frames on whatever their ticks, and the time guard judges them.
    stream += handshake + c.bad + handshake + frame(1000);
    test::MonitorRun run = test::run_monitor({.stream = stream});
    EXPECT_EQ(run.result.refused, c.refused);

    Rig rig;
    for (TelemetryFrame& f : run.frames) rig.sender.send(std::move(f));
    rig.intake();
    ASSERT_TRUE(rig.state.run_traces);
    const std::vector<TraceSample>& trace = rig.state.scope_traces.at(k_pid.value).at("u").pairs();
    EXPECT_EQ(trace.size(), 1001u);
    EXPECT_EQ(rig.state.run_traces->at(k_pid.value).at("u").size(), 1001u);
    EXPECT_TRUE(std::ranges::is_sorted(trace, {}, &TraceSample::time));
    EXPECT_EQ(rig.state.latest_time, 1000 * 0.001);
    EXPECT_EQ(std::pair(rig.state.window_start, rig.state.window_end), std::pair(0.0, 1.0));
  }
}

// A board whose firmware began again (a watchdog reset) through the RTT monitor: its
// new run replaces the old one in the tables, as after a Restart.
TEST(Intake, ABoardThatRestartsStartsANewStreamInTheTables) {
  const auto frame = [](std::uint64_t tick) {
    return std::string(test::FrameBytes(tick).f32(static_cast<float>(tick)));
  };
  const std::string handshake = "#QV,Fmt=Bin,Dt=0.001000,Cols=PID1.u:Float\n";
  std::string stream = handshake;
  for (std::uint64_t tick = 0; tick < 1500; ++tick) stream += (tick % 1000 == 0 ? handshake : "") + frame(tick);
  stream += handshake;
  for (std::uint64_t tick = 0; tick < 700; ++tick) stream += (tick % 1000 == 0 ? handshake : "") + frame(tick);
  test::MonitorRun run = test::run_monitor({.stream = stream});
  EXPECT_EQ(run.result.restarts, 1u);

  Rig rig;
  for (TelemetryFrame& f : run.frames) rig.sender.send(std::move(f));
  rig.intake();
  ASSERT_TRUE(rig.state.run_traces);
  const std::vector<TraceSample>& history = rig.state.run_traces->at(k_pid.value).at("u").pairs();
  ASSERT_EQ(history.size(), 700u);
  EXPECT_EQ(history.front(), (TraceSample{0.0, 0.0}));
  EXPECT_EQ(history.back(), (TraceSample{699 * 0.001, 699.0}));
  EXPECT_EQ(rig.state.latest_time, 699 * 0.001);
  EXPECT_EQ(std::pair(rig.state.window_start, rig.state.window_end), std::pair(0.0, 1.0));
}

// Frames from any sender: one before the stream's newest time, or at a time that is not
// a number, is dropped, so the traces stay in time order.
TEST(Intake, FramesOutOfTimeOrderAreDropped) {
  Rig rig;
  for (double t : {1.0, 2.0, 1.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 3.0})
    rig.send(t, {{"PID1.u", t}});
  rig.intake();
  const ScopeTraces filed{{k_pid.value, {{"u", {{1.0, 1.0}, {2.0, 2.0}, {3.0, 3.0}}}}}};
  EXPECT_EQ(rig.state.run_traces, filed);
  EXPECT_EQ(rig.state.scope_traces, filed);
  EXPECT_EQ(rig.state.latest_time, 3.0);
}

TEST(LiveHistory, ThinningKeepsTheNewestHalfAndEveryPeak) {
  const struct {
    const char* label;
    std::size_t size, limit;
    bool thinned;
  } cases[] = {
      {"at the limit: untouched", 4096, 4096, false},
      {"one beyond", 4097, 4096, true},
      {"far beyond", 100'000, 4096, true},
      {"odd limit", 5000, 1001, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<TraceSample> series;
    for (std::size_t i = 0; i < c.size; ++i) series.push_back({i * 0.001, std::sin(i * 0.01)});
    series[7].value = 50;    // an old peak
    series[11].value = -50;  // and an old dip
    const std::vector<TraceSample> before = series;
    EXPECT_EQ(thin_history(series, c.limit), c.thinned);
    if (!c.thinned) {
      EXPECT_EQ(series, before);
      continue;
    }
    EXPECT_LE(series.size(), c.limit * 3 / 4);
    // The newest half of the limit as it was, in place at the end.
    EXPECT_TRUE(std::equal(before.end() - static_cast<std::ptrdiff_t>(c.limit / 2), before.end(),
                           series.end() - static_cast<std::ptrdiff_t>(c.limit / 2)));
    EXPECT_TRUE(std::is_sorted(series.begin(), series.end(),
                               [](const TraceSample& a, const TraceSample& b) { return a.time <= b.time; }));
    const auto [low, high] = std::minmax_element(
        series.begin(), series.end(), [](const TraceSample& a, const TraceSample& b) { return a.value < b.value; });
    EXPECT_EQ(*high, before[7]);
    EXPECT_EQ(*low, before[11]);
  }
}

// A day of a board streaming eight signals at 1 kHz: every series stays within the
// configured bound, the newest samples stay at full rate, and the log says once that
// the history was thinned.
TEST(LiveHistory, ADayOfEightSignalsAt1kHzStaysBounded) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A fifth of the bound over 36 minutes: still many times the bound, in a fortieth of
  // the samples, which the sanitizers make many times dearer.
  constexpr double k_bound_hours = 0.1;
  constexpr std::int64_t k_seconds = 36 * 60;
#else
  constexpr double k_bound_hours = 0.5;
  constexpr std::int64_t k_seconds = 24 * 3600;
#endif
  Rig rig;
  rig.state.analysis.live_history_hours = k_bound_hours;
  rig.state.live_history = 1.0;  // the scope window, not under test here
  std::vector<std::pair<std::string, double>> values;
  for (int k = 0; k < 8; ++k) values.emplace_back("PID1.s" + std::to_string(k), 0.0);
  constexpr std::int64_t k_steps = k_seconds * 1000;
  constexpr std::int64_t k_steps_per_intake = 1000;  // the intake runs once per second
  std::size_t peak = 0;
  for (std::int64_t step = 0; step < k_steps; ++step) {
    const double t = static_cast<double>(step) * 0.001;
    for (int k = 0; k < 8; ++k) values[k].second = static_cast<double>((step + 37 * k) % 1000);  // a saw per signal
    rig.send(t, values);
    if ((step + 1) % k_steps_per_intake == 0) {
      rig.intake();
      for (const auto& [port, series] : rig.state.run_traces->at(k_pid.value)) peak = std::max(peak, series.size());
    }
  }
  EXPECT_NEAR(rig.state.sample_period, 0.001, 1e-9);
  const std::size_t limit = history_sample_limit(k_bound_hours, rig.state.sample_period);
  EXPECT_NEAR(static_cast<double>(limit), k_bound_hours * 3.6e6, 1.0);
  EXPECT_LE(peak, limit);
  const auto& series = rig.state.run_traces->at(k_pid.value).at("s0");
  // The saw's peaks survive thinning all the way back.
  const auto [low, high] = std::minmax_element(
      series.begin(), series.end() - 1000, [](const TraceSample& a, const TraceSample& b) { return a.value < b.value; });
  EXPECT_EQ(low->value, 0.0);
  EXPECT_EQ(high->value, 999.0);
  EXPECT_EQ(series.back().time, static_cast<double>(k_steps - 1) * 0.001);
  EXPECT_EQ(series[series.size() - 2].time, static_cast<double>(k_steps - 2) * 0.001) << "full rate at the end";
  std::size_t notes = 0;
  for (const LogEntry& e : rig.state.log_entries) notes += e.text.find("older samples thinned") != std::string::npos;
  EXPECT_EQ(notes, 1u);
}

}  // namespace
}  // namespace qv
