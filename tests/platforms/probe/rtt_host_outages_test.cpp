// The firmware runs on, tick by tick, while the host does not read: the application
// and openocd stalled (a suspend, a debugger, a machine frozen by load), one read held
// up, reads failing over a cut cable. Its up buffer fills with what it wrote just
// after and it skips the rest, so the live frames come a gap in ticks later: the
// stream goes on at them at once, and what the outage cost is said as such. And an up
// buffer larger than one read, which a read may end anywhere in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platforms/probe/rtt_fixture.h"

namespace qv {
namespace {

using test::HostEvent;
using test::run_ticking;


// The frames the firmware skipped in each gap between the ticks it wrote.
std::vector<std::uint64_t> gaps(const std::vector<std::uint64_t>& written) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 1; i < written.size(); ++i)
    if (written[i] > written[i - 1] + 1) out.push_back(written[i] - written[i - 1] - 1);
  return out;
}

// 1000 ticks, read 10 a cycle; then the host away for 10 s of the firmware's ticks;
// then 3000 live frames. All of them are shown, the live ones from the first on, each
// in the cycle of the read that brings the frame after it.
TEST(RttHostOutages, TheStreamGoesOnAtTheLiveFramesAfterTheHostWasAway) {
  const struct {
    const char* label;
    HostEvent event;
  } cases[] = {
      {"the host reads nothing for 10 s", {HostEvent::Kind::Stall, 101, 10'000}},
      {"a read is held up for 10 s", {HostEvent::Kind::BlockedRead, 101, 10'000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const test::TickingRun ticking = run_ticking({.ticks = 14'010, .events = {c.event}});
    const test::MonitorRun& run = ticking.run;
    const std::vector<std::uint64_t> lost = gaps(ticking.written);
    ASSERT_EQ(lost.size(), 1u) << "the firmware skipped once, while the host was away";
    const std::vector<std::uint64_t> shown = shown_ticks(run);
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](std::uint64_t t) { return t >= 11'010; }), 3000)
        << "live frames shown";
    EXPECT_EQ(shown, ticking.written);
    // Read 102 brings the first live frames.
    const auto first_live = std::find(shown.begin(), shown.end(), 11'010);
    ASSERT_NE(first_live, shown.end());
    EXPECT_GT(ticking.shown_before_read.at(103), static_cast<std::size_t>(first_live - shown.begin()))
        << "the first live frame shown before read 103";
    EXPECT_EQ(said(run), (std::vector<std::string>{
                             "# [Binary Mode Active] Dt=0.001000, Cols=1\n",
                             "# Telemetry: the host did not read for 10 s (the application or openocd was held "
                             "up); the firmware skipped " + std::to_string(lost[0]) + " frames meanwhile\n",
                             "# Telemetry totals: " + std::to_string(lost[0]) +
                                 " skipped while the host was held up\n",
                         }));
    EXPECT_EQ(run.result.refused, TelemetryRefusals{});
    EXPECT_EQ(run.result.skipped, 0u);
    EXPECT_EQ(run.result.skipped_while_away, lost[0]);
  }
}

// Reads failing for 2 s while the firmware runs on: the pause and its end are said,
// and so are the frames it cost, once the live ones show how many.
TEST(RttHostOutages, TheFramesACutCableCostAreCounted) {
  const test::TickingRun ticking = run_ticking({.ticks = 6010, .events = {{HostEvent::Kind::Cut, 101, 200}}});
  const test::MonitorRun& run = ticking.run;
  const std::vector<std::uint64_t> lost = gaps(ticking.written);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(shown_ticks(run), ticking.written);
  EXPECT_EQ(said(run),
            (std::vector<std::string>{
                "# [Binary Mode Active] Dt=0.001000, Cols=1\n",
                "# Telemetry paused: the board does not answer (JTAG-DP STICKY ERROR); check the cable and the "
                "board's power\n",
                "# Telemetry resumed: the board answers again\n",
                "# Telemetry: " + std::to_string(lost[0]) + " frames lost while the board did not answer\n",
                "# Telemetry totals: " + std::to_string(lost[0]) + " lost while the board did not answer\n",
            }));
  EXPECT_EQ(run.result.refused, TelemetryRefusals{});
  EXPECT_EQ(run.result.skipped, 0u);
  EXPECT_EQ(run.result.skipped_while_away, lost[0]);
}

// Where the up buffer was full a gap is the firmware's skip, but no longer than the
// host's time since it read allows: a tick 11 days ahead there is refused, and the
// stream goes on.
TEST(RttHostOutages, AGapWhereTheBufferWasFullIsNoLongerThanTheHostsTime) {
  const std::string handshake = "#QV,Fmt=Bin,Dt=0.001000,Cols=n:Integer\n";
  std::string stream = handshake;
  for (std::uint64_t tick = 1; tick <= 79; ++tick) stream += test::FrameBytes(tick).i32(static_cast<std::int32_t>(tick));
  stream += std::string(test::FrameBytes(1'000'000'079).i32(7)) + handshake;
  for (std::uint64_t tick = 80; tick <= 200; ++tick)
    stream += test::FrameBytes(tick).i32(static_cast<std::int32_t>(tick));
  // The first read brings tick 1, the second as much as the buffer holds.
  const test::MonitorRun run = test::run_monitor({.stream = stream, .chunks = {handshake.size() + 13, 78 * 13}});
  std::vector<std::uint64_t> expected;
  for (std::uint64_t tick = 1; tick <= 200; ++tick) expected.push_back(tick);
  EXPECT_EQ(shown_ticks(run), expected);
  EXPECT_EQ(said(run), (std::vector<std::string>{
                           "# [Binary Mode Active] Dt=0.001000, Cols=1\n",
                           "# Telemetry frame refused: its time 1000000.079 s is further ahead of 0.079 s than the "
                           "tick rate allows (1 refused)\n",
                           "# Telemetry totals: 1 refused\n",
                       }));
}

// An up buffer of 2048 bytes, and a firmware that writes more than the host reads: each
// read takes 1024 bytes, so it ends anywhere, also inside the first frame after a skip
// (the buffer, full, took no frame until the host read). That frame is whole and shown,
// and the skip is the firmware's. Its first skip, before the host read at all, is no
// sign of a slow link.
TEST(RttHostOutages, AReadOfALargerBufferEndsAnywhere) {
  const test::TickingRun ticking =
      run_ticking({.ticks = 3000, .ticks_per_read = 200, .layout = {.buffer_size = 2048}});
  const test::MonitorRun& run = ticking.run;
  const std::vector<std::uint64_t> skips = gaps(ticking.written);
  ASSERT_GT(skips.size(), 5u);
  EXPECT_EQ(shown_ticks(run), ticking.written);
  EXPECT_EQ(run.result.refused, TelemetryRefusals{});
  std::uint64_t after_first_read = 0;
  for (std::size_t i = 1; i < skips.size(); ++i) after_first_read += skips[i];
  EXPECT_EQ(run.result.skipped, after_first_read);
  EXPECT_EQ(run.result.skipped_while_away, 0u);
}

}  // namespace
}  // namespace qv
