// The hardware-service thread over a SimulatedTarget whose firmware starts streaming
// RTT telemetry whenever its core is run: the test sends commands and reads the status
// lines, frames and identifications the thread sends back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platforms/elf_fixture.h"
#include "platforms/probe/rtt_fixture.h"  // FrameBytes
#include "platforms/stm32/probe/simulated_rtt.h"
#include "platforms/stm32/runner/hardware_service.h"
#include "support/drain.h"
#include "support/wait_until.h"

namespace qv::test {

inline const std::string k_telemetry_handshake = "#QV,Fmt=Bin,Dt=0.001000,Cols=speed:Float\n";

// The recorded stream: the handshake and `count` frames of speed = tick / 10.
inline std::string speed_stream(int count) {
  std::string stream = k_telemetry_handshake;
  for (int tick = 1; tick <= count; ++tick) stream += FrameBytes(tick).f32(static_cast<float>(tick) / 10);
  return stream;
}

// Writes the fixture ELF (its _SEGGER_RTT at the simulated control block) where the
// build leaves the firmware of the crate in `crate`.
inline std::filesystem::path write_firmware_image(const std::filesystem::path& crate, const ElfFixture& elf = {}) {
  const auto image = crate / "target" / "thumbv7em-none-eabihf" / "release" / "stm32_firmware";
  std::filesystem::create_directories(image.parent_path());
  std::ofstream(image, std::ios::binary) << write_elf32(elf);
  return image;
}

class ServiceRun {
 public:
  // The firmware streams `stream` from each start of the core.
  explicit ServiceRun(std::string stream = speed_stream(5)) : stream_(std::move(stream)) {
    target.on_run([this] {
      firmware_.emplace(target, SimulatedRttFirmware::Layout{.buffer_size = 16 * 1024});
      firmware_->record(stream_);
      firmware_->feed();
    });
    crate = std::filesystem::temp_directory_path() / ("qv-service-" + std::to_string(getpid()));
    std::filesystem::remove_all(crate);
  }
  ~ServiceRun() {
    commands.reset();
    if (thread_.joinable()) thread_.join();
    estop.reset();
    std::filesystem::remove_all(crate);
  }

  // Starts the thread: `first` runs on the service before its loop takes commands.
  void start(std::function<void(HardwareService&)> first = {}) {
    auto [command_sender, command_receiver] = make_channel<HardwareCommand>();
    auto [out, texts] = make_channel<std::string>();
    auto [telemetry, frame_receiver] = make_channel<TelemetryFrame>();
    auto [identification, answer_receiver] = make_channel<ChipIdentification>();
    auto [stop_sender, stop_receiver] = make_channel<StopOutcome>();
    commands = std::move(command_sender);
    texts_ = std::move(texts);
    frames = std::move(frame_receiver);
    answers = std::move(answer_receiver);
    stops = std::move(stop_receiver);
    // Shared as the application shares it: an E-STOP of the test acts at once.
    estop = std::make_shared<EmergencyStop>(std::shared_ptr<ProbeBackend>(std::shared_ptr<ProbeBackend>(), &target), out,
                                            stop_sender);
    thread_ = std::thread([this, first = std::move(first),
                           links = HardwareServiceLinks{std::move(command_receiver), std::move(out),
                                                        std::move(telemetry), std::move(identification),
                                                        std::move(stop_sender), estop}]() mutable {
      HardwareService service(target, std::move(links));
      if (first) first(service);
      service.run();
    });
  }
  void send(HardwareCommand::Kind kind) { commands.send({kind}); }
  // As the application's E-STOP button: the halt at once, then the stamped Stop.
  void press_estop(std::string chip = {}) {
    estop->trigger(std::move(chip));
    commands.send({HardwareCommand::Kind::Stop, nullptr, estop->count()});
  }

  // The texts sent from now until `last` (included), keep-alive empties left out;
  // fails the test when it does not come within `timeout`.
  std::vector<std::string> lines_until(const std::string& last,
                                       std::chrono::steady_clock::duration timeout = test::k_answer_limit) {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto received = texts_.recv_timeout(std::chrono::milliseconds(50));
      auto* text = std::get_if<std::string>(&received);
      if (!text) {
        if (std::get<RecvError>(received) == RecvError::Disconnected) break;
        continue;
      }
      if (text->empty()) continue;
      lines.push_back(std::move(*text));
      if (lines.back() == last + "\n") return lines;
    }
    ADD_FAILURE() << "no line \"" << last << "\" after:\n" << ::testing::PrintToString(lines);
    return lines;
  }
  // Waits for the thread to end once the command sender is dropped.
  void join() {
    commands.reset();
    thread_.join();
  }
  std::filesystem::path image() const {
    return crate / "target" / "thumbv7em-none-eabihf" / "release" / "stm32_firmware";
  }

  SimulatedTarget target;
  std::filesystem::path crate;  // the firmware crate of the run
  Sender<HardwareCommand> commands;
  Receiver<TelemetryFrame> frames;
  Receiver<ChipIdentification> answers;
  Receiver<StopOutcome> stops;
  std::shared_ptr<EmergencyStop> estop;

 private:
  std::string stream_;
  std::optional<SimulatedRttFirmware> firmware_;
  Receiver<std::string> texts_;
  std::thread thread_;
};

// Whether `needles` appear in `lines` in this order, each a whole line.
inline ::testing::AssertionResult has_in_order(const std::vector<std::string>& lines,
                                               const std::vector<std::string>& needles) {
  std::size_t at = 0;
  for (const std::string& needle : needles) {
    while (at < lines.size() && lines[at] != needle + "\n") ++at;
    if (at == lines.size())
      return ::testing::AssertionFailure() << "missing or out of order: \"" << needle << "\" in\n"
                                           << ::testing::PrintToString(lines);
    ++at;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qv::test
