// A run that block code stops, in the real window: Step Source → a block whose code
// stops once the step arrives → Scope (and an integer on a DigitalScope), recorded into a
// CSV file. The run ends at the stop: the Scope's trace, the DigitalScope's lanes and the
// file's rows end with the last sample computed, and the strip says where the run
// stopped, what was saved and what to do. A run that diverged says so likewise.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/terminal_output.h"
#include "model/ports.h"
#include "support/parameter_values.h"
#include "view/user_screen.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

using test::Tool;
using test::UserScreen;

std::vector<std::string> recorded_csv_lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(StoppedRunWindow, TheRunEndsAtTheStopAndSaysWhatWasSaved) {
  UserScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  const fs::path folder = fs::temp_directory_path() / ("qv_stopped_run_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  s.frames(3);

  s.add_block("step source", "Step Source", {40, 60});
  s.add_block("gain", "Gain", {110, 60});
  s.add_block("scope", "Scope", {180, 60});
  s.add_block("constant (int", "Constant (Integer)", {40, 110});
  s.add_block("digital scope", "Digital Scope", {180, 110});
  if (!s.has("ProjectSettings")) s.add_block("project settings", "Project Settings", {60, 140});
  s.wire(s.port(s.block("StepSource"), PortKind::Output, "out"), {}, s.port(s.block("Gain"), PortKind::Input, "in"));
  s.wire(s.port(s.block("Gain"), PortKind::Output, "out"), {}, s.port(s.block("Scope"), PortKind::Input, "in"));
  s.wire(s.port(s.block("ConstantInteger"), PortKind::Output, "out"), {},
         s.port(s.block("DigitalScope"), PortKind::Input, "in"));

  s.select(s.block("ConstantInteger"));
  s.set_row("Value", "5");
  s.select(s.block("StepSource"));
  s.set_row("Step Time", "0.6");
  s.select(s.block("ProjectSettings"));
  s.set_row("CSV File", "trap.csv");
  s.set_row("Duration", "10");
  s.set_row("Time Step", "0.01");
  // The block's code, as a catalogue file on disk gives it: a strict type error once
  // the input steps to 1.
  Block& gain = s.block("Gain");
  gain.parameter_values.insert_or_assign("_compiled_init", test::text("out = 0.0;"));
  gain.parameter_values.insert_or_assign("_compiled_eval", test::text("out = if in > 0.5 { in * 2 } else { in };"));
  const std::uint64_t scope = s.block("Scope").id.value;
  // The recording goes next to the project's file.
  std::ofstream(folder / "trap.json") << "{}";
  app.project.path = (folder / "trap.json").string();

  s.use_tool(Tool::Simulate);
  ASSERT_TRUE(s.frames_until([&] { return !app.simulation_job && app.file_notice.has_value(); }));
  s.frames(2);

  const std::string log = terminal_text(app.terminal);
  EXPECT_NE(log.find("stopped the run at t = 0.61: Strict Type Error: Mul (*)"), std::string::npos) << log;
  const fs::path csv = folder / "trap.csv";
  ASSERT_TRUE(app.file_notice);
  EXPECT_EQ(app.file_notice->report.line,
            "Run stopped at t = 0.61 s; results up to 0.60 s saved to " + csv.string() +
                ". The Terminal names the code that stopped it and where: correct it and run again.");

  // The Scope's trace ends at the last sample computed; nothing is drawn after it.
  const TraceSeries& y = app.scope_traces.at(scope).at("y0");
  ASSERT_EQ(y.size(), 61u);
  EXPECT_FLOAT_EQ(static_cast<float>(y.back().time), 0.6f);
  EXPECT_FLOAT_EQ(static_cast<float>(app.data_end), 0.6f);
  EXPECT_EQ(app.run_duration, 10.0) << "the axis keeps the run's length, so the early end shows";

  // The file's rows end there too: the header and 0.00 … 0.60.
  const std::vector<std::string> rows = recorded_csv_lines(csv);
  ASSERT_EQ(rows.size(), 62u);
  EXPECT_TRUE(rows.back().starts_with("0.600000,")) << rows.back();

  // The strip shows the words; the Terminal, which the stop opened, is put away to show
  // the Scope.
  app.show_terminal = false;
  app.selection = Selection{};
  const IconImage shot = s.shot(3);
  EXPECT_TRUE(s.text_centre("Run stopped at t = 0.61 s")) << s.drawn(Rect{{0, 0}, {1600, 1000}});
  test::save_screenshot(shot, "stopped_run_strip_and_scope.png");
  fs::remove_all(folder);
}

// A stiff loop at a step far too long for it: x' = -1e9·x from x = 1 at 0.01 s. The
// run ends where the value leaves the floats, and the strip says so in the warning
// colour, with the time, what was saved and what to try; "Results saved" is for a run
// that reached its end.
TEST(StoppedRunWindow, ADivergedRunSaysSoInTheStripWithWhatWasKeptAndWhatToTry) {
  UserScreen s;
  ASSERT_TRUE(s.app);
  App& app = *s.app;
  const fs::path folder = fs::temp_directory_path() / ("qv_diverged_run_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  s.frames(3);

  s.add_block("integrator", "Integrator", {60, 60});
  s.add_block("gain", "Gain", {120, 60});
  s.add_block("scope", "Scope", {180, 60});
  if (!s.has("ProjectSettings")) s.add_block("project settings", "Project Settings", {60, 140});
  s.wire(s.port(s.block("Integrator"), PortKind::Output, "out"), {}, s.port(s.block("Gain"), PortKind::Input, "in"));
  s.wire(s.port(s.block("Gain"), PortKind::Output, "out"), {}, s.port(s.block("Scope"), PortKind::Input, "in"));
  s.wire(s.port(s.block("Gain"), PortKind::Output, "out"), {{150, 90}, {30, 90}},
         s.port(s.block("Integrator"), PortKind::Input, "in"));
  s.select(s.block("Integrator"));
  s.set_row("Initial Value", "1");
  // The Properties window's first row named Gain is the block's name: the value is set
  // as a catalogue file would give it.
  s.block("Gain").parameter_values.insert_or_assign("gain", test::real(-1e9));
  s.select(s.block("ProjectSettings"));
  s.set_row("CSV File", "stiff.csv");
  s.set_row("Duration", "1");
  s.set_row("Time Step", "0.01");
  std::ofstream(folder / "stiff.json") << "{}";
  app.project.path = (folder / "stiff.json").string();

  s.use_tool(Tool::Simulate);
  ASSERT_TRUE(s.frames_until([&] { return !app.simulation_job && app.file_notice.has_value(); }));
  s.frames(2);

  // RK4 on x' = k·x multiplies x by 1 + z + z²/2 + z³/6 + z⁴/24 a step, z = k·dt = -1e7:
  // 4.17e26 at t = 0.01 s, past the largest float at 0.02 s.
  const std::string log = terminal_text(app.terminal);
  EXPECT_NE(log.find("Simulation diverged at t=0.0200s"), std::string::npos) << log;
  const fs::path csv = folder / "stiff.csv";
  ASSERT_TRUE(app.file_notice);
  EXPECT_TRUE(app.file_notice->report.failed) << "the warning colour, not the green of a run that reached its end";
  EXPECT_EQ(app.file_notice->report.line,
            "Simulation diverged at t = 0.02 s; results up to 0.02 s saved to " + csv.string() +
                ". The model is likely unstable: try a smaller Time Step, or make the model stable (the Terminal "
                "names the signal).");
  // The file holds what the run computed: 0.00, 0.01 and the step that diverged.
  const std::vector<std::string> rows = recorded_csv_lines(csv);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows.back().starts_with("0.020000,")) << rows.back();

  app.show_terminal = false;
  app.selection = Selection{};
  const IconImage shot = s.shot(3);
  EXPECT_TRUE(s.text_centre("Simulation diverged at t = 0.02 s")) << s.drawn(Rect{{0, 0}, {1600, 1000}});
  test::save_screenshot(shot, "diverged_run_strip.png");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qv
