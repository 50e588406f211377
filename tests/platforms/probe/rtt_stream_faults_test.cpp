// Streams with the faults a board and its link meet, through the RTT monitor and its
// decoder: frames the firmware skipped, bytes lost or repeated, 0xAA among the values,
// handshake lines between the frames, a stream that ends or is stopped, a board that
// restarts. Nothing is shown that was not sent whole, the stream recovers within two
// frames of every fault, and what was lost is said with a count.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "platforms/probe/rtt_fixture.h"

namespace qv {
namespace {

using test::FrameBytes;
using test::MonitorScenario;
using test::run_monitor;

struct Column {
  std::string name;
  std::string type;  // "Float", "Q31", "Integer" or "Logic"
  std::function<std::uint32_t(std::uint64_t tick)> raw;  // what the firmware sends for a tick
};

double shown_value(const std::string& type, std::uint32_t raw) {
  if (type == "Float") return std::bit_cast<float>(raw);
  if (type == "Q31") return std::ldexp(static_cast<double>(static_cast<std::int32_t>(raw)), -31);
  if (type == "Integer") return static_cast<std::int32_t>(raw);
  return raw != 0 ? 1.0 : 0.0;
}

std::string handshake_line(const std::vector<Column>& columns) {
  std::string line = "#QV,Fmt=Bin,Dt=0.001000,Cols=";
  for (std::size_t k = 0; k < columns.size(); ++k) line += (k ? ";" : "") + columns[k].name + ":" + columns[k].type;
  return line + "\n";
}

std::string frame_of(const std::vector<Column>& columns, std::uint64_t tick) {
  FrameBytes frame(tick);
  for (const Column& c : columns) {
    if (c.type == "Logic") frame.u8(static_cast<std::uint8_t>(c.raw(tick)));
    else frame.i32(static_cast<std::int32_t>(c.raw(tick)));
  }
  return frame;
}

std::vector<double> values_of(const std::vector<Column>& columns, std::uint64_t tick) {
  std::vector<double> values;
  for (const Column& c : columns) values.push_back(shown_value(c.type, c.raw(tick)));
  return values;
}

enum class Fault : std::uint8_t { None, Skipped, ByteLost, Repeated };

// What the firmware sends, tick after tick, and what the link does to each frame.
struct Plan {
  std::vector<Column> columns;
  std::uint64_t ticks = 3000;
  std::function<Fault(std::uint64_t tick)> fault = [](std::uint64_t) { return Fault::None; };
  bool periodic_handshake = true;  // the handshake again before every 1000th tick, as the firmware writes it
};

struct PlannedStream {
  std::string bytes;
  std::vector<std::size_t> chunks;                       // the reads: a byte is lost at the end of one
  std::map<std::uint64_t, std::vector<double>> sent;     // the values of every frame sent, by tick
  std::set<std::uint64_t> must_show;                     // more than a frame away from any damage
  std::uint64_t damaged = 0;
  std::uint64_t skipped = 0;                             // by the firmware, after the first read
};

PlannedStream plan_stream(const Plan& plan) {
  PlannedStream s;
  const std::string handshake = handshake_line(plan.columns);
  s.bytes = handshake;
  std::vector<std::size_t> cuts;   // read boundaries in the stream
  std::vector<std::size_t> edges;  // where a frame or a handshake line begins
  std::vector<std::uint64_t> sent;
  std::set<std::size_t> damaged_at;  // indices into `sent`
  for (std::uint64_t tick = 0; tick < plan.ticks; ++tick) {
    if (plan.periodic_handshake && tick % 1000 == 0) {
      edges.push_back(s.bytes.size());
      s.bytes += handshake;
    }
    const Fault fault = plan.fault(tick);
    if (fault == Fault::Skipped) {
      ++s.skipped;
      continue;
    }
    std::string frame = frame_of(plan.columns, tick);
    if (fault == Fault::ByteLost) {
      const std::size_t lost = tick % frame.size();
      frame.erase(lost, 1);
      cuts.push_back(s.bytes.size() + lost);
    } else if (fault == Fault::Repeated) {
      const std::size_t at = tick * 7 % (frame.size() - 3);
      frame.insert(at, frame.substr(at, 3));
    }
    if (fault != Fault::None) {
      damaged_at.insert(sent.size());
      ++s.damaged;
    }
    s.sent[tick] = values_of(plan.columns, tick);
    sent.push_back(tick);
    edges.push_back(s.bytes.size());
    s.bytes += frame;
  }
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const bool near = damaged_at.count(i) || (i > 0 && damaged_at.count(i - 1)) || damaged_at.count(i + 1);
    if (!near) s.must_show.insert(sent[i]);
  }
  // A read that brings nothing first, so that the first chunk is the first read; then
  // reads of at most 900 bytes (the up buffer holds 1023), cut where a byte is lost.
  // Elsewhere a read ends where a frame or a line begins: the firmware writes a frame
  // whole or not at all, so a read ends inside one only where bytes were lost.
  s.chunks.push_back(0);
  cuts.push_back(s.bytes.size());
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    while (cut - at > 900) {
      const std::size_t end = *std::prev(std::upper_bound(edges.begin(), edges.end(), at + 900));
      s.chunks.push_back(end - at);
      at = end;
    }
    s.chunks.push_back(cut - at);
    at = cut;
  }
  return s;
}


std::uint64_t tick_of(const TelemetryFrame& frame) {
  return static_cast<std::uint64_t>(std::llround(frame.time * 1000));
}

