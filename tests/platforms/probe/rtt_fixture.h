// RTT monitor runs over a SimulatedTarget, without threads: the firmware writes its
// recorded stream just before each read of the host, and once the stream is written
// and a few more cycles have passed (time for lines the monitor holds back), the test
// sends Stop. The monitor's clock is the test's: it moves on by the monitor's waits
// (10 ms a cycle) and by what the test adds, never by the machine's speed. Or the
// firmware runs tick by tick as the generated one does, skipping what its buffer has
// no room for, while the host stalls, a read is held up or reads fail.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platforms/stm32/probe/rtt_monitor.h"
#include "platforms/stm32/probe/simulated_rtt.h"
#include "support/drain.h"

namespace qv::test {

// Little-endian writers of a binary frame, as the firmware sends it.
struct FrameBytes {
  std::string bytes;
  explicit FrameBytes(std::uint64_t tick) {
    bytes += '\xAA';
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(tick >> (8 * i));
  }
  FrameBytes& i32(std::int32_t v) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * i));
    return *this;
  }
  FrameBytes& f32(float v) {
    std::int32_t bits;
    std::memcpy(&bits, &v, 4);
    return i32(bits);
  }
  FrameBytes& u8(std::uint8_t v) {
    bytes += static_cast<char>(v);
    return *this;
  }
  operator std::string() const { return bytes; }
};

inline std::unique_ptr<ProbeSession> attach_simulated(SimulatedTarget& target) {
  auto probe = target.open(target.list_probes().at(0));
  EXPECT_TRUE(probe) << probe.error();
  auto session = (*probe)->attach("STM32F411CE", AttachMode::Normal);
  EXPECT_TRUE(session) << session.error();
  return std::move(*session);
}

// A core that hands every access on to `core`; the fakes below watch its reads.
class ForwardingCore : public Core {
 public:
  explicit ForwardingCore(Core& core) : core_(core) {}
  Status read(std::uint64_t address, std::span<std::uint8_t> out) override { return core_.read(address, out); }
  Result<std::uint32_t> read_word32(std::uint64_t address) override { return core_.read_word32(address); }
  Status write(std::uint64_t address, std::span<const std::uint8_t> bytes) override {
    return core_.write(address, bytes);
  }
  Status reset() override { return core_.reset(); }
  Status run() override { return core_.run(); }
  Status reset_and_halt(std::chrono::milliseconds timeout) override { return core_.reset_and_halt(timeout); }

 protected:
  Core& core_;
};

// The simulated core, with the firmware feeding up buffer 0 whenever the host reads its
// descriptor: `chunks` gives the sizes of the first writes (0: a read that brings
// nothing), then the rest goes at once. Once the stream is written and `idle_reads`
// more reads have passed, Stop is sent, or the E-STOP pressed when `estop` is set.
class FeedingCore final : public ForwardingCore {
 public:
  FeedingCore(Core& core, SimulatedRttFirmware& firmware, std::vector<std::size_t> chunks,
              Sender<HardwareCommand> stop_sender, int idle_reads = 6, bool estop = false)
      : ForwardingCore(core),
        firmware_(firmware),
        chunks_(std::move(chunks)),
        stop_sender_(std::move(stop_sender)),
        idle_reads_before_stop_(idle_reads),
        estop_(estop) {}

  Status read(std::uint64_t address, std::span<std::uint8_t> out) override {
    if (address == firmware_.up_descriptor(0) && out.size() == k_rtt_descriptor_size) {
      firmware_.feed(next_ < chunks_.size() ? chunks_[next_++] : SIZE_MAX);
      if (next_ >= chunks_.size() && firmware_.pending() == 0 && idle_reads_++ >= idle_reads_before_stop_ &&
          stop_sender_) {
        if (estop_) estop_pressed_ = true;
        else stop_sender_.send({HardwareCommand::Kind::Stop});
        stop_sender_.reset();
      }
    }
    return core_.read(address, out);
  }
  bool estop_pressed() const { return estop_pressed_; }

 private:
  SimulatedRttFirmware& firmware_;
  std::vector<std::size_t> chunks_;
  std::size_t next_ = 0;
  int idle_reads_ = 0;
  Sender<HardwareCommand> stop_sender_;
  int idle_reads_before_stop_;
  bool estop_;
  bool estop_pressed_ = false;
};

// A host clock that moves only when told: by the monitor's waits, and by the test.
struct TestClock {
  MonitorClock::Clock::time_point time{};
  MonitorClock clock() {
    return {[this] { return time; }, [this](MonitorClock::Clock::duration wait) { time += wait; }};
  }
};

struct MonitorRun {
  std::vector<std::string> output;  // every text, keep-alive empties left out
  std::vector<TelemetryFrame> frames;
  RttMonitorResult result;
};

