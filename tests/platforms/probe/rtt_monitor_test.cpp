/*
 * Plays recorded byte streams through the RTT monitor loop and compares the text it forwards, the
 * telemetry frames it decodes and the result it returns with what each stream should give. A test
 * describes the stream, its split into reads and the way the run ends in a MonitorScenario;
 * run_monitor plays it on a test clock and hands back a MonitorRun. Runs that end with Stop are
 * read through forwarded, which checks and strips the start and stop lines; the command and
 * missing-channel tests compare the whole output instead. Texts are compared literally, so a
 * change to the monitor's wording must be made here too.
 */
#include "platforms/stm32/probe/rtt_monitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "platforms/probe/rtt_fixture.h"

namespace qv {
namespace {

using test::FrameBytes;
using test::MonitorScenario;
using test::run_monitor;

// The two start lines are compared as separate messages, at output[0] and output[1], so each must
// reach the channel as one whole line with its line feed.
const std::string k_attached = "# RTT Attached. Searching for Up Channel 0...\n";
const std::string k_found = "# Found RTT Channel 0. Streaming logs...\n";
// The monitor says this for a plain Stop command too, which is how the runs read through forwarded
// end.
const std::string k_estop = "# E-STOP requested!\n";

// The handshake is 61 bytes long with its line feed; the read sizes in RecordedStreams count on
// that, so a renamed or added column shifts where those reads end.
const std::string k_four_columns = "#QV,Fmt=Bin,Dt=0.001000,Cols=a:Float;b:Logic;c:Q31;d:Integer\n";
const std::string k_four_active = "# [Binary Mode Active] Dt=0.001000, Cols=4\n";

// A frame is 22 bytes: 1 sync, 8 tick, then 4 + 1 + 4 + 4 for the columns. Each value tests a rule
// of its type: 0x02 shows that a Logic byte other than 1 still reads as 1.0, 0x40000000 as Q31 is
// 2^30 / 2^31 = 0.5, and the Integer is negative to show that it is signed.
std::string four_column_frame(std::uint64_t tick) {
  return FrameBytes(tick).f32(1.5f).u8(0x02).i32(0x4000'0000).i32(-1);  // d = 0xFFFFFFFF
}

// Has to stay in step with four_column_frame: same columns in the same order, with the values as
// decoded.
TelemetryFrame four_column_values(double time) { return {time, {{"a", 1.5}, {"b", 1.0}, {"c", 0.5}, {"d", -1.0}}}; }

// What the monitor forwarded between its start lines and the stop line, as one text.
std::string forwarded(const test::MonitorRun& run) {
  // The messages are joined, so a test does not depend on how the monitor cuts its text into
  // sends. It fits only runs that found channel 0 and ended with Stop. With fewer than three
  // messages it returns early, since the indexing below would run past the end.
  std::string text;
  EXPECT_GE(run.output.size(), 3u);
  if (run.output.size() < 3) return text;
  EXPECT_EQ(run.output[0], k_attached);
  EXPECT_EQ(run.output[1], k_found);
  EXPECT_EQ(run.output.back(), k_estop);
  for (std::size_t i = 2; i + 1 < run.output.size(); ++i) text += run.output[i];
  return text;
}

// Each row is one stream with the text and frames it must give. Stop comes from the feeding core
// after the stream is written and some idle reads have passed, which leaves the monitor time to
// let go of text it holds back.
TEST(RttMonitor, RecordedStreams) {
  // None of the seven bytes after the handshake is 0xAA, so the first sync byte belongs to tick
  // 2500. The frame of tick 2501 is there to confirm that the grid found at 2500 is right.
  const std::string garbage_then_frames =
      k_four_columns + "noise\x01\xAB" + four_column_frame(2500) + four_column_frame(2501);
  // 61 + 3 * 22 = 127 bytes, more than the 64-byte buffer of the wrapping case holds, so that
  // stream must go round the ring. In the split case the reads of 70, 5, 9 and 1 bytes end after
  // the first frame's tick, after its Logic byte, one byte into the second frame, and one byte
  // into that frame's tick.
  const std::string three_frames = k_four_columns + four_column_frame(1) + four_column_frame(2) + four_column_frame(3);
  // Read sizes in the text rows are counted by hand as well. "#QV,Fmt=Text\n" is 13 bytes, so a
  // first read of 17 ends between the two bytes of the é, and reads of 13 and 5 put the invalid
  // byte in a read of its own with its line. The literal is broken before "def" because those
  // letters would otherwise be taken as further hex digits of \xA9.
  const struct {
    const char* label;
    MonitorScenario scenario;
    std::string text;
    // Listed without starts_stream, which the loop below sets on the first one.
    std::vector<TelemetryFrame> frames;
  } cases[] = {
      {"binary handshake: tick 2500 is 2.5 s, Q31, Integer and Logic values",
       {.stream = k_four_columns + four_column_frame(2500)},
       k_four_active,
       {four_column_values(2.5)}},
      {"bytes before the sync byte are skipped, once the next frame confirms the grid",
       {.stream = garbage_then_frames},
       k_four_active,
       {four_column_values(2.5), four_column_values(2.501)}},
      {"a ring buffer that wraps decodes the same",
       {.stream = three_frames, .layout = {.buffer_size = 64, .start_offset = 40}},
       k_four_active,
       {four_column_values(1 * 0.001), four_column_values(2 * 0.001), four_column_values(3 * 0.001)}},
      {"frames split across reads wait for their rest",
       {.stream = three_frames, .chunks = {70, 5, 9, 1}},
       k_four_active,
       {four_column_values(1 * 0.001), four_column_values(2 * 0.001), four_column_values(3 * 0.001)}},
      {"an unknown type costs 4 bytes and no value; a column without colon is dropped",
       {.stream = std::string("#QV,Fmt=Bin,Dt=0.5,Cols=x:Int16;y;z:Float\n") + FrameBytes(3).i32(77).f32(-2.0f).bytes},
       "# [Binary Mode Active] Dt=0.500000, Cols=2\n",
       {{1.5, {{"z", -2.0}}}}},
      {"a bad period keeps 0.001 s",
       {.stream = std::string("#QV,Fmt=Bin,Dt=fast,Cols=n:Integer\n") + FrameBytes(7).i32(-5).bytes},
       "# Telemetry: handshake period Dt=fast refused (seconds above 0, at most 3600)\n"
       "# [Binary Mode Active] Dt=0.001000, Cols=1\n",
       {{7 * 0.001, {{"n", -5.0}}}}},
      {"text handshake: rows reach the terminal unchanged",
       {.stream = "#QV,Fmt=Text,Dt=0.001000,Cols=a:Float\nTime,a\n0.000000,1.500000\n"},
       "Time,a\n0.000000,1.500000\n",
       {}},
      {"the last Fmt field counts",
       {.stream = "#QV,Fmt=Bin,Fmt=Text,Cols=a:Float\nrow\n"},
       "row\n",
       {}},
      {"lines before the handshake go on, also when the firmware falls silent",
       {.stream = "boot\npanicked at main.rs:12\nhalted\n"},
       "boot\npanicked at main.rs:12\nhalted\n",
       {}},
      {"a 1500-byte line without line feed is forwarded with no line feed added",
       {.stream = std::string(1500, 'x')},
       std::string(1500, 'x'),
       {}},
      {"an é split across two reads arrives whole",
       {.stream = "#QV,Fmt=Text\nabc\xC3\xA9" "def", .chunks = {17}},
       "abc\xC3\xA9" "def",
       {}},
      {"a read with invalid UTF-8 is dropped in text mode",
       {.stream = "#QV,Fmt=Text\nbad\xFF\ngood\n", .chunks = {13, 5}},
       "good\n",
       {}},
      {"invalid UTF-8 in a line is replaced",
       {.stream = "caf\xE9\n"},
       "caf\xEF\xBF\xBD\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const test::MonitorRun run = run_monitor(c.scenario);
    EXPECT_EQ(forwarded(run), c.text);
    std::vector<TelemetryFrame> frames = c.frames;
    // Rows in text mode expect no frames, so front() must be guarded here.
    if (!frames.empty()) frames.front().starts_stream = true;  // the run's first
    EXPECT_EQ(run.frames, frames);
    // An assertion that stops the test, because the next line dereferences the optional.
    ASSERT_TRUE(run.result.pending_command);
    EXPECT_TRUE(run.result.pending_command->kind == HardwareCommand::Kind::Stop);
    EXPECT_EQ(run.result.control_block, 0x2000'0400u);
  }
}

// A bad frame or period is refused, counted and said: at the 1st, 10th, 100th...
// refused frame, so that a stream gone wrong cannot flood the terminal.
TEST(RttMonitor, RefusesFramesAndPeriodsTheStreamCannotHave) {
  // Ticks near the top of the range would give absurd times, and a careless sum or cast on them
  // could overflow; the monitor has to refuse them by time alone.
  constexpr std::uint64_t u64_max = UINT64_MAX;
  const std::string one_column = "#QV,Fmt=Bin,Dt=0.001000,Cols=n:Integer\n";
  // Each frame followed by a repeated handshake, which shows it whole to the decoder
  // whatever its tick: the time guard judges it.
  const auto frames = [&](std::vector<std::uint64_t> ticks) {
    // The value is the tick modulo 1000, so it fits an Integer column even for the largest tick:
    // UINT64_MAX gives 615.
    std::string bytes;
    for (std::uint64_t tick : ticks)
      bytes += FrameBytes(tick).i32(static_cast<std::int32_t>(tick % 1000)).bytes + one_column;
    return bytes;
  };
  const auto times = [](double period, std::vector<std::uint64_t> ticks) {
    // The time is formed as tick * period rather than written as a decimal, since a literal can
    // differ from that product in the last bit.
    std::vector<TelemetryFrame> out;
    for (std::uint64_t tick : ticks)
      out.push_back({static_cast<double>(tick) * period, {{"n", static_cast<double>(tick % 1000)}}});
    return out;
  };
  // Frames without handshakes between them, whose ticks go on one by one.
  const auto counting = [](std::uint64_t from, std::uint64_t to) {
    // The loop ends only if `to` is below UINT64_MAX, because a 64-bit tick can never exceed that.
    std::string bytes;
    for (std::uint64_t tick = from; tick <= to; ++tick)
      bytes += FrameBytes(tick).i32(static_cast<std::int32_t>(tick % 1000)).bytes;
    return bytes;
  };
  // Tick 50 is left out on purpose: "junk" follows it, so it cannot be known whole and is dropped.
  // The times that go back are therefore measured against 0.049 s. Ticks 10 to 21 make 12
  // refusals, said at the 1st (0.010 s) and the 10th (0.019 s).
  std::vector<std::uint64_t> ticks_1_to_49;
  for (std::uint64_t tick = 1; tick <= 49; ++tick) ticks_1_to_49.push_back(tick);
  // In the row with ten far-ahead frames both messages show the same time, because ticks from
  // u64_max / 2 to u64_max / 2 + 9 all round to the same double, 2^63. A period is judged for each
  // Dt field, so the row with two bad ones counts 2.
  const struct {
    const char* label;
    std::string stream;
    std::string text;  // after the start lines, before the E-STOP line
    std::vector<TelemetryFrame> frames;
    // Compared as a whole, so a count the row does not name must stay at its default.
    TelemetryRefusals refused;
  } cases[] = {
      {"u64 max ticks", one_column + frames({1, 2, 3, u64_max, 4}),
       "# [Binary Mode Active] Dt=0.001000, Cols=1\n"
       "# Telemetry frame refused: its time 1.844674407370955e16 s is further ahead of 0.003 s than the tick rate "
       "allows (1 refused)\n"
       "# Telemetry totals: 1 refused\n",
       times(0.001, {1, 2, 3, 4}), {.ahead = 1}},
      {"a first frame far ahead", one_column + frames({u64_max / 2, 1}),
       "# [Binary Mode Active] Dt=0.001000, Cols=1\n"
       "# Telemetry frame refused: its time 9.223372036854776e15 s is further ahead of 0.000 s than the tick rate "
       "allows (1 refused)\n"
       "# Telemetry totals: 1 refused\n",
       times(0.001, {1}), {.ahead = 1}},
      // Off the grid after tick 50, the frames found again go back; without a handshake
      // before them they are no new run. The last, at rest, ends the bytes whole.
      {"ticks going back after bytes off the grid", one_column + counting(1, 50) + "junk" + counting(10, 21),
       "# [Binary Mode Active] Dt=0.001000, Cols=1\n"
       "# Telemetry frame refused: its time 0.010 s goes back before 0.049 s (1 refused)\n"
       "# Telemetry frame refused: its time 0.019 s goes back before 0.049 s (10 refused)\n"
       "# Telemetry frame dropped: the bytes after it do not begin the next frame, so it may not be whole (1 "
       "dropped)\n"
       "# Telemetry totals: 1 dropped, 12 refused\n",
       times(0.001, ticks_1_to_49), {.backwards = 12, .incomplete = 1}},
      {"frames far ahead again and again",
       one_column + frames({2, u64_max / 2, u64_max / 2 + 1, u64_max / 2 + 2, u64_max / 2 + 3, u64_max / 2 + 4,
                            u64_max / 2 + 5, u64_max / 2 + 6, u64_max / 2 + 7, u64_max / 2 + 8, u64_max / 2 + 9, 3}),
       "# [Binary Mode Active] Dt=0.001000, Cols=1\n"
       "# Telemetry frame refused: its time 9.223372036854776e15 s is further ahead of 0.002 s than the tick rate "
       "allows (1 refused)\n"
       "# Telemetry frame refused: its time 9.223372036854776e15 s is further ahead of 0.002 s than the tick rate "
       "allows (10 refused)\n"
       "# Telemetry totals: 10 refused\n",
       times(0.001, {2, 3}), {.ahead = 10}},
      {"Dt=1e308", "#QV,Fmt=Bin,Dt=1e308,Cols=n:Integer\n" + frames({7, 8}),
       "# Telemetry: handshake period Dt=1e308 refused (seconds above 0, at most 3600)\n"
       "# [Binary Mode Active] Dt=0.001000, Cols=1\n",
       times(0.001, {7, 8}), {.periods = 1}},
      {"Dt=-1 and Dt=NaN", "#QV,Fmt=Bin,Dt=-1,Dt=NaN,Cols=n:Integer\n" + frames({7}),
       "# Telemetry: handshake period Dt=-1 refused (seconds above 0, at most 3600)\n"
       "# Telemetry: handshake period Dt=NaN refused (seconds above 0, at most 3600)\n"
       "# [Binary Mode Active] Dt=0.001000, Cols=1\n",
       times(0.001, {7}), {.periods = 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const test::MonitorRun run = run_monitor({.stream = c.stream});
    EXPECT_EQ(forwarded(run), c.text);
    std::vector<TelemetryFrame> expected = c.frames;
    // Needs at least one expected frame in each row, as front() of an empty vector is undefined.
    // Where the first frame sent is refused, the mark belongs to the first one accepted.
    expected.front().starts_stream = true;
    EXPECT_EQ(run.frames, expected);
    EXPECT_EQ(run.result.refused, c.refused);
  }
}

// The commands are queued before the run and the sender is then dropped, so a run ends either by a
// queued command or by the closed channel. The feeding core gets no sender, so no Stop of its own
// can end a run first.
TEST(RttMonitor, CommandsEndOrContinueTheStream) {
  using K = HardwareCommand::Kind;
  const struct {
    const char* label;
    std::vector<K> queued;
    // "hello\n" shows when the monitor looks at commands: it is missing where the first command
    // ends the run, as that is taken before any text is forwarded, and it appears between
    // FixProbeDriver and Restart, which are taken in different cycles.
    std::vector<std::string> lines;  // after the start lines; FixProbeDriver lets one cycle stream
    std::optional<K> returned;
  } cases[] = {
      {"Program", {K::Program}, {"# Re-programming requested. Stopping RTT...\n"}, K::Program},
      {"Restart", {K::Restart}, {"# Restart requested. Stopping RTT...\n"}, K::Restart},
      {"Stop", {K::Stop}, {k_estop}, K::Stop},
      {"IdentifyChip", {K::IdentifyChip}, {"# Reading Chip ID requested. Stopping RTT...\n"}, K::IdentifyChip},
      {"FixProbeDriver goes on streaming",
       {K::FixProbeDriver, K::Restart},
       {"# Probe is connected; driver fix not needed while running.\n", "hello\n",
        "# Restart requested. Stopping RTT...\n"},
       K::Restart},
      {"a closed command channel returns with no command", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<HardwareCommand> queued;
    for (K kind : c.queued) queued.push_back({kind});
    const auto run =
        run_monitor({.stream = "hello\n", .queued = queued, .stop_when_fed = false, .close_commands = true});
    // The whole output is compared, since these runs end with differing lines that forwarded would
    // not accept.
    std::vector<std::string> expected{k_attached, k_found};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(run.output, expected);
    // Stops the test on a mismatch, so that the dereference below is reached only when both sides
    // hold a command.
    ASSERT_EQ(run.result.pending_command.has_value(), c.returned.has_value());
    if (c.returned) {
      EXPECT_EQ(run.result.pending_command->kind, *c.returned);
    }
    EXPECT_EQ(run.result.control_block, 0x2000'0400u);
  }
}

TEST(RttMonitor, EndsWhenTheApplicationIsGone) {
  // No Stop ever arrives: the failed keep-alive send ends the run.
  const auto no_output = run_monitor({.stream = "hello\n", .stop_when_fed = false, .drop_output = true});
  // Here the command sender stays open and silent, so neither a command nor a closed channel can
  // have ended the run; only the dropped text receiver can.
  EXPECT_FALSE(no_output.result.pending_command);
  EXPECT_EQ(no_output.result.control_block, 0x2000'0400u);

  // Refused frames stay in the buffer without holding the loop: the command still ends it.
  const auto no_telemetry = run_monitor({.stream = k_four_columns + four_column_frame(1), .drop_telemetry = true});
  // The text channel still works in this run, so the handshake is announced as usual although no
  // frame can be delivered.
  EXPECT_EQ(forwarded(no_telemetry), k_four_active);
  ASSERT_TRUE(no_telemetry.result.pending_command);
  EXPECT_TRUE(no_telemetry.result.pending_command->kind == HardwareCommand::Kind::Stop);
}

TEST(RttMonitor, WithoutUpChannelZero) {
  // The layout has no up buffers, so the search fails after the attach line and the monitor leaves
  // by itself. The control block was found all the same, and its address is still returned.
  const auto run = run_monitor({.layout = {.max_up = 0}, .stop_when_fed = false, .close_commands = true});
  EXPECT_EQ(run.output, (std::vector<std::string>{k_attached, "# Error: RTT Channel 0 not found.\n",
                                                  "# RTT Monitor Exiting...\n"}));
  EXPECT_FALSE(run.result.pending_command);
  EXPECT_EQ(run.result.control_block, 0x2000'0400u);
}

// One frame about a second ahead of the stream: held, and dropped once the next frame
// goes on from the line before, which keeps being shown. A real gap, frames the
// firmware skipped once its buffer was full (a read brings the first frame, the next
// 78 more, as many as the buffer holds), is shown and counted.
TEST(RttMonitor, ALoneJumpIsDroppedAndTheStreamGoesOn) {
  const std::string one_column = "#QV,Fmt=Bin,Dt=0.001000,Cols=n:Integer\n";
  // Both ends are included: ticks(1, 50) is 50 frames.
  const auto ticks = [](std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t t = from; t <= to; ++t) out.push_back(t);
    return out;
  };
  const auto join = [](std::vector<std::uint64_t> a, const std::vector<std::uint64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // `sent` is the order in the stream, `shown` the ticks that must come out. In the skip row the
  // first write is the handshake and tick 1, the second is ticks 2 to 79 (78 * 13 = 1014 bytes),
  // which fills the buffer; the gap to tick 1500 is then 1500 - 79 - 1 = 1420 frames. With two
  // lone jumps only the first is said when it happens, as the next message is due at the 10th; the
  // totals line still counts both.
  const struct {
    const char* label;
    std::vector<std::uint64_t> sent;
    std::vector<std::uint64_t> shown;
    std::string text;
    TelemetryRefusals refused;
    std::vector<std::size_t> chunks = {};
  } cases[] = {
      // The frame after the jump goes back from it: the decoder cannot know the jump whole.
      {"a lone jump", join(join(ticks(1, 50), {1050}), ticks(51, 400)), join(ticks(1, 50), ticks(51, 400)),
       "# Telemetry frame dropped: the bytes after it do not begin the next frame, so it may not be whole (1 "
       "dropped)\n"
       "# Telemetry totals: 1 dropped\n",
       {.incomplete = 1}},
      // A repeated handshake after the jump: the decoder passes it on; it left the grid
      // inside a read, where the firmware cannot skip, and waits for the frame after it.
      {"a lone jump before a handshake", join(join(ticks(1, 50), {1050}), ticks(51, 400)),
       join(ticks(1, 50), ticks(51, 400)),
       "# Telemetry frame refused: its time 1.050 s jumps ahead of 0.050 s, where the stream goes on without it "
       "(1 refused)\n"
       "# Telemetry totals: 1 refused\n",
       {.ahead = 1}},
      {"two lone jumps before handshakes", join(join(join(join(ticks(1, 50), {1050}), ticks(51, 60)), {1900}), ticks(61, 90)),
       join(ticks(1, 60), ticks(61, 90)),
       "# Telemetry frame refused: its time 1.050 s jumps ahead of 0.050 s, where the stream goes on without it "
       "(1 refused)\n"
       "# Telemetry totals: 2 refused\n",
       {.ahead = 2}},
      {"frames skipped by the firmware", join(ticks(1, 79), ticks(1500, 1600)), join(ticks(1, 79), ticks(1500, 1600)),
       "# Telemetry frames skipped by the firmware: its RTT buffer was full; fewer columns or a longer step send less "
       "(1420 skipped)\n"
       "# Telemetry totals: 1420 skipped by the firmware\n",
       {},
       {one_column.size() + 13, 78 * 13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The end of the label decides whether handshakes are put into the stream, so rewording a
    // label can change what its row tests.
    const bool handshakes = std::string_view(c.label).ends_with("handshake") ||
                            std::string_view(c.label).ends_with("handshakes");
    std::string stream = one_column;
    for (std::uint64_t tick : c.sent) {
      stream += FrameBytes(tick).i32(static_cast<std::int32_t>(tick));
      // The jump ticks are fixed here; a row that jumps to another tick gets no handshake after
      // it.
      if (handshakes && (tick == 1050 || tick == 1900)) stream += one_column;
    }
    const test::MonitorRun run = run_monitor({.stream = stream, .chunks = c.chunks});
    EXPECT_EQ(forwarded(run), "# [Binary Mode Active] Dt=0.001000, Cols=1\n" + c.text);
    std::vector<std::uint64_t> shown;
    for (const TelemetryFrame& f : run.frames) {
      // Rounding gives back the tick from its time at 1 ms a tick. The column carries the tick
      // too, so a value shown with the wrong frame's time fails below.
      shown.push_back(static_cast<std::uint64_t>(std::llround(f.time * 1000)));
      EXPECT_EQ(f.values.at(0).second, static_cast<double>(shown.back()));
    }
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(run.result.refused, c.refused);
  }
}

// The bytes of frames written piece by piece, each piece skipped now and then as a
// full up buffer skips a write: a frame is shown only with the values sent for its
// tick, and one that the bytes after it do not show whole is dropped and counted.
TEST(RttMonitor, FramesWithPiecesMissingAreDroppedAndCounted) {
  const std::string columns = "#QV,Fmt=Bin,Dt=0.001000,Cols=a:Float;b:Logic;c:Integer\n";
  // A fixed, nonzero start makes the same pieces go missing in each run; this generator would stay
  // at zero if it began there. One more or one fewer draw changes all the later ones.
  std::uint64_t seed = 0x2545F4914F6CDD1D;
  // About one piece in 100 is left out. With 5 pieces for each of 4000 frames that is around 200
  // holes in the stream.
  const auto skipped = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed % 100 == 0;
  };
  const auto sent_a = [](std::uint64_t tick) { return static_cast<float>(tick) * 0.25f - 3.0f; };
  // 7919 and 65521 have no common factor, so the value differs for each tick used here, and one
  // taken from a neighbouring frame is caught: tick 9 gives 71271 - 65521 = 5750.
  const auto sent_c = [](std::uint64_t tick) { return static_cast<std::int32_t>(tick * 7919 % 65521); };
  constexpr std::uint64_t k_frames = 4000;
  std::string stream = columns;
  // These are the frames the monitor must show, as the bytes alone prove them whole. Others may be
  // shown too, if their values are right.
  std::set<std::uint64_t> whole;  // written whole, and the next frame's sync byte and tick too
  bool previous_whole = false;
  for (std::uint64_t tick = 0; tick < k_frames; ++tick) {
    // The pieces are the sync byte, the tick and the three columns, 18 bytes in all. substr(9)
    // cuts the sync byte and tick off a throwaway frame, leaving the encoded value. Ticks such as
    // 170 contain the byte 0xAA themselves, so after a hole the decoder meets sync bytes that
    // begin no frame.
    const std::string pieces[] = {"\xAA", FrameBytes(tick).bytes.substr(1), FrameBytes(0).f32(sent_a(tick)).bytes.substr(9),
                                  std::string(1, static_cast<char>(tick % 3 == 0)),
                                  FrameBytes(0).i32(sent_c(tick)).bytes.substr(9)};
    bool all = true, head = true;
    for (std::size_t k = 0; k < std::size(pieces); ++k) {
      if (skipped()) {
        all = false;
        // The first two pieces are the sync byte and tick, which the frame before needs as proof
        // of its end.
        if (k < 2) head = false;
      } else {
        stream += pieces[k];
      }
    }
    // A frame's wholeness is settled one round later, once the head of its successor is known. At
    // tick 0 previous_whole is still false, so tick - 1 cannot wrap round.
    if (previous_whole && head) whole.insert(tick - 1);
    previous_whole = all;
  }
  // The last frame has no successor; it counts as whole because the stream comes to rest exactly
  // at its end.
  if (previous_whole) whole.insert(k_frames - 1);

  const test::MonitorRun run = run_monitor({.stream = stream});
  std::size_t shown_whole = 0;
  for (const TelemetryFrame& f : run.frames) {
    const auto tick = static_cast<std::uint64_t>(std::llround(f.time * 1000));
    // Stops the test before the indexing below if a column is missing.
    ASSERT_EQ(f.values.size(), 3u);
    EXPECT_EQ(f.values[0].second, static_cast<double>(sent_a(tick))) << "tick " << tick;
    EXPECT_EQ(f.values[1].second, tick % 3 == 0 ? 1.0 : 0.0) << "tick " << tick;
    EXPECT_EQ(f.values[2].second, static_cast<double>(sent_c(tick))) << "tick " << tick;
    // Adds 1 for a frame in the set and 0 for one that was shown without being provably whole.
    shown_whole += whole.count(tick);
  }
  EXPECT_EQ(shown_whole, whole.size()) << "every frame known whole is shown";
  EXPECT_GT(run.result.refused.incomplete, 0u);
  // Lost pieces never change the order of the ticks, so a refusal by time would mean that bytes
  // from the middle of a frame were taken for a tick.
  EXPECT_EQ(run.result.refused.backwards + run.result.refused.ahead, 0u);
  const std::string text = forwarded(run);
  // Only the beginning is compared, up to the count, because the later messages depend on which
  // pieces went missing.
  EXPECT_TRUE(text.starts_with("# [Binary Mode Active] Dt=0.001000, Cols=3\n"
                                "# Telemetry frame dropped: the bytes after it do not begin the next frame, so it may "
                                "not be whole ("))
      << text;
}

}  // namespace
}  // namespace qv