// Checks the frames shown against the plan: each with the values sent for its tick, in
// tick order; every frame away from damage shown. The ticks shown. (A damaged frame may
// still be shown whole: its lost byte a sync byte that a 0xAA just before stands in
// for, its repeated bytes a whole copy of its start.)
std::vector<std::uint64_t> check_frames(const test::MonitorRun& run, const PlannedStream& s) {
  std::vector<std::uint64_t> shown;
  std::size_t wrong = 0;
  for (const TelemetryFrame& f : run.frames) {
    const std::uint64_t tick = tick_of(f);
    std::vector<double> values;
    for (const auto& [name, value] : f.values) values.push_back(value);
    const auto sent = s.sent.find(tick);
    if ((sent == s.sent.end() || sent->second != values) && ++wrong <= 3)
      ADD_FAILURE() << "shown: tick " << tick << " " << ::testing::PrintToString(values) << ", sent: "
                    << (sent == s.sent.end() ? "nothing" : ::testing::PrintToString(sent->second));
    if (!shown.empty() && tick <= shown.back() && ++wrong <= 3)
      ADD_FAILURE() << "tick " << tick << " shown after " << shown.back();
    shown.push_back(tick);
  }
  EXPECT_EQ(wrong, 0u) << "frames shown with values not sent, or out of order";
  std::size_t missing = 0;
  const std::set<std::uint64_t> shown_set(shown.begin(), shown.end());
  for (std::uint64_t tick : s.must_show)
    if (!shown_set.count(tick) && ++missing <= 3) ADD_FAILURE() << "tick " << tick << " not shown";
  EXPECT_EQ(missing, 0u) << "frames sent whole, away from any damage, not shown";
  return shown;
}

// The count a said line ends with, as in "(12 dropped)"; the line must begin with `start`.
std::optional<std::uint64_t> said_count(const std::string& line, std::string_view start, std::string_view unit) {
  const std::string end = " " + std::string(unit) + ")\n";
  if (!line.starts_with(start) || !line.ends_with(end)) return std::nullopt;
  const std::size_t open = line.rfind('(');
  return std::stoull(line.substr(open + 1));
}

constexpr std::string_view k_dropped_line =
    "# Telemetry frame dropped: the bytes after it do not begin the next frame, so it may not be whole (";
constexpr std::string_view k_skipped_line =
    "# Telemetry frames skipped by the firmware: its RTT buffer was full; fewer columns or a longer step send less (";

// Counts said at the 1st, 10th, 100th...: one line per power of ten reached, each with
// the count then, the last no more than `total`.
void check_said_counts(const std::vector<std::string>& lines, std::string_view start, std::string_view unit,
                       std::uint64_t total) {
  std::vector<std::uint64_t> counts;
  for (const std::string& line : lines)
    if (const auto count = said_count(line, start, unit)) counts.push_back(*count);
  std::vector<std::uint64_t> powers;
  for (std::uint64_t p = 1; p <= total; p *= 10) powers.push_back(p);
  ASSERT_EQ(counts.size(), powers.size()) << unit << ": " << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    EXPECT_GE(counts[i], powers[i]) << unit;
    EXPECT_LE(counts[i], total) << unit;
    if (i > 0) {
      EXPECT_LT(counts[i - 1], powers[i]) << unit << ": said once per power of ten";
    }
  }
}

Column constant(std::string name, std::string type, std::uint32_t raw) {
  return {std::move(name), std::move(type), [raw](std::uint64_t) { return raw; }};
}
Column varying(std::string name, std::string type, std::function<std::uint32_t(std::uint64_t)> raw) {
  return {std::move(name), std::move(type), std::move(raw)};
}
std::uint32_t float_bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// A random choice per tick from a fixed seed: `one_in` ticks of each, after the first
// `from` ticks.
std::function<Fault(std::uint64_t)> at_random(Fault fault, std::uint64_t one_in, std::uint64_t from = 100) {
  return [=](std::uint64_t tick) {
    std::uint64_t x = tick * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return tick >= from && x % one_in == 0 ? fault : Fault::None;
  };
}

