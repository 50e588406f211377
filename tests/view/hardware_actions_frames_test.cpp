// The hardware dispatcher through the application's frames, with a fake toolchain
// check and installation and a simulated board behind the service thread.
#include "control/action_handler/hardware_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/action_handler/dispatch.h"
#include "control/hardware_services.h"
#include "codegen/drawn_project.h"
#include "control/terminal_output.h"
#include "model/chip_settings.h"
#include "platforms/stm32/probe/openocd_backend.h"
#include "platforms/stm32/probe/simulated_target.h"
#include "view/headless_frames.h"
#include "support/parameter_values.h"
#include "view/toolbar.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

Action hardware(HardwareAction action) { return {std::move(action)}; }
const Action k_program = hardware({HardwareAction::Program{}});

class HardwareActions : public ::testing::Test {
 protected:
  HardwareActions() {
    HardwareServices& services = app().hardware_services;
    services.probe_backend = board;
    // The stand-ins run on threads of their own, which may outlive the fixture: they hold
    // shared state and their own sender, never the fixture.
    services.check_toolchain = [toolchain = toolchain](ToolchainMode, const RustMinimum&) {
      ++toolchain->checks;
      ToolchainStatus status;
      status.ready = toolchain->ready;
      return status;
    };
    auto [sender, receiver] = make_channel<ToolchainMode>();
    services.toolchain_install_thread = [installs = std::move(sender)](ToolchainMode mode, RustMinimum,
                                                                       Sender<std::string>,
                                                                       Sender<Unit>) { installs.send(mode); };
    install_modes = std::move(receiver);
  }
  ~HardwareActions() override { app().hardware_sender.reset(); }  // ends the service thread
  App& app() { return gui.app(); }

  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const std::string& line : test::terminal_texts(app())) out.push_back(test::unstamped(line));
    return out;
  }
  bool frames_until(const std::function<bool()>& done) { return gui.frames_until(done); }
  // The same until a terminal line equals `text` (status lines of the service keep their "# ").
  bool frames_until_line(const std::string& text) {
    return frames_until([&] {
      const auto texts = test::terminal_texts(app());
      return std::find(texts.begin(), texts.end(), text) != texts.end();
    });
  }
  // Queues Program and runs frames until its toolchain check has answered and the
  // Program that the answer queued has run.
  void program() {
    app().push_action(k_program);
    gui.frame();
    ASSERT_TRUE(frames_until([&] { return !app().program_check_receiver && app().action_queue.empty(); }));
  }
  // Findings on the main sheet, which counts as validated and analysed (drawing it
  // would validate it afresh).
  void set_findings(std::vector<ValidationIssue> issues) {
    Sheet& main = app().project.main_sheet();
    for (SheetMap::Entry& entry : app().project.sheets) entry.sheet.needs_validation = entry.sheet.needs_analysis = false;
    main.issues = std::move(issues);
  }
  ObjectId settings_block_id() {
    return find_project_settings_block(app().project.main_sheet(), app().block_registry)->id;
  }
  // How the refusals name the main sheet's ProjectSettings block.
  std::string settings_reference() {
    const Block& b = *find_project_settings_block(app().project.main_sheet(), app().block_registry);
    return "Project Settings '" + b.display_name + "' on Main (ID " + format_object_id(b.id) + ")";
  }

  test::HeadlessFrames gui;
  std::shared_ptr<SimulatedTarget> board = std::make_shared<SimulatedTarget>();
  struct Toolchain {
    std::atomic<bool> ready = true;
    std::atomic<int> checks = 0;
  };
  std::shared_ptr<Toolchain> toolchain = std::make_shared<Toolchain>();
  Receiver<ToolchainMode> install_modes;
};

ValidationIssue finding(std::string message, ObjectId block, IssueSeverity severity = IssueSeverity::Error) {
  ValidationIssue issue;
  issue.param = "pin";
  issue.message = std::move(message);
  issue.block_id = block;
  issue.severity = severity;
  return issue;
}

