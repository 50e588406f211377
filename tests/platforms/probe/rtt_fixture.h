// RTT monitor runs over a SimulatedTarget, without threads: the firmware writes its
// recorded stream just before each read of the host, and once the stream is written
// and a few more cycles have passed (time for lines the monitor holds back), the test
// sends Stop. The monitor's clock is the test's: it moves on by the monitor's waits
// (10 ms a cycle) and by what the test adds, never by the machine's speed.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platforms/stm32/probe/rtt_monitor.h"
#include "platforms/stm32/probe/simulated_rtt.h"
#include "support/drain.h"

namespace qv::test {

inline std::unique_ptr<ProbeSession> attach_simulated(SimulatedTarget& target) {
  auto probe = target.open(target.list_probes().at(0));
  EXPECT_TRUE(probe) << probe.error();
  auto session = (*probe)->attach("STM32F411CE", AttachMode::Normal);
  EXPECT_TRUE(session) << session.error();
  return std::move(*session);
}

// The simulated core, with the firmware feeding up buffer 0 whenever the host reads its
// descriptor: `chunks` gives the sizes of the first writes (0: a read that brings
// nothing), then the rest goes at once. Once the stream is written and `idle_reads`
// more reads have passed, Stop is sent, or the E-STOP pressed when `estop` is set.
class FeedingCore final : public Core {
 public:
  FeedingCore(Core& core, SimulatedRttFirmware& firmware, std::vector<std::size_t> chunks,
              Sender<HardwareCommand> stop_sender, int idle_reads = 6, bool estop = false)
      : core_(core),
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
  Result<std::uint32_t> read_word32(std::uint64_t address) override { return core_.read_word32(address); }
  Status write(std::uint64_t address, std::span<const std::uint8_t> bytes) override {
    return core_.write(address, bytes);
  }
  Status reset() override { return core_.reset(); }
  Status run() override { return core_.run(); }
  Status reset_and_halt(std::chrono::milliseconds timeout) override { return core_.reset_and_halt(timeout); }

 private:
  Core& core_;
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

}  // namespace qv::test