TEST(RttStreamFaults, NothingIsShownThatWasNotSentWholeAndTheStreamRecovers) {
  const Column speed = varying("speed", "Float", [](std::uint64_t t) { return float_bits(std::sin(t * 0.01f)); });
  const Column enable = varying("enable", "Logic", [](std::uint64_t t) { return t % 7 < 3 ? 1u : 0u; });
  const Column duty =
      varying("duty", "Q31", [](std::uint64_t t) { return static_cast<std::uint32_t>(t * 2654435761u); });
  const Column count = varying("count", "Integer", [](std::uint64_t t) { return static_cast<std::uint32_t>(t); });
  const std::vector<Column> four{speed, enable, duty, count};
  // Every ninth tick one frame whose last column holds the byte 0xAA.
  const auto sometimes = [](std::uint32_t aa, std::uint32_t other) {
    return [=](std::uint64_t t) { return t % 9 == 0 ? aa : other; };
  };
  const struct {
    const char* label;
    Plan plan;
  } cases[] = {
      {"whole frames skipped at random", {four, 3000, at_random(Fault::Skipped, 30)}},
      {"one byte lost at a read boundary", {four, 3000, at_random(Fault::ByteLost, 150)}},
      {"bytes repeated", {four, 3000, at_random(Fault::Repeated, 150)}},
      {"frames skipped and bytes lost",
       {four, 3000, [](std::uint64_t t) {
          const Fault skipped = at_random(Fault::Skipped, 20)(t);
          return skipped != Fault::None ? skipped : at_random(Fault::ByteLost, 97, 150)(t);
        }}},
      {"Integer 170 in the last column, bytes lost",
       {{speed, enable, constant("n", "Integer", 170)}, 3000, at_random(Fault::ByteLost, 150)}},
      {"Q31 -0.67 in the last column, bytes lost",
       {{speed, enable, constant("q", "Q31", 0xAA3D70A4)}, 3000, at_random(Fault::ByteLost, 150)}},
      {"Float 1.0000203 in the last column, bytes lost",
       {{speed, enable, constant("f", "Float", float_bits(1.0000203f))}, 3000, at_random(Fault::ByteLost, 150)}},
      {"0xAA in the last column now and then, bytes repeated",
       {{speed, varying("n", "Integer", sometimes(170, 5))}, 3000, at_random(Fault::Repeated, 120)}},
      // After 0xAA in the data the counter reads as a tick that goes on by one.
      {"a counter column after 0xAA, bytes lost",
       {{constant("q", "Q31", 0xAA3D70A4), count, constant("z", "Integer", 0)}, 3000, at_random(Fault::ByteLost, 150)}},
      {"non-ASCII labels in the periodic handshake",
       {{varying("vitesse_\xC3\xAA", "Float", speed.raw), varying("\xE8\xAA\xA4\xE5\xB7\xAE", "Integer", count.raw)},
        3500}},
  };
  // The values hold 0xAA where the labels say.
  ASSERT_EQ(float_bits(1.0000203f), 0x3F8000AAu);
  ASSERT_EQ(static_cast<std::int32_t>(0xAA3D70A4), std::lround(-0.67 * 2147483648.0));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const PlannedStream s = plan_stream(c.plan);
    const test::MonitorRun run = run_monitor({.stream = s.bytes, .chunks = s.chunks});
    const std::vector<std::uint64_t> shown = check_frames(run, s);
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(run.frames.front().starts_stream);
    const std::vector<std::string> lines = said(run);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(),
              "# [Binary Mode Active] Dt=0.001000, Cols=" + std::to_string(c.plan.columns.size()) + "\n");
    const bool totals = lines.back().starts_with("# Telemetry totals: ");
    EXPECT_EQ(totals, s.damaged + s.skipped > 0) << lines.back();
    for (const std::string& line : std::vector(lines.begin() + 1, lines.end() - (totals ? 1 : 0)))
      EXPECT_TRUE(said_count(line, k_dropped_line, "dropped") || said_count(line, k_skipped_line, "skipped")) << line;

    const RttMonitorResult& r = run.result;
    EXPECT_EQ(r.refused.backwards + r.refused.ahead, 0u);
    // A damaged frame is dropped and counted (unless its bytes still hold it whole), at
    // most with the frame before it.
    EXPECT_GE(r.refused.incomplete, s.damaged * 9 / 10);
    EXPECT_LE(r.refused.incomplete, 2 * s.damaged);
    check_said_counts(lines, k_dropped_line, "dropped", r.refused.incomplete);
    // Skips are counted between frames that follow each other in the stream.
    if (s.damaged == 0) {
      EXPECT_EQ(r.skipped, s.skipped);
    } else {
      EXPECT_LE(r.skipped, s.skipped);
      EXPECT_GE(r.skipped, s.skipped * 8 / 10);
    }
    check_said_counts(lines, k_skipped_line, "skipped", r.skipped);
    EXPECT_EQ(r.restarts, 0u);
  }
}