TEST_F(HardwareActions, WithoutToolchainProgramOffersTheDownloadAndStartsNoThread) {
  toolchain->ready = false;
  app().program_after_identification = true;
  program();
  EXPECT_EQ(lines(), (std::vector<std::string>{"Checking toolchain\u2026", "Cannot program: no Rust toolchain available."}));
  ASSERT_TRUE(app().confirmation_dialog);
  EXPECT_EQ(app().confirmation_dialog->title, "Download compiler toolchain?");
  EXPECT_EQ(app().confirmation_dialog->message,
            "No Rust compiler was found on this system, and no portable toolchain is installed.\n\nDownload the "
            "portable toolchain now? Progress will show in the terminal, and programming will continue "
            "automatically once it finishes.");
  EXPECT_EQ(app().confirmation_dialog->confirm_label, "Download");
  EXPECT_TRUE(std::holds_alternative<DialogAction::DownloadToolchain>(app().confirmation_dialog->action.kind));
  EXPECT_FALSE(app().program_after_identification);
  EXPECT_FALSE(app().hardware_sender);
}

// The check runs child processes for seconds: the frames go on meanwhile, and Program
// carries on with its answer.
TEST_F(HardwareActions, ProgramChecksTheToolchainOffTheMainThread) {
  auto [release, released] = make_channel<bool>();
  // A check that is never released answers "not ready" and says so to the test's thread.
  auto missed = std::make_shared<std::atomic<bool>>(false);
  app().hardware_services.check_toolchain = [released = std::make_shared<Receiver<bool>>(std::move(released)),
                                             missed](ToolchainMode, const RustMinimum&) {
    ToolchainStatus status;
    const auto answer = released->recv_timeout(test::k_answer_limit);
    if (const bool* ready = std::get_if<bool>(&answer))
      status.ready = *ready;
    else
      *missed = true;
    return status;
  };
  app().push_action(k_program);
  gui.frame();
  gui.frame();
  app().push_action(k_program);  // pressed again meanwhile: still one check
  gui.frame();
  EXPECT_TRUE(app().program_check_receiver);
  EXPECT_EQ(lines(), std::vector<std::string>{"Checking toolchain\u2026"});
  EXPECT_FALSE(app().confirmation_dialog);

  release.send(false);
  ASSERT_TRUE(frames_until([&] { return app().confirmation_dialog.has_value(); }));
  EXPECT_FALSE(*missed) << "the check was not released in time";
  EXPECT_EQ(app().confirmation_dialog->title, "Download compiler toolchain?");
  EXPECT_FALSE(app().program_check_receiver);
  EXPECT_FALSE(app().program_toolchain_status) << "taken by the Program it queued";
}

TEST_F(HardwareActions, TheFirstProgramIdentifiesTheBoardAndTheAnswerQueuesProgramAgain) {
  set_findings({finding("PA5 is used twice", settings_block_id())});  // ends the second Program early
  program();
  const auto first = lines();  // the service's own lines may follow already
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 3),
            (std::vector<std::string>{"Checking toolchain\u2026", "Spawning new Hardware Service Thread...",
                                      "Identifying hardware (Async)..."}));
  EXPECT_EQ(toolchain->checks, 1) << "the Program that the identification queues takes the same answer";
  EXPECT_TRUE(app().hardware_sender);
  EXPECT_TRUE(app().identification_pending);
  EXPECT_TRUE(app().program_after_identification);
  // The answer's frame queues Program before its dispatch, which carries it out.
  ASSERT_TRUE(frames_until([&] { return !app().identification_pending; }));
  EXPECT_EQ(app().detected_chip, "STM32F411CE");
  EXPECT_FALSE(app().program_after_identification);
  ASSERT_TRUE(frames_until([&] { return lines().back() == "Open the property editor to resolve them."; }));
  EXPECT_EQ(toolchain->checks, 1);
}

TEST_F(HardwareActions, AFailedIdentificationForgetsTheChipAndTheWaitingProgram) {
  // The shipped backend, with no probe attached.
  app().hardware_services.probe_backend = std::make_shared<OpenocdBackend>([] { return std::vector<ProbeInfo>{}; });
  program();
  ASSERT_TRUE(frames_until([&] { return app().identification_pending == false; }));
  EXPECT_TRUE(frames_until_line("# CHIP_ID_ERROR"));
  EXPECT_FALSE(app().program_toolchain_status) << "the next Program checks the toolchain afresh";
  const auto texts = test::terminal_texts(app());
  const auto error = std::find(texts.begin(), texts.end(), "# Error: No probe found.");
  ASSERT_NE(error, texts.end());
  EXPECT_TRUE(error[1].starts_with("# Hint: Check USB cable, debugger LEDs, and ")) << error[1];
  EXPECT_FALSE(app().detected_chip);
  EXPECT_FALSE(app().identification_pending);
  EXPECT_FALSE(app().program_after_identification);
  EXPECT_TRUE(app().action_queue.empty());
}

