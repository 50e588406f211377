// Program with three probes connected and none chosen for the window, in a real window
// over a simulated board: the question lists the probes with their serial numbers, the
// part read through one and the other window that holds one; the user picks a board
// with the pointer and Program goes to it alone, and keeps it. An E-STOP pressed while
// the question waits asks nothing: the question goes, and the board of each probe no
// other window holds is halted.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "service/terminal_parser.h"
#include "platforms/stm32/probe/simulated_target.h"
#include "view/drawn_text.h"
#include "view/user_screen.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const ProbeInfo k_probe_a{"STLink V2-1", 0x0483, 0x374B, "QVA0001", "ST-LINK"};
const ProbeInfo k_probe_b{"STLink V3", 0x0483, 0x374E, "QVB0002", "ST-LINK"};
const ProbeInfo k_probe_c{"STLink V3MINI", 0x0483, 0x374F, "QVC0003", "ST-LINK"};

// A status line of the service ("# ..."), or a line the window logged, after its time stamp.
bool has_line(const App& app, const std::string& text) {
  return std::any_of(app.terminal.lines.begin(), app.terminal.lines.end(), [&](const TerminalLine& line) {
    const std::string shown = line_text(line);
    return shown == text || (shown.starts_with("# [") && shown.size() > 13 && "# " + shown.substr(13) == text);
  });
}

// The window's services over `board`, its claims beside those of another window in a
// private folder; a toolchain that is ready.
struct Bench {
  explicit Bench(App& app) : folder(fs::temp_directory_path() / ("qv-probe-choice-" + std::to_string(getpid()))) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    board->set_probes({k_probe_a, k_probe_b, k_probe_c});
    app.hardware_services.probe_backend = board;
    app.hardware_services.probe_claims = std::make_shared<ProbeClaims>(folder, "Quorvane - mine.qvp");
    app.hardware_services.check_toolchain = [](ToolchainMode, const RustMinimum&) {
      ToolchainStatus status;
      status.ready = true;
      return status;
    };
    EXPECT_FALSE(other_window.claim(k_probe_a, ProbeClaims::Hold::Halted));
  }
  ~Bench() { fs::remove_all(folder); }
  fs::path folder;
  std::shared_ptr<SimulatedTarget> board = std::make_shared<SimulatedTarget>();
  ProbeClaims other_window{folder, "Quorvane - bench.qvp"};
};

Rect whole(const test::UserScreen&) { return {{0, 0}, {1280, 800}}; }

TEST(ProbeChoiceWindow, TheUserPicksTheBoardAndProgramKeepsIt) {
  test::UserScreen s;
  ASSERT_TRUE(s.window);
  App& app = *s.app;
  Bench bench(app);
  app.probe_chips[probe_key(k_probe_b)] = "STM32G431xB";  // read through it earlier
  // Program ends at the project's check, once the board is identified.
  Sheet& main = app.project.main_sheet();
  for (SheetMap::Entry& entry : app.project.sheets) entry.sheet.needs_validation = entry.sheet.needs_analysis = false;
  main.issues = {ValidationIssue{.param = "pin", .message = "PA5 is used twice", .block_id = main.blocks.front().id,
                                 .severity = IssueSeverity::Error}};

  app.push_action({HardwareAction{HardwareAction::Program{}}});
  ASSERT_TRUE(s.frames_until([&] { return app.probe_choice_dialog.has_value(); }));
  s.frames(3);
  const IconImage shot = s.shot();
  test::save_screenshot(shot, "probe_choice_dialog.png");
  const std::string text = test::drawn_text(whole(s));
  for (const char* shown : {"Which board should this window program?", "STLink V2-1 (SN: QVA0001)",
                            "STLink V3 (SN: QVB0002)", "STM32G431xB", "STLink V3MINI (SN: QVC0003)",
                            "chip not read yet", "Program this board", "Cancel"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " not shown in\n" << text;
  // The holder's line wraps where the dialog's width ends.
  for (const std::string& held : {std::string("held by the Quorvane window \"Quorvane - bench.qvp\""),
                                 "(process " + std::to_string(getpid()) + "), which halted its board with its E-STOP"})
    EXPECT_NE(text.find(held), std::string::npos) << held << " not shown in\n" << text;
  EXPECT_TRUE(has_line(app, "# 3 probes are connected and none is chosen for this window: choose the board to program."));
  EXPECT_FALSE(app.hardware_sender) << "nothing went to a board before the answer";

  // A click on the held board's row marks nothing; the user marks board C and confirms.
  const auto at = [&](std::string_view label) {
    s.frame();
    const auto box = test::drawn_text_rect(label, whole(s));
    EXPECT_TRUE(box) << label;
    return box ? ImVec2(box->min.x + 4, (box->min.y + box->max.y) / 2) : ImVec2(-1, -1);
  };
  s.click(at("STLink V2-1 (SN: QVA0001)"));
  EXPECT_NE(app.probe_choice_dialog->selected, 0u);
  s.click(at("STLink V3MINI (SN: QVC0003)"));
  EXPECT_EQ(app.probe_choice_dialog->selected, 2u);
  s.click(at("Program this board"));
  ASSERT_TRUE(s.frames_until([&] { return has_line(app, "# Open the property editor to resolve them."); }));
  EXPECT_TRUE(has_line(app, "# Detected chip: STM32F411CE"));
  EXPECT_EQ(app.detected_chip, "STM32F411CE");
  EXPECT_FALSE(app.probe_choice_dialog);
  ASSERT_TRUE(app.chosen_probe);
  EXPECT_EQ(*app.chosen_probe, k_probe_c);
  EXPECT_TRUE(has_line(app, "# Probe STLink V3MINI (SN: QVC0003) chosen for this window. Programming its board..."));
  const auto calls = bench.board->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "open STLink V3MINI"), calls.end()) << ::testing::PrintToString(calls);
  EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const std::string& c) {
    return c == "open STLink V2-1" || c == "open STLink V3";
  })) << ::testing::PrintToString(calls);
  EXPECT_EQ(app.probe_chips[probe_key(k_probe_c)], "STM32F411CE");

  // The choice stays: the next Program asks nothing.
  app.probe_choice_dialog.reset();
  const auto refusals = std::count_if(app.terminal.lines.begin(), app.terminal.lines.end(), [](const TerminalLine& l) {
    return line_text(l).ends_with("Open the property editor to resolve them.");
  });
  app.push_action({HardwareAction{HardwareAction::Program{}}});
  ASSERT_TRUE(s.frames_until([&] {
    return std::count_if(app.terminal.lines.begin(), app.terminal.lines.end(), [](const TerminalLine& l) {
             return line_text(l).ends_with("Open the property editor to resolve them.");
           }) > refusals;
  }));
  EXPECT_FALSE(app.probe_choice_dialog);
  app.hardware_sender.reset();
  ASSERT_TRUE(s.frames_until([&] { return has_line(app, "# Hardware Service stopping (Channel Disconnected)."); }));
}