const std::string k_one_column = "#QV,Fmt=Bin,Dt=0.001000,Cols=n:Integer\n";
std::string counted(std::uint64_t tick) { return FrameBytes(tick).i32(static_cast<std::int32_t>(tick)); }
std::string counted(std::uint64_t from, std::uint64_t to) {
  std::string bytes;
  for (std::uint64_t tick = from; tick <= to; ++tick) bytes += counted(tick);
  return bytes;
}
std::vector<std::uint64_t> ticks(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t t = from; t <= to; ++t) out.push_back(t);
  return out;
}
std::vector<std::uint64_t> join(std::vector<std::uint64_t> a, const std::vector<std::uint64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Reads of at most 900 bytes each covering `bytes`.
std::vector<std::size_t> reads_of(std::size_t bytes) {
  std::vector<std::size_t> chunks;
  for (; bytes > 900; bytes -= 900) chunks.push_back(900);
  chunks.push_back(bytes);
  return chunks;
}


// The newest frame is shown once nothing follows it: when the stream stops, when the
// Stop or the E-STOP comes with it, also after a gap; a frame not known whole never.
TEST(RttStreamFaults, TheNewestFrameIsShownWhenNothingFollowsIt) {
  // Reads of the stream, the last bringing the last frame alone.
  const auto last_read_alone = [](const std::string& stream) {
    std::vector<std::size_t> chunks{0};
    for (std::size_t c : reads_of(stream.size() - 13)) chunks.push_back(c);
    chunks.push_back(13);
    return chunks;
  };
  const std::string stream = k_one_column + counted(0, 299);
  const std::string gap = k_one_column + counted(0, 199) + counted(1500);
  const struct {
    const char* label;
    MonitorScenario scenario;
    std::vector<std::uint64_t> shown;
  } cases[] = {
      {"the Stop comes in the read that brings the last frame",
       {.stream = stream, .chunks = last_read_alone(stream), .idle_reads = 0}, ticks(0, 299)},
      {"the E-STOP comes in the read that brings the last frame",
       {.stream = stream, .chunks = last_read_alone(stream), .idle_reads = 0, .estop = true}, ticks(0, 299)},
      {"a gap, then the stream ends", {.stream = gap}, join(ticks(0, 199), {1500})},
      {"a gap, then the Stop in the read that brings the last frame",
       {.stream = gap, .chunks = last_read_alone(gap), .idle_reads = 0}, join(ticks(0, 199), {1500})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const test::MonitorRun run = run_monitor(c.scenario);
    EXPECT_EQ(shown_ticks(run), c.shown);
    EXPECT_EQ(run.result.refused, TelemetryRefusals{});
  }
}

// A frame cut by one byte, at rest with the start of the next frame after it: its
// window ends on the next sync byte, and the first byte of that frame's tick is 0xAA
// (tick 170) or "#" (tick 35). Its Logic column, false, would read the sync byte as
// true. It waits until the bytes after it can tell, and is dropped then.
TEST(RttStreamFaults, AFrameCutByOneByteIsNotShownAtRest) {
  const std::string columns = "#QV,Fmt=Bin,Dt=0.001000,Cols=a:Float;b:Logic\n";
  const auto frame = [](std::uint64_t tick) { return std::string(FrameBytes(tick).f32(0.5f).u8(0)); };
  for (const std::uint64_t next : {std::uint64_t{170}, std::uint64_t{35}}) {
    SCOPED_TRACE(next);
    std::string stream = columns;
    for (std::uint64_t tick = 0; tick + 1 < next; ++tick) stream += frame(tick);
    std::string cut = frame(next - 1);
    cut.erase(10, 1);
    stream += cut;
    const std::string after = frame(next);
    const std::size_t rest_at = stream.size() + 2;  // the sync byte and the tick's first byte come first
    for (std::uint64_t tick = next; tick < next + 100; ++tick) stream += frame(tick);
    std::vector<std::size_t> chunks{0};
    for (std::size_t c : reads_of(rest_at)) chunks.push_back(c);
    chunks.insert(chunks.end(), {0, 0, 0});  // at rest
    for (std::size_t c : reads_of(stream.size() - rest_at)) chunks.push_back(c);
    ASSERT_EQ(after[1], next == 170 ? '\xAA' : '#');

    const test::MonitorRun run = run_monitor({.stream = stream, .chunks = chunks});
    std::vector<std::uint64_t> shown;
    for (const TelemetryFrame& f : run.frames) {
      shown.push_back(tick_of(f));
      EXPECT_EQ(f.values, (std::vector<std::pair<std::string, double>>{{"a", 0.5}, {"b", 0.0}})) << shown.back();
    }
    EXPECT_EQ(shown, join(ticks(0, next - 2), ticks(next, next + 99)));
    EXPECT_EQ(run.result.refused, TelemetryRefusals{.incomplete = 1});
  }
}

// Two frames ahead of the stream by a second, the second going on from the first, then
// a handshake line: the decoder cannot tell them from frames after a gap. The frames
// after the handshake go on from the line before them, which is kept.
TEST(RttStreamFaults, TwoFramesAheadBeforeAHandshakeAreDroppedAndTheStreamGoesOn) {
  const std::string stream = k_one_column + counted(1, 50) + counted(1050, 1051) + k_one_column + counted(51, 400);
  const test::MonitorRun run = run_monitor({.stream = stream});
  EXPECT_EQ(shown_ticks(run), join(ticks(1, 50), ticks(51, 400)));
  EXPECT_EQ(run.result.refused, TelemetryRefusals{.ahead = 2});
  EXPECT_EQ(run.result.restarts, 0u);
}

// A watchdog reset: the firmware begins again, sends its handshake (from init, then
// at tick 0) and counts from tick 0. A new stream starts, and the monitor says so.
TEST(RttStreamFaults, ABoardThatRestartsStartsANewStream) {
  std::string stream = k_one_column;
  for (std::uint64_t tick = 0; tick < 1500; ++tick) stream += (tick % 1000 == 0 ? k_one_column : "") + counted(tick);
  stream += k_one_column;  // init of the new run
  for (std::uint64_t tick = 0; tick < 1200; ++tick) stream += (tick % 1000 == 0 ? k_one_column : "") + counted(tick);
  const test::MonitorRun run = run_monitor({.stream = stream});
  ASSERT_EQ(run.frames.size(), 2700u);
  std::vector<std::uint64_t> first, second;
  for (std::size_t i = 0; i < run.frames.size(); ++i) {
    EXPECT_EQ(run.frames[i].starts_stream, i == 0 || i == 1500) << i;
    (i < 1500 ? first : second).push_back(tick_of(run.frames[i]));
  }
  EXPECT_EQ(first, ticks(0, 1499));
  EXPECT_EQ(second, ticks(0, 1199));
  EXPECT_EQ(said(run), (std::vector<std::string>{"# [Binary Mode Active] Dt=0.001000, Cols=1\n",
                                                 "# Board restarted at t = 1.499 s (the firmware began again at "
                                                 "tick 0)\n",
                                                 "# Telemetry totals: 1 restart\n"}));
  EXPECT_EQ(run.result.refused, TelemetryRefusals{});
  EXPECT_EQ(run.result.restarts, 1u);
  EXPECT_EQ(run.result.skipped, 0u);

  // One frame going back between two handshakes, the stream going on after them: no
  // new run, as the frame after it does not continue it.
  const test::MonitorRun lone = run_monitor(
      {.stream = k_one_column + counted(0, 999) + k_one_column + counted(10) + k_one_column + counted(1000, 1100)});
  EXPECT_EQ(shown_ticks(lone), ticks(0, 1100));
  EXPECT_EQ(lone.result.refused, TelemetryRefusals{.backwards = 1});
  EXPECT_EQ(lone.result.restarts, 0u);
}

// A board in a crash loop begins again after every few ticks, each time with its
// handshake from init and again at tick 0; a read brings one run, 10 ms after the one
// before. Every frame of every run is shown, each run a new stream, and the restarts
// are said as a loop, at the 2nd, the 10th... and in the totals: how many came, and
// within how long (from the read before the first to the read of the last).
TEST(RttStreamFaults, ABoardThatRestartsAgainAndAgainIsSaidAndEveryFrameShown) {
  for (const std::uint64_t length : {1, 2, 3}) {
    SCOPED_TRACE(::testing::Message() << "runs of " << length << " ticks");
    std::string stream;
    std::vector<std::size_t> chunks{0};
    std::vector<std::uint64_t> sent;
    for (int r = 0; r < 50; ++r) {
      const std::string bytes = k_one_column + k_one_column + counted(0, length - 1);
      stream += bytes;
      chunks.push_back(bytes.size());
      for (std::uint64_t tick = 0; tick < length; ++tick) sent.push_back(tick);
    }
    const test::MonitorRun run = run_monitor({.stream = stream, .chunks = chunks});
    EXPECT_EQ(shown_ticks(run), sent);
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < run.frames.size(); ++i)
      if (run.frames[i].starts_stream) starts.push_back(i);
    std::vector<std::size_t> runs;
    for (std::size_t i = 0; i < sent.size(); i += length) runs.push_back(i);
    EXPECT_EQ(starts, runs) << "the frames that start a stream";
    const std::string end = "0.00" + std::to_string(length - 1) + " s";
    EXPECT_EQ(said(run), (std::vector<std::string>{
                             "# [Binary Mode Active] Dt=0.001000, Cols=1\n",
                             "# Board restarted at t = " + end + " (the firmware began again at tick 0)\n",
                             "# Board restarted at t = " + end +
                                 ": the board restarts again and again: 2 restarts in 0.02 s\n",
                             "# Board restarted at t = " + end +
                                 ": the board restarts again and again: 10 restarts in 0.1 s\n",
                             "# Telemetry totals: 49 restarts in 0.49 s\n",
                         }));
    EXPECT_EQ(run.result.restarts, 49u);
    EXPECT_EQ(run.result.refused, TelemetryRefusals{});
  }
}

// A board that restarts before its first frame (its start fails) prints its handshake
// line again and again and no frame. A firmware prints the line as it starts and before
// every 1000th tick, so two may come together; from the third in a row it is said, at
// the 3rd, the 10th... and in the totals. Once the board gets to its frames again, they
// start a new stream.
TEST(RttStreamFaults, ABoardThatRestartsBeforeItsFirstFrameIsSaid) {
  std::string starts;
  for (int k = 0; k < 12; ++k) starts += k_one_column;
  const struct {
    const char* label;
    std::string stream;
    std::vector<std::uint64_t> shown;
    std::vector<std::string> said;
  } cases[] = {
      {"from the start", k_one_column + starts + k_one_column, {},
       {"# [Binary Mode Active] Dt=0.001000, Cols=1\n",
        "# Board restarted again and again before its first frame: 3 handshakes and no frame\n",
        "# Board restarted again and again before its first frame: 10 handshakes and no frame\n",
        "# Telemetry totals: 13 handshakes without a frame\n"}},
      {"after 100 frames, then frames again",
       k_one_column + counted(0, 99) + starts + k_one_column + k_one_column + counted(0, 9),
       join(ticks(0, 99), ticks(0, 9)),
       {"# [Binary Mode Active] Dt=0.001000, Cols=1\n",
        "# Board restarted again and again before its first frame: 3 handshakes and no frame\n",
        "# Board restarted again and again before its first frame: 10 handshakes and no frame\n",
        "# Board restarted at t = 0.099 s (the firmware began again at tick 0)\n",
        "# Telemetry totals: 1 restart, 14 handshakes without a frame\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const test::MonitorRun run = run_monitor({.stream = c.stream});
    EXPECT_EQ(shown_ticks(run), c.shown);
    EXPECT_EQ(said(run), c.said);
  }
}

// Text before a handshake: every complete line a read brings is passed on at once, so
// that a firmware printing faster than a line per cycle builds no backlog.
TEST(RttStreamFaults, EveryLineReadIsPassedOn) {
  std::string stream;
  for (int k = 0; k < 400; ++k) stream += "sample " + std::to_string(k) + "\n";
  const test::MonitorRun run = run_monitor({.stream = stream, .idle_reads = 1});
  std::string text;
  for (const std::string& line : said(run)) text += line;
  EXPECT_EQ(text, stream);
}

// A run of K corrupted ticks far ahead (from 1050), then the stream going on where it
// left: the outliers are never shown, every genuine frame is, and a handshake after
// the run makes no restart of it. The old grid wins whatever K, also when the run
// spans several reads: reads of all the buffer holds (1023 bytes, 78 of these frames),
// or of 10 frames each, as a live stream of 1 ms ticks brings them.
TEST(RttStreamFaults, ARunOfOutlierTicksLosesToTheStreamThatGoesOn) {
  for (const bool live : {false, true}) {
    for (const bool handshake : {false, true}) {
      for (const std::uint64_t k : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 17, 18, 50, 200}) {
        SCOPED_TRACE(::testing::Message() << k << " outliers" << (handshake ? ", then a handshake" : "")
                                          << (live ? ", 10 frames a read" : ""));
        const std::string stream = k_one_column + counted(1, 50) + counted(1050, 1050 + k - 1) +
                                   (handshake ? k_one_column : "") + counted(51, 400);
        std::vector<std::size_t> chunks;
        if (live) chunks.assign(stream.size() / 130 + 1, 130);
        const test::MonitorRun run = run_monitor({.stream = stream, .chunks = chunks});
        EXPECT_EQ(shown_ticks(run), ticks(1, 400));
        EXPECT_EQ(run.result.restarts, 0u);
        for (const std::string& line : said(run)) EXPECT_FALSE(line.starts_with("# Board restarted")) << line;
        // Each outlier refused or dropped, none of the genuine frames.
        EXPECT_EQ(run.result.refused.ahead + run.result.refused.incomplete, k);
        EXPECT_EQ(run.result.refused.backwards, 0u);
      }
    }
  }
}

// A jump ahead inside a read, where the firmware cannot have skipped, and the stream
// goes on there alone: its frames wait for the old grid to come back, and once they
// have gone on for 2 s of their ticks they are the stream's, said so, and shown.
TEST(RttStreamFaults, AJumpTheStreamGoesOnAloneFromIsTakenAfterTwoSeconds) {
  const std::string stream = k_one_column + counted(1, 50) + counted(1050, 4050);
  const test::MonitorRun run =
      run_monitor({.stream = stream, .chunks = std::vector<std::size_t>(stream.size() / 130 + 1, 130)});
  EXPECT_EQ(shown_ticks(run), join(ticks(1, 50), ticks(1050, 4050)));
  EXPECT_EQ(said(run), (std::vector<std::string>{
                           "# [Binary Mode Active] Dt=0.001000, Cols=1\n",
                           "# Telemetry: the ticks jumped ahead from 0.050 s to 1.050 s, where the firmware cannot "
                           "have skipped; shown, as they have gone on from there for 2 s\n",
                       }));
  EXPECT_EQ(run.result.refused, TelemetryRefusals{});
}

// Frames lost to damaged bytes are counted by the ticks the stream goes on at: 100
// frames' worth of bytes without a sync byte, after a frame cut short, lose 101 frames.
// At the end of the stream (Stop or E-STOP) every count is said once as a total.
TEST(RttStreamFaults, EveryFrameLostIsCountedAndTheTotalsAreSaidAtTheEnd) {
  std::string cut = counted(50);
  cut.erase(11, 1);
  const std::string junk(1300, '\x11');
  const std::string stream = k_one_column + counted(0, 49) + cut + junk + counted(151, 300);
  for (const bool estop : {false, true}) {
    SCOPED_TRACE(estop ? "E-STOP" : "Stop");
    const test::MonitorRun run = run_monitor({.stream = stream, .estop = estop});
    EXPECT_EQ(shown_ticks(run), join(ticks(0, 49), ticks(151, 300)));
    const std::vector<std::string> lines = estop ? std::vector(run.output.begin() + 2, run.output.end()) : said(run);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "# [Binary Mode Active] Dt=0.001000, Cols=1\n",
                         std::string(k_dropped_line) + "1 dropped)\n",
                         std::string(k_dropped_line) + "101 dropped)\n",
                         "# Telemetry totals: 101 dropped\n",
                     }));
  }

  // Counts said at 1, 10, 100, then the totals of each kind once: 23 frames skipped by
  // the firmware (one frame in every thirteenth tick), 2 restarts (within two reads).
  std::string skipping = k_one_column;
  for (std::uint64_t tick = 0; tick < 300; ++tick)
    if (tick % 13 != 12) skipping += counted(tick);
  for (int run = 0; run < 2; ++run) skipping += k_one_column + k_one_column + counted(0, 99);
  // The first read brings the first frame alone: skips after it are counted.
  const test::MonitorRun run = run_monitor({.stream = skipping, .chunks = {k_one_column.size() + 13}});
  const std::vector<std::string> lines = said(run);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "# Telemetry totals: 23 skipped by the firmware, 2 restarts in 0.02 s\n");
  EXPECT_EQ(run.result.skipped, 23u);
  EXPECT_EQ(run.result.restarts, 2u);
}

