// Program on the "PI Controller" example in a real window, against a simulated board
// and a stub cargo: the Terminal shows the whole sequence, the console the recorded
// stream's traces with the board controls under them. An E-STOP once the board's probe
// is unplugged says in red that it could not reach the board.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "platforms/elf_fixture.h"
#include "platforms/probe/rtt_fixture.h"  // FrameBytes
#include "platforms/stm32/probe/simulated_rtt.h"
#include "view/screen.h"
#include "view/terminal_window.h"  // terminal_span_color
#include "support/stub_cargo.h"
#include "support/wait_until.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Five seconds of the loop at 10 ms: the reference r steps to 1, the output y follows
// with an overshoot, the control effort u decays.
std::string recorded_loop_stream() {
  std::string stream = "#QV,Fmt=Bin,Dt=0.010000,Cols=r:Float;y:Float;u:Float\n";
  for (int tick = 0; tick < 500; ++tick) {
    const double t = tick * 0.01;
    const double y = 1 - std::exp(-1.5 * t) * (std::cos(3 * t) + 0.5 * std::sin(3 * t));
    const double u = 1 + 1.5 * std::exp(-1.2 * t) * std::cos(2 * t);
    stream += test::FrameBytes(tick).f32(1.0f).f32(static_cast<float>(y)).f32(static_cast<float>(u));
  }
  return stream;
}

bool has_line(const App& app, const std::string& text) {
  for (const TerminalLine& line : app.terminal.lines)
    if (line_text(line) == text) return true;
  return false;
}

TEST(HardwareProgram, ProgramOnAnExampleStreamsIntoTheConsole) {
  test::Screen s;
  ASSERT_TRUE(s.window);
  App& app = *s.app;
  app.push_action({FileAction{FileAction::OpenExample{3}}});  // "PI Controller"
  s.frames(2);
  ASSERT_EQ(app.project.main_sheet().sheet_name, "Main");

  auto board = std::make_shared<SimulatedTarget>();
  std::optional<SimulatedRttFirmware> firmware;
  const std::string stream = recorded_loop_stream();
  board->on_run([&] {
    firmware.emplace(*board, SimulatedRttFirmware::Layout{.buffer_size = 16 * 1024});
    firmware->record(stream);
    firmware->feed();
  });
  const test::StubCargo cargo(test::write_elf32({}));
  app.settings.toolchain_mode = ToolchainMode::System;
  app.hardware_services.probe_backend = board;
  app.hardware_services.check_toolchain = [](ToolchainMode, const RustMinimum&) {
    ToolchainStatus status;
    status.ready = true;
    return status;
  };

  app.push_action({HardwareAction{HardwareAction::Program{}}});
  const auto streamed = [&] {
    return app.run_traces && !app.run_traces->empty() && app.latest_time >= 4.99;
  };
  ASSERT_TRUE(test::step_until(
      [&] {
        s.frames(1);
        std::this_thread::sleep_for(10ms);
      },
      streamed))
      << "latest time " << app.latest_time;
  for (const char* line : {"# Detected chip: STM32F411CE", "## Starting Program Sequence. Mode: Binary",
                           "# Compilation Failed (Exit Code: Exited with code 101).",
                           "# Build failed; clearing build cache and retrying (1/1)...", "# Compilation Successful.",
                           "# Attached to target (Under Reset): STM32F411CE", "# Flashing Successful.",
                           "# Found RTT Channel 0. Streaming logs..."})
    EXPECT_TRUE(has_line(app, line)) << line;
  EXPECT_TRUE(app.target_running);
  EXPECT_TRUE(app.show_analysis_console);
  EXPECT_TRUE(app.hardware_sender) << "the E-STOP and Restart buttons show";
  test::save_screenshot(s.frames(3), "hardware_program_console.png");

  app.show_terminal = true;
  test::save_screenshot(s.frames(3), "hardware_program_terminal.png");

  // E-STOP halts the board and closes its session. Once its probe is unplugged and
  // another is plugged in, an E-STOP opens no other probe: it says in red that it could
  // not reach the board, and the halt stays unconfirmed.
  const auto frames_until_line = [&](const std::string& text) {
    return test::step_until(
        [&] {
          s.frames(1);
          std::this_thread::sleep_for(10ms);
        },
        [&] { return has_line(app, text); });
  };
  app.push_action({HardwareAction{HardwareAction::EmergencyStop{}}});
  ASSERT_TRUE(frames_until_line("# Target HALTED (E-STOP)."));
  board->set_probes({{"STLink V3", 0x0483, 0x374F, "0042", "ST-LINK"}});
  board->clear_calls();
  app.push_action({HardwareAction{HardwareAction::EmergencyStop{}}});
  const std::string unreachable =
      "E-STOP could not reach the board: probe STLink V2-1 (SN: 066DFF485550755187121723) is not connected; the "
      "board may still be running";
  ASSERT_TRUE(frames_until_line(unreachable));
  for (const TerminalLine& line : app.terminal.lines) {
    if (line_text(line) != unreachable) continue;
    for (const TerminalSpan& span : line.spans) {
      for (const bool dark : {false, true}) {
        EXPECT_EQ(terminal_span_color(line, span, dark), IM_COL32(204, 0, 0, 255)) << span.text;
      }
    }
  }
  // The outcome comes after the line.
  EXPECT_TRUE(test::step_until([&] { s.frames(1); }, [&] { return app.target_halt_unconfirmed; }));
  EXPECT_TRUE(app.show_terminal);
  const auto calls = board->calls();
  EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("open "); }))
      << ::testing::PrintToString(calls);
  test::save_screenshot(s.frames(3), "hardware_estop_unreachable_board.png");

  // The thread uses the firmware above: it must have ended before the test does.
  app.hardware_sender.reset();
  const std::string stopped = "# Hardware Service stopping (Channel Disconnected).";
  ASSERT_TRUE(test::step_until([&] { s.frames(1); }, [&] { return has_line(app, stopped); }));
}

}  // namespace
}  // namespace qv