TEST_F(HardwareActions, ADetectedChipLineFromOtherOutputChangesNothing) {
  app().program_after_identification = app().identification_pending = true;
  app().terminal.output_sender.send("# Detected chip: STM32F405RG\n");  // a shell command, a build, RTT text
  app().terminal.output_sender.send("# CHIP_ID_ERROR\n");
  gui.frame();
  gui.frame();
  EXPECT_FALSE(app().detected_chip);
  EXPECT_TRUE(app().program_after_identification);
  EXPECT_TRUE(app().identification_pending);
  EXPECT_TRUE(app().action_queue.empty());
}

TEST(ChipNames, Compatible) {
  const struct {
    const char *a, *b;
    bool compatible;
  } cases[] = {
      {"STM32F411", "STM32F411CE", true}, {"STM32F411CE", "STM32F411", true}, {"STM32F411CE", "STM32F411CE", true},
      {"", "STM32F405RG", true},          {"STM32F411CE", "STM32F405RG", false}, {"stm32f411", "STM32F411CE", false},
      // An "x" leaves the package letter open: the identification cannot read it.
      {"STM32G431CB", "STM32G431xB", true}, {"STM32G431xB", "STM32G431KB", true},
      {"STM32G431CBT6", "STM32G431xB", true}, {"STM32G431CBTx", "STM32G431CBU6", false},
      {"STM32G431C8", "STM32G431xB", false}, {"STM32G431CB", "STM32G431KB", false},
      // ...a letter only, never a digit or another mark.
      {"STM32G431xB", "STM32G4311B", false}, {"STM32G431xB", "STM32G431_B", false},
      {"STM32G4311B", "STM32G431xB", false}, {"STM32G431xB", "STM32G431xB", true},
  };
  for (const auto& c : cases) EXPECT_EQ(chip_names_compatible(c.a, c.b), c.compatible) << c.a << " / " << c.b;
}

TEST_F(HardwareActions, AnIncompatibleKnownChipOpensTheMismatchDialog) {
  app().detected_chip = "STM32G431KB";
  app().program_after_identification = true;
  program();
  ASSERT_TRUE(app().chip_mismatch_dialog);
  EXPECT_EQ(app().chip_mismatch_dialog->detected_chip, "STM32G431KB");
  EXPECT_EQ(app().chip_mismatch_dialog->can_program, app().chip_mismatch_dialog->errors.empty());
  EXPECT_FALSE(app().program_after_identification);
  EXPECT_EQ(lines(), std::vector<std::string>{"Checking toolchain\u2026"});
  EXPECT_FALSE(app().hardware_sender) << "no command";
}

// A board read as "STM32G431xB" matches a G431CB project; for an F411 project the
// dialog offers a part the project can take, and says which others it may be.
TEST_F(HardwareActions, APackageLeftOpenIsNoMismatch) {
  app().detected_chip = "STM32G431xB";
  app().project.apply_chip_model(app().block_registry, app().hardware, "STM32G431CB");
  app().program_after_identification = true;
  program();
  EXPECT_FALSE(app().chip_mismatch_dialog);

  app().project.apply_chip_model(app().block_registry, app().hardware, "STM32F411CE");
  program();
  ASSERT_TRUE(app().chip_mismatch_dialog);
  EXPECT_EQ(app().chip_mismatch_dialog->detected_chip, "STM32G431CB");
  const auto logged = lines();
  EXPECT_NE(std::find(logged.begin(), logged.end(),
                      "The board's package cannot be read: STM32G431xB may be STM32G431CB, STM32G431KB; the dialog "
                      "offers STM32G431CB."),
            logged.end())
      << ::testing::PrintToString(logged);
}