// The lines the monitor sent between its start lines and the stop line.
inline std::vector<std::string> said(const MonitorRun& run) {
  std::vector<std::string> lines;
  for (std::size_t i = 2; i + 1 < run.output.size(); ++i) lines.push_back(run.output[i]);
  return lines;
}

// The frames of a one-column stream at 1 ms a tick whose value is the tick: the ticks
// shown, each checked to hold its own tick.
inline std::vector<std::uint64_t> shown_ticks(const MonitorRun& run) {
  std::vector<std::uint64_t> shown;
  for (const TelemetryFrame& f : run.frames) {
    shown.push_back(static_cast<std::uint64_t>(std::llround(f.time * 1000)));
    EXPECT_EQ(f.values.at(0).second, static_cast<double>(shown.back()));
  }
  return shown;
}

// What the monitor does with a stream. `queued` commands wait in the channel before the
// run; `prepare` may drop receivers or script the target first.
struct MonitorScenario {
  std::string stream{};
  std::vector<std::size_t> chunks{};
  SimulatedRttFirmware::Layout layout{};
  std::vector<HardwareCommand> queued{};
  bool stop_when_fed = true;
  int idle_reads = 6;  // reads after the last bytes before the stop
  bool estop = false;  // the stop is the E-STOP, not a Stop command
  bool close_commands = false;  // the test's command sender is dropped once `queued` is sent
  bool drop_output = false;
  bool drop_telemetry = false;
};

inline MonitorRun run_monitor(const MonitorScenario& s) {
  SimulatedTarget target;
  SimulatedRttFirmware firmware(target, s.layout);
  firmware.record(s.stream);
  auto session = attach_simulated(target);
  auto core = session->core(0);
  EXPECT_TRUE(core);
  auto [command_sender, commands] = make_channel<HardwareCommand>();
  auto [out, texts] = make_channel<std::string>();
  auto [telemetry, frames] = make_channel<TelemetryFrame>();
  FeedingCore feeding(**core, firmware, s.chunks, s.stop_when_fed ? command_sender : Sender<HardwareCommand>(),
                      s.idle_reads, s.estop);
  for (const HardwareCommand& c : s.queued) command_sender.send(c);
  if (s.close_commands) command_sender.reset();
  if (s.drop_output) texts = Receiver<std::string>();
  if (s.drop_telemetry) frames = Receiver<TelemetryFrame>();

  auto rtt = RttConnection::attach(feeding, session->ram(), {s.layout.control_block});
  EXPECT_TRUE(rtt) << rtt.error();
  MonitorRun run;
  TestClock clock;
  run.result = rtt_monitor_loop(*rtt, feeding, commands, std::move(out), std::move(telemetry),
                                [&feeding] { return feeding.estop_pressed(); }, clock.clock());
  for (std::string& text : drain(texts))
    if (!text.empty()) run.output.push_back(std::move(text));
  run.frames = drain(frames);
  return run;
}

// The generated firmware as it runs, with one Integer column "n" that holds the tick:
// its handshake at start, then at every tick the handshake again before each 1000th
// and one frame, each write whole or skipped when up buffer 0 has no room for it (the
// handshake's text and its line feed are two writes, as rprintln! makes them).
class TickingFirmware {
 public:
  static constexpr std::string_view k_handshake = "#QV,Fmt=Bin,Dt=0.001000,Cols=n:Integer";

  TickingFirmware(SimulatedRttFirmware& rtt, std::uint64_t ticks) : rtt_(rtt), ticks_(ticks) { line(); }
  // Runs `ticks` more ticks, up to the last.
  void run(std::uint64_t ticks) {
    for (; ticks > 0 && !done(); --ticks, ++tick_) {
      if (tick_ % 1000 == 0) line();
      if (rtt_.write_whole(FrameBytes(tick_).i32(static_cast<std::int32_t>(tick_)).bytes)) written_.push_back(tick_);
    }
  }
  bool done() const { return tick_ >= ticks_; }
  // The ticks whose frames went into the buffer, in order; the others were skipped.
  const std::vector<std::uint64_t>& written() const { return written_; }

 private:
  void line() {
    rtt_.write_whole(k_handshake);
    rtt_.write_whole("\n");
  }

  SimulatedRttFirmware& rtt_;
  std::uint64_t ticks_;
  std::uint64_t tick_ = 0;
  std::vector<std::uint64_t> written_;
};

// What the host meets at one of its reads of up buffer 0 (counted from 1 by the reads
// of its descriptor): a stall (the host reads nothing while the firmware runs `amount`
// ticks), a read held up as long (after it took the descriptor), or `amount` reads
// that fail as over a cut cable while the firmware runs on.
struct HostEvent {
  enum class Kind : std::uint8_t { Stall, BlockedRead, Cut } kind;
  int at_read;
  std::uint64_t amount;
};