// The firmware skips whole frames, and only while its up buffer is full, which a read
// then empties: a skip lies where a read ended, between two frames. A link that loses
// bytes between two reads loses them anywhere. Exactly one frame length lost from
// inside frame 100 joins its head to frame 101's tail, and frame 102 follows that on
// the grid: the joined frame is never shown, and the frames lost are dropped, not
// skipped by the firmware. The value bytes differ from tick to tick in every byte, so
// a joined frame shows as a value not sent for its tick.
TEST(RttStreamFaults, OneFrameLengthLostBetweenReadsIsDroppedNotSkipped) {
  const auto value = [](std::uint64_t tick) { return static_cast<std::int32_t>(tick * 0x9E3779B1u + 0x01010101u); };
  const auto frame = [&](std::uint64_t tick) { return std::string(FrameBytes(tick).i32(value(tick))); };
  constexpr std::size_t k_length = 13;
  std::string whole = k_one_column;
  for (std::uint64_t tick = 0; tick < 300; ++tick) whole += frame(tick);
  const std::size_t frame100 = k_one_column.size() + 100 * k_length;
  // The stream with `lost` bytes taken out at `at`, the reads ending there; with `rest`,
  // the next read ends where frame 101 would and the stream rests there a while.
  const auto scenario = [&](std::size_t at, std::size_t lost, bool rest = false) {
    std::vector<std::size_t> chunks{0};
    for (std::size_t c : reads_of(at)) chunks.push_back(c);
    std::size_t after = at;
    if (rest) {
      chunks.insert(chunks.end(), {frame100 + k_length - at, 0, 0, 0});
      after = frame100 + k_length;
    }
    for (std::size_t c : reads_of(whole.size() - after - lost)) chunks.push_back(c);
    return MonitorScenario{.stream = whole.substr(0, at) + whole.substr(at + lost), .chunks = chunks};
  };
  const struct {
    std::string label;
    MonitorScenario scenario;
    std::vector<std::uint64_t> shown;
    std::uint64_t dropped, skipped;
    std::string totals;
  } cases[] = {
      {"cut 1 byte into frame 100 (its sync byte stays: frame 101 is whole)", scenario(frame100 + 1, k_length),
       join(ticks(0, 99), ticks(101, 299)), 1, 0, "# Telemetry totals: 1 dropped\n"},
      {"cut in frame 100's tick", scenario(frame100 + 2, k_length), join(ticks(0, 99), ticks(102, 299)), 2, 0,
       "# Telemetry totals: 2 dropped\n"},
      {"cut after frame 100's tick", scenario(frame100 + 9, k_length), join(ticks(0, 99), ticks(102, 299)), 2, 0,
       "# Telemetry totals: 2 dropped\n"},
      {"cut in frame 100's value", scenario(frame100 + 11, k_length), join(ticks(0, 99), ticks(102, 299)), 2, 0,
       "# Telemetry totals: 2 dropped\n"},
      {"cut before frame 100's last byte", scenario(frame100 + 12, k_length), join(ticks(0, 99), ticks(102, 299)), 2,
       0, "# Telemetry totals: 2 dropped\n"},
      {"cut in frame 100's value, the stream resting after the joined frame", scenario(frame100 + 11, k_length, true),
       join(ticks(0, 99), ticks(102, 299)), 2, 0, "# Telemetry totals: 2 dropped\n"},
      {"the firmware skips frame 100, a read ending before it", scenario(frame100, k_length),
       join(ticks(0, 99), ticks(101, 299)), 0, 1, "# Telemetry totals: 1 skipped by the firmware\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const test::MonitorRun run = run_monitor(c.scenario);
    std::vector<std::uint64_t> shown;
    for (const TelemetryFrame& f : run.frames) {
      shown.push_back(tick_of(f));
      EXPECT_EQ(f.values.at(0).second, static_cast<double>(value(shown.back()))) << "tick " << shown.back();
    }
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(run.result.refused, TelemetryRefusals{.incomplete = c.dropped});
    EXPECT_EQ(run.result.skipped, c.skipped);
    const std::vector<std::string> lines = said(run);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.totals);
  }
}

