// Cancel in the real window, pressed while a long run is held at each of its phases:
// during the steps, once the last step is done (the bar full), while the CSV file is
// written, and with the outcome ready for the hand-over. Step Source → Gain → Scope,
// recorded into a CSV file that holds older results: an accepted Cancel keeps nothing
// of the run, whenever it comes. The older file stays byte for byte, no trace is drawn,
// and the strip and the Terminal say where the run was cancelled.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "control/simulation_job.h"
#include "control/terminal_output.h"
#include "model/ports.h"
#include "view/user_screen.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

using test::Tool;
using test::UserScreen;

constexpr const char* k_older = "Time,Scope\n0.000000,1.000000\n0.010000,1.000000\n";

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every entry of the folder but the project's file and the recording: what a write left.
std::string strays(const fs::path& folder) {
  std::string found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "cancel.json" && name != "cancel.csv") found += name + " ";
  }
  return found;
}

std::size_t lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

struct CancelScreen : UserScreen {
  fs::path folder = fs::temp_directory_path() / ("qv_cancelled_run_" + std::to_string(::getpid()));

  // Step Source → Gain → Scope, 10000 s at 0.01 s (1,000,001 steps), recorded into
  // cancel.csv beside the project's file.
  void build() {
    fs::remove_all(folder);
    fs::create_directories(folder);
    frames(3);
    add_block("step source", "Step Source", {40, 60});
    add_block("gain", "Gain", {110, 60});
    add_block("scope", "Scope", {180, 60});
    if (!has("ProjectSettings")) add_block("project settings", "Project Settings", {60, 140});
    wire(port(block("StepSource"), PortKind::Output, "out"), {}, port(block("Gain"), PortKind::Input, "in"));
    wire(port(block("Gain"), PortKind::Output, "out"), {}, port(block("Scope"), PortKind::Input, "in"));
    select(block("ProjectSettings"));
    set_row("CSV File", "cancel.csv");
    set_row("Duration", "10000");
    set_row("Time Step", "0.01");
    std::ofstream(folder / "cancel.json") << "{}";
    app->project.path = (folder / "cancel.json").string();
    app->selection = Selection{};
  }

  Rect strip() const {
    const ImGuiWindow* w = ImGui::FindWindowByName("##simulation_strip");
    if (!w || !w->Active) return {};
    return {{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
  }

  ~CancelScreen() { fs::remove_all(folder); }
};

TEST(CancelledRunWindow, ACancelKeepsNothingInEveryPhaseOfTheRun) {
  CancelScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  s.build();
  const fs::path csv = s.folder / "cancel.csv";

  const struct {
    const char* name;
    RunPhase phase;
    std::uint64_t at;
    const char* strip;  // what the strip says while the run is held
    const char* time;   // of the last step done when Cancel is taken
  } cases[] = {
      {"during_steps", RunPhase::Steps, 1000, "Simulating: 1000 of 1000001 steps, t = 9.99 s of 10000 s", "9.99"},
      {"at_last_step", RunPhase::Steps, 1'000'001, "Simulating: 1000001 of 1000001 steps, t = 10000.00 s of 10000 s",
       "10000.00"},
      {"during_recording", RunPhase::Recording, 1, "Writing cancel.csv: ", "10000.00"},
      {"at_hand_over", RunPhase::Ending, 0, nullptr, "10000.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(csv, std::ios::binary | std::ios::trunc) << k_older;
    app.file_notice.reset();
    app.show_analysis_console = false;
    const auto hold = std::make_shared<RunHold>(c.phase, c.at);
    app.run_hold = hold;
    s.use_tool(Tool::Simulate);
    ASSERT_TRUE(s.frames_until([&] { return hold->holding(); }));

    // Held: the strip shows the phase, and Cancel at its right end.
    const IconImage held = s.shot(2);
    const Rect strip = s.strip();
    const std::string shown = s.drawn(strip);
    if (c.strip) {
      EXPECT_NE(shown.find(c.strip), std::string::npos) << shown;
    }
    test::save_screenshot(held, std::string("cancelled_run_") + c.name + "_held.png");
    EXPECT_TRUE(contents(csv) == k_older) << "nothing is in place while the run is held: " << fs::file_size(csv)
                                          << " bytes";
    const std::optional<ImVec2> cancel = s.text_centre("Cancel", strip);
    ASSERT_TRUE(cancel) << shown;
    s.click(*cancel);
    ASSERT_TRUE(app.simulation_job && app.simulation_job->cancelling()) << "the click reached the run";
    const IconImage cancelling = s.shot(1);
    EXPECT_NE(s.drawn(s.strip()).find("Cancelling"), std::string::npos) << s.drawn(s.strip());
    test::save_screenshot(cancelling, std::string("cancelled_run_") + c.name + "_cancelling.png");

    hold->open();
    ASSERT_TRUE(s.frames_until([&] { return !app.simulation_job; }));
    const IconImage after = s.shot(3);
    test::save_screenshot(after, std::string("cancelled_run_") + c.name + "_after.png");

    const std::string line = std::string("Simulation cancelled at t = ") + c.time + " s; nothing of the run is kept";
    EXPECT_EQ(app.file_notice ? app.file_notice->report.line : "(no strip)", line);
    EXPECT_TRUE(s.text_centre(line)) << s.drawn(Rect{{0, 0}, {1280, 800}});
    EXPECT_NE(terminal_text(app.terminal).find(line), std::string::npos) << terminal_text(app.terminal);
    EXPECT_TRUE(contents(csv) == k_older) << "the older file stays byte for byte: " << fs::file_size(csv)
                                          << " bytes";
    EXPECT_EQ(strays(s.folder), "") << "no temporary file is left";
    EXPECT_TRUE(app.scope_traces.empty());
    EXPECT_FALSE(app.run_traces);
    EXPECT_FALSE(app.show_analysis_console) << "no trace of the run is drawn";
    EXPECT_FALSE(ImGui::FindWindowByName("Analysis Console") && ImGui::FindWindowByName("Analysis Console")->Active);
  }

  // The same run, not cancelled, does replace the file: the cases above kept it by
  // their Cancel alone.
  s.use_tool(Tool::Simulate);
  ASSERT_TRUE(s.frames_until([&] { return !app.simulation_job; }));
  ASSERT_TRUE(app.file_notice);
  EXPECT_EQ(app.file_notice->report.line, "Results saved to " + csv.string());
  EXPECT_EQ(lines_of(csv), 1'000'002u);
  EXPECT_EQ(strays(s.folder), "");
  EXPECT_TRUE(app.show_analysis_console);
  test::save_screenshot(s.shot(3), "cancelled_run_not_cancelled.png");
}

}  // namespace
}  // namespace qv