TEST_F(HardwareActions, BlockingFindingsAreListedAfterTheChipChecks) {
  const ObjectId block = settings_block_id();
  const std::string settings = settings_reference();
  const struct {
    const char* label;
    std::string detected;
    std::vector<ValidationIssue> issues;
    std::vector<std::string> lines;
  } cases[] = {
      {"three findings, a warning left out, an unknown chip goes on",
       "STM32H743ZI",
       {finding("PA5 is used twice", block), finding("slow clock", block, IssueSeverity::Warning),
        finding("TIM9 is missing", block), finding("no such block", ObjectId{0xBEEF})},
       {"Checking toolchain\u2026",
        "WARNING: Project target is STM32F411CE, but detected STM32H743ZI (unknown to registry). Continuing anyway.",
        "Cannot program: 3 hardware validation error(s) on the project.",
        settings + ": PA5 is used twice", settings + ": TIM9 is missing",
        "a block missing from Main (ID BEEF): no such block", "Open the property editor to resolve them."}},
      {"four findings",
       "STM32F411CE",
       {finding("one", block), finding("two", block), finding("three", block), finding("four", block)},
       {"Checking toolchain\u2026", "Cannot program: 4 hardware validation error(s) on the project.",
        settings + ": one", settings + ": two", settings + ": three",
        "...and 1 more. Open the property editor to resolve them."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    clear_terminal(app().terminal);
    app().detected_chip = c.detected;
    set_findings(c.issues);
    program();
    EXPECT_EQ(lines(), c.lines);
    EXPECT_FALSE(app().hardware_sender);
  }
}

// A diagram Simulate refuses is refused by Program with Simulate's lines, and the input
// at fault is marked on its sheet as Simulate marks it.
TEST_F(HardwareActions, ADiagramSimulateRefusesIsRefusedAndMarked) {
  test::DrawnProject drawn("Euler", 0.01f);
  drawn.add("LogicConstant", 1).add("DigitalScope", 2, {{"label", test::text("d")}}).wire(1, "out", 2, "in");
  app().project = drawn.reopened();
  app().detected_chip = "STM32F411CE";
  program();
  const std::vector<std::string> texts = test::terminal_texts(app());
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[0].ends_with("] Simulation Blocked - Block Error at Digital Scope 'DigitalScope_0002' on Main "
                                 "(ID 0002): Input 'in' - Type mismatch"))
      << texts[0];
  EXPECT_EQ(lines()[1], "Config Error: Errors in the block diagram.");
  EXPECT_EQ(app().refusal_marks,
            (std::vector<BlockMark>{{app().project.main_sheet_id, ObjectId{2}, "in", "Type mismatch"}}));
  EXPECT_FALSE(app().hardware_sender) << "no command";
}

// A model Program refuses is said in the frame Program is pressed, before anything is
// asked of the toolchain or the board: no check, no download offered, no board
// identified.
TEST_F(HardwareActions, AModelProgramRefusesIsRefusedBeforeTheToolchainIsAsked) {
  test::DrawnProject drawn("Euler", 0.01f);
  drawn.add("LogicConstant", 1).add("DigitalScope", 2, {{"label", test::text("d")}}).wire(1, "out", 2, "in");
  app().project = drawn.reopened();
  toolchain->ready = false;
  app().push_action(k_program);
  gui.frame();
  EXPECT_EQ(lines().back(), "Config Error: Errors in the block diagram.");
  EXPECT_TRUE(app().file_notice && app().file_notice->report.failed);
  for (int i = 0; i < 5; ++i) gui.frame();
  EXPECT_EQ(toolchain->checks, 0) << "no toolchain check";
  EXPECT_FALSE(app().program_check_receiver);
  EXPECT_FALSE(app().confirmation_dialog) << "no download offered";
  EXPECT_FALSE(app().hardware_sender) << "no board identified";
  EXPECT_FALSE(app().program_after_identification);
}

// Three Gains whose code is refused, the middle one's not parsing: Program names all
// three in one go, a line each in the Terminal and on the standard error stream, the
// parse error with its section and line, and marks each on the sheet.
TEST_F(HardwareActions, EveryBlockWhoseCodeIsRefusedIsNamedInTheTerminalAndOnStandardError) {
  test::DrawnProject drawn("Euler", 0.01f);
  drawn.add("Constant", 1);
  const char* codes[] = {"out = in * 2;", "y1 = in;\nout = in * ;", "out = in * 2;"};
  for (std::uint64_t k = 0; k < 3; ++k)
    drawn.add("Gain", 2 + k, {{"_compiled_init", test::text("out = 0.0;")}, {"_compiled_eval", test::text(codes[k])}})
        .wire(1, "out", 2 + k, "in");
  app().project = drawn.reopened();
  app().detected_chip = "STM32F411CE";
  ::testing::internal::CaptureStderr();
  program();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string mul = "`evaluate` line 1, stops every run: Strict Type Error: Mul (*) operator requires two Float "
                          "operands. Got Float and Integer(2). Use explicit conversion or Q31-specific operator (*q).";
  const std::vector<std::string> refused{
      "Config Error: block Gain 'Gain_0002' on Main (ID 0002), " + mul,
      "Config Error: block Gain 'Gain_0003' on Main (ID 0003), `evaluate` line 2, does not compile: Parse error in "
      "script 'in *': Unexpected end of the expression",
      "Config Error: block Gain 'Gain_0004' on Main (ID 0004), " + mul};
  std::vector<std::string> shown;
  for (const std::string& line : lines())
    if (line.starts_with("Config Error: ")) shown.push_back(line);
  EXPECT_EQ(shown, refused);
  std::vector<std::string> printed;
  std::istringstream stream(err);
  for (std::string line; std::getline(stream, line);)
    if (line.starts_with("Config Error: ")) printed.push_back(line);
  EXPECT_EQ(printed, refused) << err;
  EXPECT_EQ(app().refusal_marks.size(), 3u);
  EXPECT_FALSE(app().hardware_sender) << "no command";
}

// A G431 project whose RTIC timer is one the chip lacks is refused before any build.
TEST_F(HardwareActions, ATimerTheChipLacksStopsProgram) {
  app().project.apply_chip_model(app().block_registry, app().hardware, "STM32G431CB");
  Block* settings = find_project_settings_block(app().project.main_sheet(), app().block_registry);
  settings->parameter_values.insert_or_assign("rtic_timer", ParameterValue::string_value("TIM5"));
  app().detected_chip = "STM32G431CB";
  program();
  EXPECT_EQ(lines(), (std::vector<std::string>{"Checking toolchain\u2026",
                                               "Cannot program: 1 hardware validation error(s) on the project.",
                                               settings_reference() + ": RTIC Timer TIM5 is not available on "
                                               "STM32G431CB; STM32G431CB has TIM2, TIM3, TIM4.",
                                               "Open the property editor to resolve them."}));
  EXPECT_FALSE(app().hardware_sender) << "no command";
}

TEST_F(HardwareActions, ValidationRunsOnlyOnChangedSheets) {
  Sheet& main = app().project.main_sheet();
  main.needs_validation = false;
  main.issues = {finding("kept from the last validation", settings_block_id())};
  EXPECT_EQ(collect_blocking_issues(app().project.sheets, app().block_registry, app().hardware),
            (std::vector<BlockingIssue>{{settings_reference(), "kept from the last validation"}}));
  main.needs_validation = true;
  EXPECT_TRUE(collect_blocking_issues(app().project.sheets, app().block_registry, app().hardware).empty());
  EXPECT_FALSE(main.needs_validation);
}

TEST_F(HardwareActions, AClosedChannelDropsTheSenderAndTheNextActionStartsAThread) {
  app().detected_chip = "STM32F411CE";
  app().hardware_sender = make_channel<HardwareCommand>().first;  // its thread has gone
  program();
  EXPECT_EQ(lines().back(), "Error sending program command: sending on a closed channel");
  EXPECT_TRUE(app().show_terminal);
  EXPECT_FALSE(app().hardware_sender);
  app().push_action(hardware({HardwareAction::Restart{}}));
  gui.frame();
  // The new thread's own lines may already follow in the same frame.
  const auto after = lines();
  const auto spawned = std::ranges::find(after, "Spawning new Hardware Service Thread...");
  ASSERT_NE(spawned, after.end());
  ASSERT_NE(spawned + 1, after.end());
  EXPECT_EQ(spawned[1], "Requesting Restart...");
}

// E-STOP with no session attaches to the project's chip and halts the board, which the
// window then shows as halted.
TEST_F(HardwareActions, BoardControlsSendTheirCommands) {
  app().target_running = true;
  app().target_halt_unconfirmed = true;
  app().push_action(hardware({HardwareAction::EmergencyStop{}}));
  app().push_action(hardware({HardwareAction::Restart{}}));
  app().push_action(hardware({HardwareAction::FixProbeDriver{}}));
  gui.frame();
  EXPECT_EQ(lines(), (std::vector<std::string>{"Spawning new Hardware Service Thread...", "EMERGENCY STOP triggered.",
                                               "Requesting Restart...", "Fixing probe driver (Zadig / WinUSB)..."}));
  EXPECT_FALSE(app().target_running);
  ASSERT_TRUE(frames_until_line("# Fix probe driver is a Windows-only action (WinUSB binding via Zadig)."));
  ASSERT_TRUE(frames_until([&] { return !app().target_halt_unconfirmed; }));
  const auto texts = test::terminal_texts(app());
  const auto attaching = std::find(texts.begin(), texts.end(), "# No active session; attaching to halt STM32F411CE...");
  ASSERT_NE(attaching, texts.end()) << ::testing::PrintToString(texts);
  EXPECT_NE(std::find(attaching, texts.end(), "# Target HALTED (E-STOP)."), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "# No active session to Restart."), texts.end());
}