TEST(ProbeChoiceWindow, AnEStopAsksNothing) {
  test::UserScreen s;
  ASSERT_TRUE(s.window);
  App& app = *s.app;
  Bench bench(app);
  app.push_action({HardwareAction{HardwareAction::Program{}}});
  ASSERT_TRUE(s.frames_until([&] { return app.probe_choice_dialog.has_value(); }));
  app.push_action({HardwareAction{HardwareAction::EmergencyStop{}}});
  s.frame();
  EXPECT_FALSE(app.probe_choice_dialog) << "the Program that asked is given up";
  ASSERT_TRUE(s.frames_until([&] { return has_line(app, "# Target HALTED (E-STOP)."); }));
  for (const char* line :
       {"# WARNING: 3 probes are connected and this window has no board of its own: halting the board of each that "
        "no other Quorvane window holds.",
        "# Board on probe STLink V3 (SN: QVB0002) HALTED.", "# Board on probe STLink V3MINI (SN: QVC0003) HALTED."})
    EXPECT_TRUE(has_line(app, line)) << line;
  const auto calls = bench.board->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "open STLink V2-1"), 0) << ::testing::PrintToString(calls);
  app.hardware_sender.reset();
  ASSERT_TRUE(s.frames_until([&] { return has_line(app, "# Hardware Service stopping (Channel Disconnected)."); }));
}

TEST(ProbeChoiceWindow, AnEStopWhoseBoardsOtherWindowsAllHoldClaimsNoHalt) {
  test::UserScreen s;
  ASSERT_TRUE(s.window);
  App& app = *s.app;
  Bench bench(app);
  EXPECT_FALSE(bench.other_window.claim(k_probe_b, ProbeClaims::Hold::Session));
  EXPECT_FALSE(bench.other_window.claim(k_probe_c, ProbeClaims::Hold::Halted));
  app.push_action({HardwareAction{HardwareAction::EmergencyStop{}}});
  ASSERT_TRUE(s.frames_until([&] {
    return has_line(app, "# WARNING: No board was halted: every connected board is held by another Quorvane window, "
                         "whose own E-STOP halts it.");
  }));
  s.frames(3);
  EXPECT_FALSE(has_line(app, "# Target HALTED (E-STOP)."));
  EXPECT_TRUE(app.target_halt_unconfirmed);
  const auto calls = bench.board->calls();
  EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("open "); }))
      << ::testing::PrintToString(calls);
  app.hardware_sender.reset();
  ASSERT_TRUE(s.frames_until([&] { return has_line(app, "# Hardware Service stopping (Channel Disconnected)."); }));
}

}  // namespace
}  // namespace qv