// Frames around a damaged one: the newest frame is shown once nothing follows it, also
// after a frame dropped before it; a frame that lost a value byte is never shown, also
// when the stream rests right after the next frame's sync byte, whose 0xAA would read
// as its last value byte.
TEST(RttStreamFaults, AFrameNextToADamagedOneIsShownRightOrNotAtAll) {
  std::string cut98 = counted(98);
  cut98.erase(10, 1);
  {
    SCOPED_TRACE("a byte lost in the frame before the last");
    const std::string stream = k_one_column + counted(0, 97) + cut98 + counted(99);
    const test::MonitorRun run = run_monitor({.stream = stream});
    EXPECT_EQ(shown_ticks(run), join(ticks(0, 97), {99}));
  }
  {
    SCOPED_TRACE("a value byte lost, a pause after the next sync byte");
    const std::string head = k_one_column + counted(0, 49);
    std::string cut50 = counted(50);
    cut50.erase(12, 1);  // the top byte of the value
    const std::string stream = head + cut50 + counted(51, 120);
    std::vector<std::size_t> chunks{0};
    for (std::size_t c : reads_of(head.size() + cut50.size() + 1)) chunks.push_back(c);
    chunks.insert(chunks.end(), {0, 0, 0});
    chunks.push_back(stream.size() - (head.size() + cut50.size() + 1));
    const test::MonitorRun run = run_monitor({.stream = stream, .chunks = chunks});
    EXPECT_EQ(shown_ticks(run), join(ticks(0, 49), ticks(51, 120)));
  }
}