// Where no private folder can hold the claims on probes, the window cannot see a board
// another window halted, and says so before its first hardware action goes ahead.
TEST_F(HardwareActions, AWindowThatCannotKeepClaimsOnProbesSaysSo) {
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  const std::string cache = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
  unsetenv("XDG_RUNTIME_DIR");
  setenv("XDG_CACHE_HOME", "/dev/null/cache", 1);  // below a file: no folder can be made
  const HardwareServices installed = installed_hardware_services();
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  ASSERT_FALSE(installed.probe_claims);
  app().hardware_services.probe_claims = nullptr;
  app().hardware_services.probe_claims_unavailable = installed.probe_claims_unavailable;
  app().push_action(hardware({HardwareAction::EmergencyStop{}}));
  gui.frame();
  const auto texts = lines();
  ASSERT_GE(texts.size(), 3u) << ::testing::PrintToString(texts);
  EXPECT_EQ(texts[0], "Spawning new Hardware Service Thread...");
  EXPECT_TRUE(texts[1].starts_with("WARNING: This window cannot see which boards other Quorvane windows hold (")) << texts[1];
  EXPECT_NE(texts[1].find("/dev/null/cache"), std::string::npos) << texts[1];
  EXPECT_EQ(texts[2], "EMERGENCY STOP triggered.");
}