// A TickingFirmware that runs `ticks_per_read` ticks before each read of up buffer 0's
// descriptor (10 ms of 1 ms ticks, the monitor's pace), on `clock`, which a stall or
// a held-up read moves on by the ticks run meanwhile. Once the firmware has run its
// last tick and `idle_reads` more reads have passed, Stop is sent. Before each read the
// frames the monitor has sent so far are taken from `frames`.
class TickingCore final : public ForwardingCore {
 public:
  TickingCore(Core& core, SimulatedRttFirmware& rtt, TickingFirmware& firmware, TestClock& clock,
              std::uint64_t ticks_per_read, std::vector<HostEvent> events, Sender<HardwareCommand> stop_sender,
              Receiver<TelemetryFrame>& frames, int idle_reads = 6)
      : ForwardingCore(core),
        rtt_(rtt),
        firmware_(firmware),
        clock_(clock),
        ticks_per_read_(ticks_per_read),
        events_(std::move(events)),
        stop_sender_(std::move(stop_sender)),
        frames_(frames),
        idle_reads_(idle_reads) {}

  // The frames sent, and how many of them before each read (from read 1).
  std::vector<TelemetryFrame> sent;
  std::vector<std::size_t> sent_before_read{0};

  Status read(std::uint64_t address, std::span<std::uint8_t> out) override {
    if (address == rtt_.up_descriptor(0) && out.size() == k_rtt_descriptor_size) {
      for (TelemetryFrame& f : drain(frames_)) sent.push_back(std::move(f));
      sent_before_read.push_back(sent.size());
      ++reads_;
      for (const HostEvent& e : events_) {
        if (e.at_read != reads_) continue;
        switch (e.kind) {
          case HostEvent::Kind::Stall: run(e.amount); break;
          case HostEvent::Kind::BlockedRead: held_up_ = e.amount; break;
          case HostEvent::Kind::Cut: failing_ = e.amount; break;
        }
      }
      firmware_.run(ticks_per_read_);
      if (firmware_.done() && idle_reads_-- <= 0 && stop_sender_) {
        stop_sender_.send({HardwareCommand::Kind::Stop});
        stop_sender_.reset();
      }
      if (failing_ > 0) {
        --failing_;
        return fail("JTAG-DP STICKY ERROR");
      }
    } else if (held_up_ > 0 && address >= rtt_.buffer_address() &&
               address < std::uint64_t{rtt_.buffer_address()} + rtt_.layout().buffer_size) {
      run(std::exchange(held_up_, 0));
    }
    return core_.read(address, out);
  }

 private:
  // The firmware runs `ticks` of 1 ms while the host waits.
  void run(std::uint64_t ticks) {
    firmware_.run(ticks);
    clock_.time += std::chrono::milliseconds(ticks);
  }

  SimulatedRttFirmware& rtt_;
  TickingFirmware& firmware_;
  TestClock& clock_;
  std::uint64_t ticks_per_read_;
  std::vector<HostEvent> events_;
  Sender<HardwareCommand> stop_sender_;
  Receiver<TelemetryFrame>& frames_;
  int idle_reads_;
  int reads_ = 0;
  std::uint64_t held_up_ = 0;
  std::uint64_t failing_ = 0;
};

struct TickingScenario {
  std::uint64_t ticks = 3000;  // the firmware writes nothing after these
  std::uint64_t ticks_per_read = 10;
  std::vector<HostEvent> events{};
  SimulatedRttFirmware::Layout layout{};
};

struct TickingRun {
  MonitorRun run;
  std::vector<std::uint64_t> written;  // the ticks the firmware wrote, in order
  std::vector<std::size_t> shown_before_read;  // frames shown before each read, from read 1
};

inline TickingRun run_ticking(const TickingScenario& s) {
  SimulatedTarget target;
  SimulatedRttFirmware rtt(target, s.layout);
  TickingFirmware firmware(rtt, s.ticks);
  auto session = attach_simulated(target);
  auto core = session->core(0);
  EXPECT_TRUE(core);
  auto [command_sender, commands] = make_channel<HardwareCommand>();
  auto [out, texts] = make_channel<std::string>();
  auto [telemetry, frames] = make_channel<TelemetryFrame>();
  TestClock clock;
  TickingCore ticking(**core, rtt, firmware, clock, s.ticks_per_read, s.events, command_sender, frames);
  auto connection = RttConnection::attach(ticking, session->ram(), {s.layout.control_block});
  EXPECT_TRUE(connection) << connection.error();
  TickingRun run;
  run.run.result = rtt_monitor_loop(*connection, ticking, commands, std::move(out), std::move(telemetry), {},
                                    clock.clock());
  for (std::string& text : drain(texts))
    if (!text.empty()) run.run.output.push_back(std::move(text));
  run.run.frames = std::move(ticking.sent);
  for (TelemetryFrame& f : drain(frames)) run.run.frames.push_back(std::move(f));
  run.written = firmware.written();
  run.shown_before_read = std::move(ticking.sent_before_read);
  return run;
}

}  // namespace qv::test
