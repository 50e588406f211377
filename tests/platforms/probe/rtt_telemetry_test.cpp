/*
 * Checks how a handshake line becomes a TelemetryFormat, how TelemetryDecoder cuts a byte stream
 * into frames with that format, and how TelemetryPace judges the times of frames. Most tests walk
 * a table of cases, each with its own format, decoder or pace, so no state leaks from one row to
 * the next. Decoding hands each frame to a callback, whose Outcome decides whether its bytes count
 * as used; the returned byte count tells the caller where to resume. Pace is tested apart from
 * decoding, with times passed in instead of read from a clock.
 */
#include "platforms/stm32/probe/rtt_telemetry.h"

#include <gtest/gtest.h>

#include <cmath>

#include "model/column_names.h"
#include "platforms/probe/rtt_fixture.h"

namespace qv {
namespace {

// Each row gives one line and the whole format expected from it. Fields that are absent or refused
// leave text format and a period of 0.001, so a row that expects those values also tests the
// fallback.
TEST(RttTelemetry, Handshakes) {
  const struct {
    const char* label;
    std::string_view line;
    bool binary;
    double period;
    std::vector<TelemetryColumn> columns;
    std::size_t frame_length;
    // Defaults to empty, so a row names refused periods only when it expects some. They are
    // expected in line order and spelled as in the line.
    std::vector<std::string_view> refused_periods{};
  } cases[] = {
      {"four columns", "#QV,Fmt=Bin,Dt=0.001000,Cols=a:Float;b:Logic;c:Q31;d:Integer", true, 0.001,
       {{"a", "Float"}, {"b", "Logic"}, {"c", "Q31"}, {"d", "Integer"}}, 22},
      {"text, fields in any order", "  #QV,Cols=t:Float,Dt=0.01,Fmt=Text", false, 0.01, {{"t", "Float"}}, 13},
      {"the last Fmt counts", "#QV,Fmt=Text,Fmt=Bin", true, 0.001, {}, 9},
      {"no Fmt is text", "#QV,Dt=0.002", false, 0.002, {}, 9},
      {"bad or non-finite periods keep 0.001", "#QV,Fmt=Bin,Dt=1ms,Dt=,Dt=nan,Dt=inf", true, 0.001, {}, 9,
       {"1ms", "", "nan", "inf"}},
      {"a period is above 0 and at most an hour", "#QV,Fmt=Bin,Dt=1e308,Dt=-1,Dt=0,Dt=-0,Dt=3600.5,Dt=NaN", true, 0.001,
       {}, 9, {"1e308", "-1", "0", "-0", "3600.5", "NaN"}},
      {"the longest and a short period", "#QV,Dt=3600", false, 3600, {}, 9},
      {"a refused period leaves an earlier good one", "#QV,Dt=0.01,Dt=-1", false, 0.01, {}, 9, {"-1"}},
      {"the tiniest period is still a period", "#QV,Dt=5e-324", false, 5e-324, {}, 9},
      {"a column needs exactly one colon; unknown types keep their 4 bytes",
       "#QV,Fmt=Bin,Cols=y;x:Int16;a:b:c;:Logic;z:float", true, 0.001, {{"x", "Int16"}, {"", "Logic"}, {"z", "float"}},
       18},
      {"white space at the end belongs to the last field", "#QV,Fmt=Bin,Cols=a:Float ", true, 0.001,
       {{"a", "Float "}}, 13},
      {"two Cols fields append", "#QV,Cols=a:Float,Cols=b:Logic", false, 0.001, {{"a", "Float"}, {"b", "Logic"}}, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(is_handshake(c.line));
    TelemetryFormat format;
    EXPECT_EQ(parse_handshake(c.line, format), c.refused_periods);
    EXPECT_EQ(format.binary, c.binary);
    // Exact equality is intended: the parsed text must give the same double as the literal. The
    // 5e-324 row, the smallest double above zero, would fail if parsing rounded it to 0.
    EXPECT_EQ(format.period, c.period);
    EXPECT_EQ(format.columns, c.columns);
    // A frame is 1 sync byte, 8 tick bytes and the columns. Logic takes 1 byte and other types 4,
    // so Float, Logic, Q31 and Integer give 9 + 4 + 1 + 4 + 4 = 22. The length is worked out for
    // text formats too.
    EXPECT_EQ(TelemetryDecoder(format).frame_length(), c.frame_length);
  }
  // The marker must open the line, apart from leading spaces as in the second row, and must be
  // complete.
  EXPECT_FALSE(is_handshake("Time,#QV"));
  EXPECT_FALSE(is_handshake("#Q"));
}

// Frames as the generated firmware writes them: sync byte, the tick count before this
// cycle's increment, then per column f32, i32 (Integer, raw Q31) or one Logic byte, and
// the timing and controller columns as i32.
TEST(RttTelemetry, ColumnNamesCannotSplitTheHandshake) {
  TelemetryFormat format;
  // Left as they are, the comma would end the Cols field, the semicolon would start another
  // column, and a second colon would get the column refused. The name must therefore arrive with
  // all three replaced by underscores.
  parse_handshake("#QV,Fmt=Bin,Cols=" + telemetry_column_name("x,y;z:w") + ":Float", format);
  EXPECT_EQ(format.columns, (std::vector<TelemetryColumn>{{"x_y_z_w", "Float"}}));
}

TEST(RttTelemetry, FramesOfTheFirmwareWriterDecodeToItsValues) {
  TelemetryFormat format;
  parse_handshake(
      "#QV,Fmt=Bin,Dt=0.000250,Cols=speed:Float;enable:Logic;duty:Q31;count:Integer;exec_us:Integer;"
      "spi1_stall:Integer",
      format);
  TelemetryDecoder decoder(format);
  // Must hold before the samples are decoded: the sum follows the column order of the handshake,
  // and one wrong width would shift every later column.
  ASSERT_EQ(decoder.frame_length(), 9u + 4 + 1 + 4 + 4 + 4 + 4);

  struct Sample {
    std::uint64_t tick;
    float speed;
    bool enable;
    std::int32_t duty, count, exec_us, stall;
  };
  // Mostly limits: the lowest finite float, the smallest subnormal one, both ends of int32, and a
  // 48-bit tick that a double still holds exactly.
  const Sample samples[] = {
      {0, 0.0f, false, 0, 0, 0, 0},
      {1, 1.1f, true, -0x4000'0000, 12345, 17, 3},
      {4000, -3.4028235e38f, true, INT32_MAX, INT32_MIN, 250, 0},
      {0xFFFF'FFFF'FFFFull, 1e-45f, false, INT32_MIN, -1, 0, 9},
  };
  // Each frame alone, as the last of a stream at rest: the ticks are far apart.
  std::vector<TelemetryFrame> frames;
  for (const Sample& s : samples) {
    const std::string frame =
        test::FrameBytes(s.tick).f32(s.speed).u8(s.enable).i32(s.duty).i32(s.count).i32(s.exec_us).i32(s.stall);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.data());
    // No at_rest argument is passed, and the full 30 bytes can only be used if the default means
    // at rest, since nothing follows the frame to confirm it.
    EXPECT_EQ(decoder.decode_frames({bytes, frame.size()},
                                    [&](DecodedFrame&& f) {
                                      EXPECT_EQ(f.tick, s.tick);
                                      frames.push_back(std::move(f.frame));
                                      return TelemetryDecoder::Outcome::Taken;
                                    }),
              frame.size());
  }
  // Stops the test on a mismatch, as the loop below uses one index for both lists.
  ASSERT_EQ(frames.size(), std::size(samples));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Sample& s = samples[i];
    // Raw Q31 is divided by 2^31: -0x40000000 becomes -0.5 and INT32_MIN becomes -1. Widening the
    // float to double is exact, so whole frames can be compared with ==.
    const TelemetryFrame expected{static_cast<double>(s.tick) * 0.00025,
                                  {{"speed", double{s.speed}},
                                   {"enable", s.enable ? 1.0 : 0.0},
                                   {"duty", std::ldexp(static_cast<double>(s.duty), -31)},
                                   {"count", static_cast<double>(s.count)},
                                   {"exec_us", static_cast<double>(s.exec_us)},
                                   {"spi1_stall", static_cast<double>(s.stall)}}};
    EXPECT_EQ(frames[i], expected) << "frame " << i;
  }
}

// Decoding stops where the bytes cannot tell yet, and at a frame the receiver keeps;
// bytes before the first frame are dropped once the frame after it confirms it.
TEST(RttTelemetry, DecodingStopsWhereTheBytesCannotTellOrAFrameIsKept) {
  using O = TelemetryDecoder::Outcome;
  TelemetryFormat format;
  parse_handshake("#QV,Fmt=Bin,Cols=v:Integer", format);
  const std::string one = test::FrameBytes(1).i32(10), two = test::FrameBytes(2).i32(20);
  // Plays back the given outcomes, one per frame, and answers Taken once they run out. The index
  // comes from the size of values, which keeps growing when a block passes the same vector again.
  const auto decode = [&](TelemetryDecoder& decoder, const std::string& stream, bool at_rest,
                          const std::vector<O>& outcomes, std::vector<double>& values) {
    return decoder.decode_frames({reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()},
                                 [&](DecodedFrame&& f) {
                                   values.push_back(f.frame.values.at(0).second);
                                   return values.size() <= outcomes.size() ? outcomes[values.size() - 1] : O::Taken;
                                 },
                                 at_rest);
  };
  {
    // A kept frame reaches the callback but its bytes stay unused: 13 of 26 here. The caller
    // offers them again, so 20 shows up twice in values.
    TelemetryDecoder decoder(format);
    std::vector<double> values;
    EXPECT_EQ(decode(decoder, one + two, true, {O::Taken, O::Kept}, values), 13u) << "the kept frame stays";
    EXPECT_EQ(decode(decoder, two, true, {}, values), 13u);
    EXPECT_EQ(values, (std::vector<double>{10, 20, 20}));
  }
  {
    // At rest does not help when something unfinished follows: the whole frame waits behind the 2
    // extra bytes, and a frame cut to 12 of its 13 bytes waits as well.
    TelemetryDecoder decoder(format);
    std::vector<double> values;
    EXPECT_EQ(decode(decoder, one + "\xAA\x03", true, {}, values), 0u) << "a piece of a frame after it cannot tell";
    EXPECT_EQ(decode(decoder, one.substr(0, 12), true, {}, values), 0u) << "a partial frame waits";
    EXPECT_TRUE(values.empty());
  }
  {
    // The same 15 bytes are offered twice, as a caller would after a return of 0. At rest, the 2
    // leading bytes and the frame go together, and the dropped bytes do not count as an incomplete
    // frame.
    TelemetryDecoder decoder(format);
    std::vector<double> values;
    EXPECT_EQ(decode(decoder, "\x01\x02" + one, false, {}, values), 0u) << "nothing confirms the frame after them";
    EXPECT_EQ(decode(decoder, "\x01\x02" + one, true, {}, values), 15u) << "at rest the frame ending the bytes is whole";
    EXPECT_EQ(decode(decoder, two, true, {}, values), 13u);
    EXPECT_EQ(values, (std::vector<double>{10, 20}));
    EXPECT_EQ(decoder.incomplete(), 0u);
  }
}

// A frame may not go back, nor get ahead of the last accepted one by more than the host
// time since then (twice over) plus the unread up buffer and a second; the first by 30 s
// more, as the firmware started before the monitor.
TEST(RttTelemetry, PaceRefusesTimesTheTickRateCannotReach) {
  using V = TelemetryPace::Verdict;
  using std::chrono::milliseconds;
  // A fixed time point keeps the verdicts independent of when and how fast the test runs.
  const TelemetryPace::Clock::time_point start{};
  const double huge = 18446744073709551615.0 * 0.001;  // u64 max ticks of 1 ms
  const struct {
    const char* label;
    double first;  // accepted at 100 ms
    double next;
    // Counted from start, not from the accepted frame: 600 ms means 500 ms have passed since then.
    // The limit is then 5 + 1 + 1.024 + 1 = 8.024 s, between the two rows at 8.023 and 8.025.
    milliseconds next_at;
    V verdict;
  } cases[] = {
      {"one tick on", 5.0, 5.001, milliseconds(110), V::Accepted},
      {"the same tick again", 5.0, 5.0, milliseconds(110), V::Accepted},
      {"one tick back", 5.0, 4.999, milliseconds(110), V::Backwards},
      {"back to zero", 5.0, 0.0, milliseconds(10'000), V::Backwards},
      // 2 × 0.5 s + 1.024 s + 1 s
      {"just within the allowance", 5.0, 8.023, milliseconds(600), V::Accepted},
      {"a few ticks on", 5.0, 5.03, milliseconds(110), V::Accepted},
      {"just beyond it", 5.0, 8.025, milliseconds(600), V::TooFarAhead},
      {"a long silence allows a long jump", 5.0, 65.0, milliseconds(40'000), V::Accepted},
      {"u64 max ticks", 5.0, huge, milliseconds(10'000), V::TooFarAhead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TelemetryPace pace(0.001, start);
    // check only judges, and accept is what moves the reference point, so both are needed before
    // the next time can be measured against this one.
    ASSERT_EQ(pace.check(c.first, start + milliseconds(100)), V::Accepted);
    pace.accept(c.first, start + milliseconds(100));
    EXPECT_EQ(pace.check(c.next, start + c.next_at), c.verdict);
  }

  // With nothing accepted and no time passed, the limit is 30 + 1.024 + 1 = 32.024 s, so 32 passes
  // and 33 does not.
  const TelemetryPace fresh(0.001, start);
  EXPECT_EQ(fresh.check(32.0, start + milliseconds(0)), V::Accepted) << "the attach took a while";
  EXPECT_EQ(fresh.check(33.0, start + milliseconds(0)), V::TooFarAhead);
  EXPECT_EQ(fresh.check(huge, start + milliseconds(0)), V::TooFarAhead);
  // The backlog share is counted in ticks and grows with the period: at 1 s per tick it alone
  // allows 1024 s.
  EXPECT_EQ(TelemetryPace(1.0, start).check(1000.0, start), V::Accepted) << "1024 ticks of backlog";
}

// A frame is decoded once the bytes after it show it whole; until they can tell, it
// waits, unless nothing follows it and the stream is at rest; what follows it otherwise
// drops it, counted.
TEST(RttTelemetry, AFrameIsDecodedOnceTheNextOneShowsItWhole) {
  const std::string handshake = "#QV,Fmt=Bin,Cols=v:Integer";
  TelemetryFormat format;
  parse_handshake(handshake, format);
  // Both frames are 13 bytes and one tick apart, so next continues the grid that frame starts. The
  // handshake is 26 bytes, or 27 with its line feed.
  const std::string frame = test::FrameBytes(5).i32(50), next = test::FrameBytes(6).i32(60);
  const struct {
    const char* label;
    std::string after;
    bool at_rest;
    // Compared only in rows where incomplete is 0.
    std::size_t used;  // of the frame and what follows
    // In the last rows with tick 4, what comes third decides. Ticks 5, 4, 6: 6 goes on from 5, so
    // all three frames are shown. Ticks 5, 4, 5: the last does not go on from the first, so 50 is
    // dropped and 40 and 70 are shown.
    std::vector<double> shown;
    std::uint64_t incomplete;
  } cases[] = {
      {"nothing after it, more to come", "", false, 0, {}, 0},
      {"nothing after it, at rest", "", true, 13, {50}, 0},
      {"the next sync byte and tick", std::string(test::FrameBytes(6)), false, 13, {50}, 0},
      {"a tick three ticks on", std::string(test::FrameBytes(8)), false, 13, {50}, 0},
      {"half the next tick, more to come", std::string(test::FrameBytes(6)).substr(0, 5), false, 0, {}, 0},
      {"half the next tick, at rest", std::string(test::FrameBytes(6)).substr(0, 5), true, 0, {}, 0},
      {"the handshake again", handshake + "\n", false, 13 + 27, {50}, 0},
      {"another handshake line", "#QV,Fmt=Bin,Cols=w:Float\n", false, 13 + 25, {50}, 0},
      {"half the handshake, more to come", handshake.substr(0, 9), false, 0, {}, 0},
      {"the handshake without its line feed, then a frame", handshake + next, true, 13 + 26 + 13, {50, 60}, 0},
      {"a line feed without its handshake, then a frame", "\n" + next, true, 13 + 1 + 13, {50, 60}, 0},
      {"a line feed, at rest", "\n", true, 0, {}, 0},
      // A bad tick in the next frame: the frame after that tells whether the grid holds.
      {"a tick that goes back, more to come", std::string(test::FrameBytes(4)), false, 0, {}, 0},
      {"a tick that goes back, at rest", std::string(test::FrameBytes(4)), true, 13, {}, 1},
      {"the same tick, at rest", std::string(test::FrameBytes(5)), true, 13, {}, 1},
      {"a tick far beyond any backlog, at rest", std::string(test::FrameBytes(5 + (std::uint64_t{1} << 33))), true,
       13, {}, 1},
      {"a tick that goes back, then the grid goes on", std::string(test::FrameBytes(4).i32(40)) + next, true, 39,
       {50, 40, 60}, 0},
      {"a tick that goes back, then one that does not go on", std::string(test::FrameBytes(4).i32(40)) +
       std::string(test::FrameBytes(5).i32(70)), true, 13, {40, 70}, 1},
      {"a value byte", std::string("\x07\x00\x00\x00", 4), true, 13, {}, 1},
      {"a number sign", "#1", true, 13, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new decoder for each row, as the count of incomplete frames belongs to the decoder.
    TelemetryDecoder decoder(format, handshake);
    const std::string stream = frame + c.after;
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
    std::vector<double> shown;
    const std::size_t used = decoder.decode_frames(
        bytes,
        [&](DecodedFrame&& f) {
          shown.push_back(f.frame.values.at(0).second);
          return TelemetryDecoder::Outcome::Taken;
        },
        c.at_rest);
    // A dropped frame lets decoding go on from the next place that can be on the grid.
    if (c.incomplete == 0) {
      EXPECT_EQ(used, c.used);
    }
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(decoder.incomplete(), c.incomplete);
  }
}

}  // namespace
}  // namespace qv
