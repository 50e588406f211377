// The Hardware and Confirmed actions through the application's frames, with a fake
// hardware dispatcher, a fake installation thread and a fake toolchain check.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "control/action_handler/dispatch.h"
#include "view/headless_frames.h"
#include "support/wait_until.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Each test queues actions on a headless application, runs frames and checks the application's
// state, its terminal lines and what the fakes recorded. The fixture replaces three service hooks:
// the dispatcher stores each action's text and senders, the installation thread passes its
// completion sender to the test through a channel, and the toolchain check answers from a shared
// flag. A test thus plays the hardware or the installer by sending on a stored sender and then
// running another frame, which is when the application notices. Dispatch shows right after a
// frame, while the check's answer has to be awaited over several frames.
Action hardware(HardwareAction::Program) { return {HardwareAction{HardwareAction::Program{}}}; }
Action hardware(HardwareAction::Restart) { return {HardwareAction{HardwareAction::Restart{}}}; }
Action hardware(HardwareAction::EmergencyStop) { return {HardwareAction{HardwareAction::EmergencyStop{}}}; }
Action confirmed(DialogAction action) { return {std::move(action)}; }

// Passes each line through unstamped so that application messages can be compared with plain
// literals. Text sent by the dispatcher is compared without this step.
std::vector<std::string> terminal_lines(const App& app) {
  std::vector<std::string> out;
  for (const std::string& line : test::terminal_texts(app)) out.push_back(test::unstamped(line));
  return out;
}

// The application with a recording dispatcher and a check answering `toolchain_ready`.
// Installation threads hand their completion senders to the test, which ends them.
class RunActions : public ::testing::Test {
 protected:
  RunActions() {
    // A channel whose messages are themselves senders. The hook below captures its own copy of the
    // sending end, so the channel stays usable after this constructor returns.
    auto [handoff, receiver] = make_channel<Sender<Unit>>();
    handoff_receiver = std::move(receiver);
    // Writes the fixture's vectors without a lock, and the tests read them straight after a frame,
    // so this relies on being called within the frame.
    app().hardware_services.dispatch_hardware_action = [this](AppState&, Project&, const HardwareAction& action,
                                                                    Sender<std::string> out,
                                                                    Sender<TelemetryFrame> telemetry) {
      dispatched.push_back(describe_action({action}));
      // Keeping the senders leaves both channels connected after the call, so a test can later
      // send output or telemetry as running hardware would.
      out_senders.push_back(std::move(out));
      telemetry_senders.push_back(std::move(telemetry));
    };
    app().hardware_services.toolchain_install_thread = [handoff](ToolchainMode, RustMinimum, Sender<std::string>,
                                                                                   Sender<Unit> done) {
      // Handing the sender over without using it keeps the installation running until the test
      // sends Unit on it.
      handoff.send(std::move(done));
    };
    // Run on a thread of its own, which may outlive the fixture: it holds the flag, not the fixture.
    app().hardware_services.check_toolchain = [ready = toolchain_ready](ToolchainMode, const RustMinimum&) {
      ToolchainStatus status;
      // The flag is read when the check runs, not when the hook is set, so a test may change it at
      // any time before it ends the installation.
      status.ready = *ready;
      return status;
    };
  }
  App& app() { return gui.app(); }

  // The completion sender of the next installation thread that starts.
  Sender<Unit> next_installation() {
    // The sender arrives from another thread, so this waits, up to a limit. A timeout is recorded
    // as a failure and an empty sender is returned; a fatal ASSERT is not possible in a function
    // that returns a value.
    auto r = handoff_receiver.recv_timeout(test::k_answer_limit);
    EXPECT_TRUE(std::holds_alternative<Sender<Unit>>(r)) << "no installation thread started";
    return std::holds_alternative<Sender<Unit>>(r) ? std::get<Sender<Unit>>(std::move(r)) : Sender<Unit>{};
  }

  // Some live data of an earlier run.
  void fill_live_data() {
    // One trace, "y0" under key 7, with the single point (0.5, 1.0): enough to tell kept data from
    // discarded data.
    app().run_traces = ScopeTraces{{7, {{"y0", {{0.5, 1.0}}}}}};
    app().scope_traces = *app().run_traces;
  }