TEST_F(HardwareActions, AnUnconfirmedHaltKeepsTheEStopButton) {
  const std::vector<SheetId> path{app().project.main_sheet_id};
  for (const bool halted : {false, true}) {
    SCOPED_TRACE(halted ? "confirmed" : "not confirmed");
    auto [stops, receiver] = make_channel<StopOutcome>();
    app().stop_receiver = std::move(receiver);
    app().target_halt_unconfirmed = halted;
    app().show_terminal = false;
    stops.send({halted});  // the service's answer to a Stop
    gui.frame();
    EXPECT_EQ(app().target_halt_unconfirmed, !halted);
    EXPECT_EQ(app().show_terminal, !halted);
    EXPECT_EQ(tool_row(app(), path)[6].command, halted ? ToolCommand::Program : ToolCommand::EmergencyStop);
  }

  // Pressed again, it is a new attempt, which here finds no probe: nothing was halted,
  // the line says so, and the warning stays.
  app().hardware_services.probe_backend = std::make_shared<OpenocdBackend>([] { return std::vector<ProbeInfo>{}; });
  app().target_halt_unconfirmed = true;
  app().push_action(hardware({HardwareAction::EmergencyStop{}}));
  ASSERT_TRUE(frames_until_line("# WARNING: No probe found: no board was halted."));
  ASSERT_TRUE(frames_until([&] { return app().show_terminal; })) << "the outcome opens the Terminal";
  EXPECT_TRUE(app().target_halt_unconfirmed);
  EXPECT_EQ(tool_row(app(), path)[6].command, ToolCommand::EmergencyStop);
}

TEST_F(HardwareActions, InstallToolchainStartsTheInstallationForItsMode) {
  app().resume_program_after_install = true;
  app().push_action(hardware({HardwareAction::InstallToolchain{ToolchainMode::Portable}}));
  gui.frame();
  EXPECT_EQ(lines(), std::vector<std::string>{"Starting manual toolchain installation..."});
  const auto mode = install_modes.recv_timeout(test::k_answer_limit);
  ASSERT_TRUE(std::holds_alternative<ToolchainMode>(mode)) << "the installation did not start";
  EXPECT_EQ(std::get<ToolchainMode>(mode), ToolchainMode::Portable);
  EXPECT_TRUE(app().toolchain_install_receiver);
  EXPECT_TRUE(app().resume_program_after_install) << "left as it was";
  EXPECT_FALSE(app().hardware_sender) << "the service is not involved";
}

}  // namespace
}  // namespace qv