// Frames with ticks behind the grid, then the stream going on where it left: the grid
// holds around them, so only the frames behind are refused, and the genuine frame just
// before them is shown however many follow it (71, 72, 33, 73 and 71, 72, 33, 34, 73
// alike), also when they span reads or the stream rests among them, and when a tick
// further ahead than any step comes first (dropped with the one behind it).
TEST(RttStreamFaults, TicksBehindTheGridCostOnlyTheirOwnFrames) {
  const auto refused = [](const char* time, const char* before, int count) {
    return "# Telemetry frame refused: its time " + std::string(time) + " s goes back before " + before + " s (" +
           std::to_string(count) + " refused)\n";
  };
  const std::string binary = "# [Binary Mode Active] Dt=0.001000, Cols=1\n";
  const std::string one = k_one_column + counted(0, 72) + counted(33) + counted(73, 200);
  const std::string two = k_one_column + counted(0, 72) + counted(33, 34) + counted(73, 200);
  const std::string run17 = k_one_column + counted(1, 50) + counted(33, 49) + counted(51, 400);
  // A tick further ahead than any step (which the decoder drops with the frame before
  // it), then one going back; a read ends after 50, as when the firmware wrote no more.
  const std::string far_then_back = k_one_column + counted(1, 50) + counted(std::uint64_t{1} << 40) + counted(33) +
                                    counted(51, 400);
  const std::size_t after_50 = k_one_column.size() + 50 * 13;
  std::vector<std::size_t> ending_after_50{after_50};
  for (std::size_t c : reads_of(far_then_back.size() - after_50)) ending_after_50.push_back(c);
  // Reads up to five bytes into the second frame behind, the stream at rest there a
  // while, then the rest: the frame before them is told once the rest comes.
  const std::size_t in_34 = k_one_column.size() + 73 * 13 + 13 + 5;
  std::vector<std::size_t> resting{0};
  for (std::size_t c : reads_of(in_34)) resting.push_back(c);
  resting.insert(resting.end(), {0, 0, 0});
  for (std::size_t c : reads_of(two.size() - in_34)) resting.push_back(c);
  const std::vector<std::size_t> live(run17.size() / 130 + 1, 130);  // 10 frames a read
  const struct {
    const char* label;
    MonitorScenario scenario;
    std::vector<std::uint64_t> shown;
    std::uint64_t backwards;
    std::vector<std::string> said;
    std::uint64_t dropped = 0;
  } cases[] = {
      {"71, 72, 33, 73", {.stream = one}, ticks(0, 200), 1,
       {binary, refused("0.033", "0.072", 1), "# Telemetry totals: 1 refused\n"}},
      {"71, 72, 33, 34, 73", {.stream = two}, ticks(0, 200), 2,
       {binary, refused("0.033", "0.072", 1), "# Telemetry totals: 2 refused\n"}},
      {"71, 72, 33, 34, 73, resting inside 34", {.stream = two, .chunks = resting}, ticks(0, 200), 2,
       {binary, refused("0.033", "0.072", 1), "# Telemetry totals: 2 refused\n"}},
      {"1 to 50, 33 to 49, 51", {.stream = run17}, ticks(1, 400), 17,
       {binary, refused("0.033", "0.050", 1), refused("0.042", "0.050", 10), "# Telemetry totals: 17 refused\n"}},
      {"1 to 50, 33 to 49, 51, 10 frames a read", {.stream = run17, .chunks = live}, ticks(1, 400), 17,
       {binary, refused("0.033", "0.050", 1), refused("0.042", "0.050", 10), "# Telemetry totals: 17 refused\n"}},
      {"1 to 50, far ahead, 33, 51", {.stream = far_then_back, .chunks = ending_after_50}, ticks(1, 400), 0,
       {binary,
        "# Telemetry frame dropped: the bytes after it do not begin the next frame, so it may not be whole (2 "
        "dropped)\n",
        "# Telemetry totals: 2 dropped\n"},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const test::MonitorRun run = run_monitor(c.scenario);
    EXPECT_EQ(shown_ticks(run), c.shown);
    EXPECT_EQ(run.result.refused, (TelemetryRefusals{.backwards = c.backwards, .incomplete = c.dropped}));
    EXPECT_EQ(said(run), c.said);
  }
}

// A firmware that begins again prints a text line before its handshake: the line is
// passed on, and the old run's last frame, which it follows, is shown.
TEST(RttStreamFaults, ATextLineBeforeARestartsHandshakeIsPassedOn) {
  const std::string stream = k_one_column + counted(0, 1500) + "booting\n" + k_one_column + k_one_column + counted(0, 99);
  const test::MonitorRun run = run_monitor({.stream = stream});
  EXPECT_EQ(shown_ticks(run), join(ticks(0, 1500), ticks(0, 99)));
  EXPECT_EQ(said(run), (std::vector<std::string>{"# [Binary Mode Active] Dt=0.001000, Cols=1\n", "booting\n",
                                                 "# Board restarted at t = 1.500 s (the firmware began again at "
                                                 "tick 0)\n",
                                                 "# Telemetry totals: 1 restart\n"}));
}

// Times are said to the digits the tick gives, without binary noise: tick 1501 at
// 0.001 s is 1.501 s, not 1.5010000000000001 s.
TEST(RttStreamFaults, TimesAreSaidToTheDigitsOfTheTick) {
  const std::string stream = k_one_column + counted(0, 1501) + k_one_column + counted(0, 50) + k_one_column +
                             counted(20) + k_one_column + counted(51, 60);
  const test::MonitorRun run = run_monitor({.stream = stream});
  const std::vector<std::string> lines = said(run);
  EXPECT_TRUE(std::find(lines.begin(), lines.end(),
                        "# Board restarted at t = 1.501 s (the firmware began again at tick 0)\n") != lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(std::find(lines.begin(), lines.end(),
                        "# Telemetry frame refused: its time 0.020 s goes back before 0.050 s (1 refused)\n") !=
              lines.end())
      << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace qv