  test::HeadlessFrames gui;
  std::vector<std::string> dispatched;
  // Entry i of both sender lists belongs to the i-th dispatch. Clearing dispatched does not clear
  // them, so the indices match only where it has not been cleared.
  std::vector<Sender<std::string>> out_senders;
  std::vector<Sender<TelemetryFrame>> telemetry_senders;
  // Atomic because the test writes it while the check may read it on another thread. The
  // initializer runs before the constructor body, so the hook captures a valid pointer.
  std::shared_ptr<std::atomic<bool>> toolchain_ready = std::make_shared<std::atomic<bool>>(true);
  Receiver<Sender<Unit>> handoff_receiver;  // the completion sender of each installation thread
};

// Program keeps the board's live data until the new firmware streams: a Program that
// stops short (an E-STOP, a failed build) leaves the board running what it ran.
TEST_F(RunActions, HardwarePreparationByAction) {
  const struct {
    const char* label;
    Action action;
    bool terminal_opened, busy, live_data_discarded;
  } cases[] = {
      {"Program", hardware(HardwareAction::Program{}), true, true, false},
      {"Restart", hardware(HardwareAction::Restart{}), false, false, true},
      {"EmergencyStop", hardware(HardwareAction::EmergencyStop{}), false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one application, so everything an earlier case may have changed is reset
    // here. Program leaves the terminal open and busy, and Restart empties the traces.
    app().show_terminal = false;
    app().terminal.busy = false;
    fill_live_data();
    dispatched.clear();
    app().push_action(c.action);
    gui.frame();
    // Comparing the whole vector also proves that the action was dispatched exactly once.
    EXPECT_EQ(dispatched, std::vector<std::string>{describe_action(c.action)});
    EXPECT_EQ(app().show_terminal, c.terminal_opened);
    EXPECT_EQ(app().terminal.busy, c.busy);
    EXPECT_EQ(!app().run_traces, c.live_data_discarded);
    EXPECT_EQ(app().scope_traces.empty(), c.live_data_discarded);
  }
}

TEST_F(RunActions, TheDispatcherGetsSendersIntoTheTerminalAndTheTelemetryChannel) {
  app().push_action(hardware(HardwareAction::Program{}));
  app().push_action(hardware(HardwareAction::Restart{}));
  gui.frame();
  ASSERT_EQ(out_senders.size(), 2u);
  // Each call has its own clones: dropping one leaves the other connected.
  out_senders[0].reset();
  telemetry_senders[0].reset();
  // A successful send shows that the receiver is still there, although the first call's clone has
  // been dropped.
  ASSERT_TRUE(telemetry_senders[1].send(TelemetryFrame{0.25, {{"x", 1.0}}}));
  // Read directly from the receiver before another frame runs, since a frame would take the
  // telemetry itself.
  EXPECT_EQ(std::get<TelemetryFrame>(app().telemetry_receiver.try_recv()), (TelemetryFrame{0.25, {{"x", 1.0}}}));
  ASSERT_TRUE(out_senders[1].send("# Building firmware...\n"));
  gui.frame();
  // The trailing newline ends the line and is not part of the stored text.
  EXPECT_EQ(test::terminal_texts(app()).back(), "# Building firmware...");
}

TEST_F(RunActions, TheFirstFrameAfterProgramOpensTheSignalMonitor) {
  app().push_action(hardware(HardwareAction::Program{}));
  gui.frame();
  EXPECT_TRUE(app().show_terminal);
  ASSERT_EQ(telemetry_senders.size(), 1u);
  // The value named exec_us ends up in timing_values. This first telemetry frame also swaps the
  // windows: the terminal that Program opened closes, and the analysis console and signal monitor
  // open.
  telemetry_senders[0].send(TelemetryFrame{0.01, {{"exec_us", 37.0}}});
  gui.frame();
  EXPECT_TRUE(app().target_running);
  EXPECT_TRUE(app().show_analysis_console);
  EXPECT_TRUE(app().show_signal_monitor);
  EXPECT_FALSE(app().show_terminal);
  EXPECT_EQ(app().timing_values, (TimingValues{{"exec_us", 37.0}}));
}

TEST_F(RunActions, WithoutAServiceNothingIsPreparedAndTheActionIsNotAvailable) {
  // An empty hook means that the service is absent. Both actions must be refused before any
  // preparation, so no window, busy flag, trace or receiver may change.
  app().hardware_services.dispatch_hardware_action = nullptr;
  app().hardware_services.toolchain_install_thread = nullptr;
  fill_live_data();
  app().push_action(hardware(HardwareAction::Program{}));
  app().push_action(confirmed({DialogAction::DownloadToolchain{}}));
  gui.frame();
  EXPECT_EQ(terminal_lines(app()), (std::vector<std::string>{"Hardware(Program) is not available yet.",
                                                             "Confirmed(DownloadToolchain) is not available yet."}));
  EXPECT_FALSE(app().show_terminal);
  EXPECT_FALSE(app().terminal.busy);
  EXPECT_TRUE(app().run_traces && !app().scope_traces.empty()) << "live data kept";
  EXPECT_FALSE(app().toolchain_install_receiver);
  EXPECT_FALSE(app().resume_program_after_install);
}

TEST_F(RunActions, UpdateSettingsAndProgramAppliesTheChipAndProgramsInTheNextFrame) {
  app().push_action(confirmed({DialogAction::UpdateSettingsAndProgram{"STM32F405RG"}}));
  gui.frame();
  EXPECT_EQ(app().project.chip_settings(app().block_registry).chip_model, "STM32F405RG");
  EXPECT_TRUE(app().modified);
  EXPECT_EQ(terminal_lines(app()).back(), "ProjectSettings updated \u2192 STM32F405RG. Retrying Program...");
  EXPECT_TRUE(dispatched.empty()) << "the queue was taken before the dispatch began";
  // The retry is queued while the first frame is handling its actions, so it stays in the queue
  // until the second frame dispatches it.
  EXPECT_EQ(test::queued_actions(app()), std::vector<std::string>{"Hardware(Program)"});
  gui.frame();
  EXPECT_EQ(dispatched, std::vector<std::string>{"Hardware(Program)"});
}

TEST_F(RunActions, UpdateMcuOnlyAppliesTheChipAndQueuesNothing) {
  app().push_action(confirmed({DialogAction::UpdateMcuOnly{"STM32G431KB"}}));
  gui.frame();
  EXPECT_EQ(app().project.chip_settings(app().block_registry).chip_model, "STM32G431KB");
  EXPECT_TRUE(app().modified);
  EXPECT_EQ(terminal_lines(app()).back(),
            "ProjectSettings updated \u2192 STM32G431KB. Resolve the highlighted blocks, then click Program again.");
  EXPECT_TRUE(app().action_queue.empty());
}

TEST_F(RunActions, AChipCannotBeAppliedWithoutAProjectSettingsBlock) {
  // With no blocks left on the main sheet, there is nowhere to store the chip model.
  app().project.main_sheet().blocks.clear();
  for (const DialogAction& action :
       {DialogAction{DialogAction::UpdateSettingsAndProgram{"STM32F405RG"}}, DialogAction{DialogAction::UpdateMcuOnly{"STM32F405RG"}}}) {
    app().push_action(confirmed(action));
    gui.frame();
    EXPECT_EQ(terminal_lines(app()).back(),
              "Could not update ProjectSettings: no ProjectSettings block on main sheet (or chip is unknown to the "
              "registry).");
    EXPECT_TRUE(app().show_terminal) << "an error line";
    EXPECT_TRUE(app().action_queue.empty());
  }
  // A Program queued by mistake would be dispatched in this extra frame.
  gui.frame();
  EXPECT_TRUE(dispatched.empty());
  EXPECT_FALSE(app().modified);
}

TEST_F(RunActions, OnlyTheLatestInstallationsEndCounts) {
  // One installation per frame: the threads hand their senders over in start order.
  app().push_action(confirmed({DialogAction::DownloadToolchain{}}));
  gui.frame();
  Sender<Unit> first = next_installation();
  app().push_action(confirmed({DialogAction::DownloadToolchain{}}));
  gui.frame();
  Sender<Unit> second = next_installation();
  EXPECT_EQ(terminal_lines(app()), (std::vector<std::string>{"Downloading portable toolchain...",
                                                             "Downloading portable toolchain..."}));
  EXPECT_TRUE(app().show_terminal);
  EXPECT_TRUE(app().resume_program_after_install);

  // Starting the second installation replaced the stored receiver, which disconnected the first
  // sender. Its end therefore cannot trigger a check or resume Program.
  EXPECT_FALSE(first.send(Unit{})) << "the first installation's receiver is gone";
  gui.frame();
  EXPECT_TRUE(app().toolchain_install_receiver) << "still waiting for the second";
  EXPECT_TRUE(app().action_queue.empty());

  EXPECT_TRUE(second.send(Unit{}));
  gui.frame();
  EXPECT_FALSE(app().toolchain_install_receiver);
  EXPECT_FALSE(app().resume_program_after_install);
  // The toolchain is checked again, off the main thread; its answer may come within
  // this very frame.
  EXPECT_TRUE(std::any_of(app().log_entries.begin(), app().log_entries.end(),
                          [](const LogEntry& e) { return e.text.ends_with("Checking toolchain\u2026"); }));
  // The check answers from its own thread and the Program it queues needs a further dispatch, so
  // the number of frames is not fixed.
  ASSERT_TRUE(gui.frames_until([&] { return !dispatched.empty(); }));
  const auto lines = terminal_lines(app());
  // Guards the iterator arithmetic below, which needs at least two lines.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"Checking toolchain\u2026", "Toolchain ready \u2014 resuming Program..."}));
  EXPECT_EQ(dispatched, std::vector<std::string>{"Hardware(Program)"});
  EXPECT_TRUE(app().program_toolchain_status) << "the answer waits for the Program it queued";
}

TEST_F(RunActions, AnInstallationThatLeavesNoToolchainAbortsProgram) {
  *toolchain_ready = false;
  app().push_action(confirmed({DialogAction::DownloadToolchain{}}));
  gui.frame();
  next_installation().send(Unit{});
  // The download opened the terminal, so it is closed here; finding it open later proves that the
  // error line reopened it.
  app().show_terminal = false;
  // Calling back() is valid from the first check on, because the download has already written a
  // line.
  ASSERT_TRUE(gui.frames_until([&] {
    return terminal_lines(app()).back() == "Toolchain install did not complete successfully; aborting Program.";
  }));
  EXPECT_TRUE(app().show_terminal) << "an error line";
  EXPECT_FALSE(app().show_settings) << "the settings window is left as it was";
  EXPECT_FALSE(app().resume_program_after_install);
  EXPECT_FALSE(app().program_check_receiver);
  EXPECT_TRUE(app().action_queue.empty());
  EXPECT_TRUE(dispatched.empty());
}

TEST_F(RunActions, AnInstallationNotForProgrammingEndsInTheSettingsWindow) {
  // As the settings window's InstallToolchain starts one: no resume flag.
  auto [done, receiver] = make_channel<Unit>();
  // Placing the receiver directly bypasses the DownloadToolchain action, which would have set the
  // resume flag.
  app().toolchain_install_receiver = std::move(receiver);
  app().show_terminal = true;
  gui.frame();
  // An empty channel whose sender is still alive counts as an installation in progress, so the
  // frame must keep the receiver.
  EXPECT_TRUE(app().toolchain_install_receiver) << "running";
  done.send(Unit{});
  gui.frame();
  EXPECT_FALSE(app().toolchain_install_receiver);
  // Without the resume flag, the end of the installation swaps the terminal for the settings
  // window and queues no Program.
  EXPECT_FALSE(app().show_terminal);
  EXPECT_TRUE(app().show_settings);
  EXPECT_TRUE(app().action_queue.empty());
}

}  // namespace
}  // namespace qv
