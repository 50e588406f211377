// The Simulate action on whole projects: a fixture file with Constant → Integrator →
// Scope, run with and without ProjectSettings, the hand-over to the application
// state, and the refusals with their messages on the error stream and in the log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/platform.h"
#include "control/action_handler/simulation.h"
#include "model/block_reference.h"
#include "model/extraction/extract_to_subsystem.h"
#include "model/project_file.h"
#include "model/port_sync/port_sync.h"
#include "model/ports.h"
#include "model/topology/nets.h"
#include "test_paths.h"
#include "support/parameter_values.h"
#include "support/shipped_catalogue.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

using test::shipped_catalogue;

using test::real;
using test::text;

// The fixture project in an application state, and what the action printed.
class Simulated {
 public:
  Simulated() {
    app.block_registry = shipped_catalogue();
    Result<Project> loaded =
        read_project_file(shipped_catalogue(), QV_SOURCE_DIR "/tests/control/fixtures/constant_integrator_scope.json");
    EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error());
    if (loaded) project = std::move(loaded).value();
  }

  Sheet& main() { return project.main_sheet(); }

  Block& add(Sheet& sheet, std::string_view type, Vec2 at, const ParameterMap& changes = {}) {
    Block b = Block::new_block(project.next_object_id(), shipped_catalogue().block_types,
                               shipped_catalogue().find_block_type(type).value(), at.x, at.y);
    for (const auto& [name, value] : changes) b.parameter_values.insert_or_assign(name, value);
    sheet.blocks.push_back(std::move(b));
    return sheet.blocks.back();
  }
  Block& settings(const ParameterMap& changes) { return add(main(), "ProjectSettings", {300, 250}, changes); }

  void wire(Sheet& sheet, Vec2 from, Vec2 to) {
    Connection c;
    c.id = project.next_object_id();
    c.points = {from, to};
    sheet.connections.push_back(std::move(c));
  }
  Vec2 port(const Block& b, PortKind kind, std::string_view name) {
    return find_named_port(b, shipped_catalogue(), kind, name).value();
  }

  std::uint64_t scope_id() {
    for (const Block& b : main().blocks)
      if (b.block_type_id == "Scope") return b.id.value;
    ADD_FAILURE() << "no scope";
    return 0;
  }
  const TraceSeries& ramp() { return app.scope_traces.at(scope_id()).at("y0"); }

  struct Printed {
    std::string out, err;
  };
  Printed simulate() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    start_simulation(app, project);
    await_simulation(app);
    std::string out = testing::internal::GetCapturedStdout();
    return {out, testing::internal::GetCapturedStderr()};
  }

  // The log lines without their time stamps, all of them errors.
  std::vector<std::string> logged_errors() {
    std::vector<std::string> lines;
    for (const LogEntry& e : app.log_entries) {
      EXPECT_TRUE(e.is_error) << e.text;
      lines.push_back(e.text.substr(e.text.find("] ") + 2));
    }
    return lines;
  }

  UiState app;
  Project project;
};

class SimulateAction : public ::testing::Test, public Simulated {};

TEST_F(SimulateAction, WithoutSettingsRunsOneSecondOfRk4AtOneMillisecond) {
  const Printed printed = simulate();
  EXPECT_EQ(printed.err, "");
  EXPECT_TRUE(app.log_entries.empty());
  const TraceSeries& samples = ramp();
  ASSERT_EQ(samples.size(), 1001u);
  for (std::size_t k = 0; k < samples.size(); k += 100) {
    EXPECT_EQ(samples[k].time, static_cast<double>(static_cast<float>(static_cast<double>(k) * 0.001f)));
    EXPECT_NEAR(samples[k].value, samples[k].time, 1e-5) << k;  // the integral of 1
  }
  EXPECT_NEAR(samples.back().value, 1.0, 1e-5);
  EXPECT_FALSE(app.run_traces) << "a simulated run's samples are held once, in scope_traces";
  EXPECT_EQ(app.scope_channels.at(scope_id()).label, "ramp");

  EXPECT_EQ(app.run_duration, 1.0);
  EXPECT_EQ(app.window_start, 0.0);
  EXPECT_EQ(app.window_end, 1.0);
  EXPECT_EQ(app.data_end, 1.0);
  EXPECT_EQ(app.latest_time, 1.0);
  EXPECT_EQ(app.sample_period, static_cast<double>(0.001f));
  EXPECT_FALSE(app.follow_live);
  EXPECT_TRUE(app.show_analysis_console);
  EXPECT_TRUE(app.show_signal_monitor);
  EXPECT_TRUE(app.show_analysis_pane);
  EXPECT_FALSE(app.show_terminal);

  // Pole tracking is on: the integrator's one pole at the first snapshot.
  ASSERT_TRUE(app.pole_set);
  EXPECT_EQ(app.pole_set->poles, std::vector<Pole>{Pole{}});
  ASSERT_TRUE(app.kept_simulation);
  EXPECT_TRUE(app.kept_simulation->traces.empty());
  ASSERT_TRUE(app.snapshots);
  EXPECT_EQ(app.snapshots->front().time, 0.0);
}

TEST_F(SimulateAction, ProjectSettingsChooseSolverStepAndDuration) {
  settings({{"solver", text("Euler")}, {"timestep", real(0.01f)}, {"duration", real(2.0f)}});
  simulate();
  EXPECT_EQ(ramp().size(), 201u);
  EXPECT_NEAR(ramp().back().value, 2.0, 1e-4);
  EXPECT_EQ(app.kept_simulation->method, IntegrationMethod::Euler);
  EXPECT_EQ(app.run_duration, 2.0);
  EXPECT_EQ(app.sample_period, static_cast<double>(0.01f));
}

TEST_F(SimulateAction, RefusedRunsReportAndKeepTheLastResults) {
  const struct {
    const char* label;
    std::function<void(Simulated&)> edit;
    std::vector<std::string> lines;  // a line ending in "…" is a prefix
  } cases[] = {
      {"zero timestep", [](Simulated& t) { t.settings({{"timestep", real(0.0f)}}); },
       {"Simulation aborted: invalid timestep 0 s"}},
      {"negative duration", [](Simulated& t) { t.settings({{"duration", real(-1.0f)}}); },
       {"Simulation aborted: invalid duration -1 s"}},
      {"too many steps", [](Simulated& t) { t.settings({{"timestep", real(0.5f)}, {"duration", real(6e6f)}}); },
       {"Simulation aborted: a duration of 6000000 s at a timestep of 0.5 s is 12000000 steps, more than the limit "
        "of 10000000"}},
      {"code that does not compile",
       [](Simulated& t) {
         t.add(t.main(), "InputPort", {40, 200}, {{"port_name", text("motor speed")}});
         Block& transition = t.add(t.main(), "Transition", {90, 200},
                                   {{"conditions", text(R"([{"type":"Float","signal":"motor speed","value":3}])")}});
         transition.id = ObjectId{0x4242};
       },
       {"Simulation aborted: block Transition '…"}},
      {"unknown subsystem sheet",
       [](Simulated& t) { t.add(t.main(), "Subsystem", {40, 200}, {{"definition_sheet", text("Missing")}}); },
       {"Simulation aborted: flattening failed — …"}},
      {"two drivers on one wire",
       [](Simulated& t) {
         const Block& second = t.add(t.main(), "Constant", {40, 200});
         const Vec2 from = t.port(second, PortKind::Output, "out");
         t.wire(t.main(), from, {from.x, 100});
       },
       {"Simulation Blocked - Connection Error: Source conflict on the wire from Constant 'Constant_0001' on Main "
        "(ID 0001) to Integrator 'Integrator_0002' on Main (ID 0002)",
        "…",
        "Simulation aborted due to errors in the block diagram."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Simulated t;
    t.simulate();
    ASSERT_EQ(t.ramp().size(), 1001u);
    const ScopeTraces before = t.app.scope_traces;
    t.app.show_terminal = false;
    c.edit(t);
    const Printed printed = t.simulate();
    const std::vector<std::string> logged = t.logged_errors();
    ASSERT_GE(logged.size(), c.lines.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const std::string& expected = c.lines[i];
      const std::string& line = i + 1 == c.lines.size() ? logged.back() : logged[i];
      if (expected == "…") continue;
      if (expected.ends_with("…"))
        EXPECT_EQ(line.rfind(expected.substr(0, expected.size() - 3), 0), 0u) << line;
      else
        EXPECT_EQ(line, expected);
    }
    std::string all;
    for (const std::string& line : logged) all += line + "\n";
    EXPECT_EQ(printed.err, all);  // the same lines on the error stream
    EXPECT_TRUE(t.app.show_terminal);
    EXPECT_EQ(t.app.scope_traces, before);
  }
}

// A refusal names each block as the user sees it and marks it on its sheet until the
// next Simulate; a run that goes ahead leaves no mark.
TEST_F(SimulateAction, ARefusalNamesAndMarksTheBlockOnItsSheet) {
  Block& integrator = *std::find_if(main().blocks.begin(), main().blocks.end(),
                                    [](const Block& b) { return b.block_type_id == "Integrator"; });
  integrator.display_name = "Ramp";
  const ObjectId fed = integrator.id;
  // A second Constant onto the wire that feeds the Integrator.
  const Block& second = add(main(), "Constant", {40, 200});
  const Vec2 from = port(second, PortKind::Output, "out");
  wire(main(), from, {from.x, 100});
  const Printed printed = simulate();
  EXPECT_NE(printed.err.find("Simulation Blocked - Block Error at Integrator 'Ramp' on Main (ID " +
                             format_object_id(fed) + "): Input 'in' - Source conflict\n"),
            std::string::npos)
      << printed.err;
  EXPECT_EQ(app.refusal_marks,
            (std::vector<BlockMark>{{project.main_sheet_id, fed, "in", std::string(k_source_conflict)}}));
  // The wires in conflict name the blocks their ends meet (the new wire ends on the first
  // Constant's output, where the old one starts).
  const Block& first = *std::find_if(main().blocks.begin(), main().blocks.end(),
                                     [](const Block& b) { return b.block_type_id == "Constant"; });
  const Block& ramp_block = *std::find_if(main().blocks.begin(), main().blocks.end(),
                                          [&](const Block& b) { return b.id == fed; });
  const std::string fed_name = block_reference(app.block_registry, ramp_block, "Main", fed);
  EXPECT_NE(printed.err.find("Simulation Blocked - Connection Error: Source conflict on the wire from " +
                             block_reference(app.block_registry, first, "Main", first.id) + " to " + fed_name + "\n"),
            std::string::npos)
      << printed.err;
  EXPECT_NE(printed.err.find("Simulation Blocked - Connection Error: Source conflict on the wire from " +
                             block_reference(app.block_registry, second, "Main", second.id) +
                             " and " + block_reference(app.block_registry, first, "Main", first.id) + "\n"),
            std::string::npos)
      << printed.err;

  main().connections.pop_back();
  simulate();
  EXPECT_EQ(ramp().size(), 1001u);
  EXPECT_TRUE(app.refusal_marks.empty());
}

// A block whose parameters contradict each other stops the run, named as the canvas
// shows it, with what contradicts what.
TEST_F(SimulateAction, ContradictingLimitsStopTheRunNamingTheBlock) {
  Block& saturation = add(main(), "Saturation", {40, 200}, {{"upper_limit", real(-2)}, {"lower_limit", real(-1.5f)}});
  saturation.id = ObjectId{0x5151};
  const Printed printed = simulate();
  EXPECT_NE(printed.err.find("Simulation Blocked - Block Error at Saturation '" + saturation.display_name +
                             "' on Main (ID 5151): Upper Limit -2 is below Lower Limit -1.5\n"),
            std::string::npos)
      << printed.err;
  EXPECT_NE(printed.err.find("Simulation aborted due to errors in the block diagram.\n"), std::string::npos);
  EXPECT_TRUE(app.scope_traces.empty());
}

// A Second Order Transfer Function whose a2 is 0 divides by 0 from the first step: the
// run is refused, naming the block and the parameter, rather than blamed on instability.
TEST_F(SimulateAction, AZeroLeadingCoefficientStopsTheRunNamingBlockAndParameter) {
  Block& tf = add(main(), "SecondOrderTransferFunction", {40, 200}, {{"a2", real(0)}});
  tf.id = ObjectId{0x2F2F};
  const Printed printed = simulate();
  EXPECT_NE(printed.err.find("Simulation Blocked - Block Error at Second Order Transfer Function '" + tf.display_name +
                             "' on Main (ID 2F2F): a2 must not be 0: the transfer function divides by it\n"),
            std::string::npos)
      << printed.err;
  EXPECT_EQ(printed.err.find("unstable"), std::string::npos) << printed.err;
  EXPECT_TRUE(app.scope_traces.empty());
}

// Block code that stops only once the run takes a path (here from t = 0.5 on) runs up to
// there and ends: the error line names the block as the canvas shows it, the section,
// the line and the time, the strip where the run stopped and what it kept, and the
// traces end with the last sample taken before the stop.
TEST_F(SimulateAction, AStopDuringTheRunNamesTheBlockAsTheUserSeesIt) {
  settings({{"solver", text("Euler")}, {"timestep", real(0.01f)}, {"duration", real(1.0f)}});
  const Vec2 from = port(add(main(), "Constant", {40, 300}), PortKind::Output, "out");
  Block& gain = add(main(), "Gain", {160, 300},
                    {{"_compiled_init", text("out = 0.0;")},
                     {"_compiled_eval", text("out = in;\nout = (if t > 0.5 { 1 } else { 1.0 }) * in;")}});
  gain.display_name = "Trim";
  wire(main(), from, port(gain, PortKind::Input, "in"));
  const ObjectId id = gain.id;
  const Printed printed = simulate();
  EXPECT_EQ(printed.err, "Simulation error: block Gain 'Trim' on Main (ID " + format_object_id(id) +
                             "), `evaluate` line 2, stopped the run at t = 0.51: Strict Type Error: Mul (*) operator "
                             "requires two Float operands. Got Integer(1) and Float(1.0). Use explicit conversion or "
                             "Q31-specific operator (*q).\nRun stopped at t = 0.51 s; results up to 0.50 s. The Terminal names the "
                             "code that stopped it and where: correct it and run again.\n");
  EXPECT_EQ(ramp().size(), 51u) << "the run ends at the stop";
  EXPECT_FLOAT_EQ(static_cast<float>(ramp().back().time), 0.5f);
  ASSERT_TRUE(app.file_notice);
  EXPECT_EQ(app.file_notice->report.line,
            "Run stopped at t = 0.51 s; results up to 0.50 s. The Terminal names the code that stopped it and where: "
            "correct it and run again.");
  EXPECT_TRUE(app.file_notice->report.failed);
  EXPECT_FLOAT_EQ(static_cast<float>(app.data_end), 0.5f);
  EXPECT_EQ(app.run_duration, 1.0);
}

TEST_F(SimulateAction, ChannelsAreRefreshedEvenWhenTheRunIsRefused) {
  const Block& scope = add(main(), "Scope", {200, 200}, {{"label", text("late")}});
  settings({{"timestep", real(-1.0f)}});
  simulate();
  EXPECT_EQ(app.scope_channels.at(scope.id.value).label, "late");
  EXPECT_TRUE(app.scope_traces.empty());
}

TEST_F(SimulateAction, ScopesInsideSubsystemsAreKnownByTheirFlatIds) {
  const SheetId inner_id = project.add_sheet(Sheet::new_subsystem("Inner"));
  Sheet& inner = project.sheet(inner_id);
  const Block& deep = add(inner, "Scope", {100, 100}, {{"label", text("deep")}});
  const std::uint64_t deep_id = deep.id.value;
  const Block& sub = add(main(), "Subsystem", {100, 200}, {{"definition_sheet", text("Inner")}});
  const ObjectId flat = flat_object_id(std::to_string(sub.id.value), ObjectId{deep_id});
  simulate();
  EXPECT_EQ(app.scope_channels.at(deep_id).label, "deep");
  EXPECT_EQ(app.scope_channels.at(flat.value).label, "deep");
  EXPECT_EQ(app.scope_traces.at(flat.value).at("y0").size(), 1001u);
  EXPECT_EQ(app.block_origins.at(flat).sheet_path, (std::vector<std::string>{"Main", "Inner"}));
}

TEST_F(SimulateAction, ProbeChoicesAndTheirSelection) {
  const Block& gain = add(main(), "GainProbe", {100, 200}, {{"label", text("loop gain")}});
  const Block& frequency = add(main(), "FrequencyProbe", {100, 250}, {{"label", text("")}});
  const std::uint64_t gain_id = gain.id.value, frequency_id = frequency.id.value;
  simulate();
  ASSERT_EQ(app.gain_probe_choices.size(), 1u);
  EXPECT_EQ(app.gain_probe_choices[0].label, "loop gain");
  EXPECT_EQ(app.gain_probe_choices[0].block_id, gain_id);
  EXPECT_EQ(app.selected_gain_probe, gain_id);
  ASSERT_EQ(app.frequency_probe_choices.size(), 1u);
  EXPECT_EQ(app.frequency_probe_choices[0].label, std::to_string(frequency_id));
  EXPECT_EQ(app.selected_frequency_probe, frequency_id);

  // A selection that is no longer offered falls back to the first choice.
  app.selected_gain_probe = 999;
  app.bode_message = "stale";
  simulate();
  EXPECT_EQ(app.selected_gain_probe, gain_id);
  EXPECT_EQ(app.bode_message, std::nullopt);

  // Without pole tracking nothing of the linearisation stays; gain choices do.
  app.analysis.pole_tracking = false;
  app.show_analysis_pane = false;
  app.analysis.root_locus = false;
  simulate();
  EXPECT_FALSE(app.snapshots);
  EXPECT_FALSE(app.kept_simulation);
  EXPECT_FALSE(app.pole_set);
  EXPECT_TRUE(app.frequency_probe_choices.empty());
  EXPECT_EQ(app.gain_probe_choices.size(), 1u);
  EXPECT_FALSE(app.show_analysis_pane);
  EXPECT_EQ(ramp().size(), 1001u);
}

TEST_F(SimulateAction, DivergenceStopsTheRunAndHandsOverWhatItHas) {
  settings({{"divergence_threshold", real(0.5f)}});  // RK4, 0.01 s, 10 s
  const Printed printed = simulate();
  EXPECT_EQ(ramp().size(), 52u);  // 0.51 exceeds 0.5
  // Named by the block whose output grew and the Scope that shows it, not by the series.
  EXPECT_EQ(printed.err.rfind("Simulation diverged at t=0.5100s — the output of Integrator 'Integrator_0002' on Main "
                              "(ID 0002) into Scope 'Scope_0003' on Main (ID 0003) reached 5.100e-1, exceeding the "
                              "divergence threshold (5.000e-1).",
                              0),
            0u)
      << printed.err;
  EXPECT_EQ(app.run_duration, 10.0);
  EXPECT_FALSE(app.show_terminal);  // the console is in front
  // The strip says where the run ended and what to try, in the warning colour; the log
  // has the message and the strip's line.
  ASSERT_TRUE(app.file_notice);
  EXPECT_TRUE(app.file_notice->report.failed);
  EXPECT_EQ(app.file_notice->report.line,
            "Simulation diverged at t = 0.51 s; results up to 0.51 s. The model is likely unstable: try a smaller "
            "Time Step, or make the model stable (the Terminal names the signal).");
  ASSERT_EQ(app.log_entries.size(), 2u);
}

// The recording lands beside the saved project's file, in the working folder for a
// project never saved.
TEST_F(SimulateAction, RecordsTheScopesToCsv) {
  const fs::path previous = fs::current_path();
  const fs::path dir = fs::temp_directory_path() / ("qv_simulate_csv_" + std::to_string(::getpid()));
  const fs::path working = dir / "working", saved = dir / "projects", home = dir / "home";
  fs::create_directories(working);
  fs::create_directories(saved);
  fs::create_directories(home);
  const std::string previous_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  std::ofstream(saved / "motor.json") << "{}";
  fs::current_path(working);
  settings({{"csv_filename", text("results/run1.csv")}, {"timestep", real(0.5f)}, {"duration", real(1.0f)}});
  const struct {
    const char* label;
    std::string project_path;
    fs::path written;
    std::string line;
  } cases[] = {
      {"never saved: the home folder", "untitled_1", home / "run1.csv",
       "Results saved to " + (home / "run1.csv").string()},
      {"saved", (saved / "motor.json").string(), saved / "run1.csv",
       "Results saved to " + (saved / "run1.csv").string()},
  };
  for (const auto& c : cases) {
    project.path = c.project_path;
    const Printed printed = simulate();
    EXPECT_EQ(printed.out, c.line + "\n") << c.label;
    const Result<std::string> csv = platform::read_file(c.written);
    EXPECT_EQ(csv.ok() ? *csv : csv.error(), "Time,ramp\n0.000000,0.000000\n0.500000,0.500000\n1.000000,1.000000\n") << c.label;
    fs::remove(c.written);
  }
  fs::current_path(previous);
  ::setenv("HOME", previous_home.c_str(), 1);
  EXPECT_TRUE(fs::is_empty(working)) << "nothing written in the working folder";
  fs::remove_all(dir);
}

// A run with no Scope to record leaves a file of the recording's name as it was; the
// strip says that file holds an earlier run's results, so that it does not pass for
// this run's.
TEST_F(SimulateAction, NothingToRecordSaysTheFileLeftIsAnEarlierRunsResults) {
  const fs::path dir = fs::temp_directory_path() / ("qv_simulate_no_data_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "motor.json") << "{}";
  project.path = (dir / "motor.json").string();
  settings({{"csv_filename", text("run1.csv")}, {"timestep", real(0.5f)}, {"duration", real(1.0f)}});
  std::erase_if(main().blocks, [](const Block& b) { return b.block_type_id == "Scope"; });
  const fs::path csv = dir / "run1.csv";

  const struct {
    const char* label;
    bool earlier_file;
    std::string notice;
    bool warning;
  } cases[] = {
      {"no file there", false, "No scope data to record.", false},
      {"an earlier run's file", true,
       "No scope data to record: " + csv.string() + " holds an earlier run's results", true},
  };
  for (const auto& c : cases) {
    if (c.earlier_file) std::ofstream(csv) << "Time,ramp\n0.000000,0.000000\n";
    app.file_notice.reset();
    const Printed printed = simulate();
    EXPECT_EQ(printed.out, "No scope data to record.\n") << c.label;
    ASSERT_TRUE(app.file_notice) << c.label;
    EXPECT_EQ(app.file_notice->report.line, c.notice) << c.label;
    EXPECT_EQ(app.file_notice->report.failed, c.warning) << c.label;
    EXPECT_EQ(fs::exists(csv), c.earlier_file) << c.label;
    if (c.earlier_file) {
      EXPECT_EQ(platform::read_file(csv).value(), "Time,ramp\n0.000000,0.000000\n") << c.label;
    }
  }
  fs::remove_all(dir);
}

// ConstantInteger → BitwiseNot → BitwiseNot → DigitalScope, the first BitwiseNot moved
// into a subsystem: the Integer signal crosses its ports as an Integer.
TEST_F(SimulateAction, AnIntegerChainRunsAfterExtraction) {
  Block& constant = add(main(), "ConstantInteger", {40, 200}, {{"value", ParameterValue::int_value(0x5A)}});
  const std::vector<std::string> chain{"BitwiseNot", "BitwiseNot", "DigitalScope"};
  std::vector<ObjectId> ids{constant.id};
  Vec2 out = port(constant, PortKind::Output, "out");
  float x = 90;
  for (const std::string& type : chain) {
    const Block& b = add(main(), type, {x, 200});
    ids.push_back(b.id);
    const Vec2 in = port(b, PortKind::Input, type == "DigitalScope" ? "in" : "a");
    wire(main(), out, in);
    if (type != "DigitalScope") out = port(b, PortKind::Output, "out");
    x += 50;
  }
  main().needs_analysis = true;
  const ExtractionOutcome extracted =
      extract_to_subsystem(project, project.main_sheet_id, shipped_catalogue(), {ids[1]}, Rgba{0, 0, 0, 255});
  ASSERT_TRUE(extracted.subsystem);

  // The new port blocks carry the Integer, which their type choice offers.
  const Sheet& inner = project.sheet(extracted.new_sheet);
  for (const char* type : {"InputPort", "OutputPort"}) {
    const auto port_block = std::find_if(inner.blocks.begin(), inner.blocks.end(),
                                         [&](const Block& b) { return b.block_type_id == type; });
    ASSERT_NE(port_block, inner.blocks.end()) << type;
    EXPECT_EQ(port_block->parameter_text("signal_type"), "Integer") << type;
    const BlockType& block_type = shipped_catalogue().block_types[port_block->block_type_index];
    const auto signal_type = std::find_if(block_type.parameters.begin(), block_type.parameters.end(),
                                          [](const Parameter& p) { return p.name == "signal_type"; });
    ASSERT_TRUE(signal_type != block_type.parameters.end() && signal_type->options);
    const std::vector<ParameterValue>& options = *signal_type->options;
    EXPECT_NE(std::find(options.begin(), options.end(), ParameterValue::string_value("Integer")), options.end())
        << type;
  }

  const Printed printed = simulate();
  EXPECT_EQ(printed.err, "");
  EXPECT_TRUE(app.log_entries.empty());
  // No finding on any sheet: every input and wire has its source.
  for (auto& [id, sheet] : project.sheets) {
    analyze_sheet_topology(sheet, shipped_catalogue());
    for (const Block& b : sheet.blocks)
      for (const auto& [input, source] : b.input_sources)
        EXPECT_FALSE(source.is_error()) << sheet.sheet_name << ": " << b.block_type_id << "." << input;
    for (const Connection& c : sheet.connections) EXPECT_FALSE(c.source.is_error()) << sheet.sheet_name;
  }
  const auto traces = app.scope_traces.find(ids.back().value);
  ASSERT_NE(traces, app.scope_traces.end());
  ASSERT_FALSE(traces->second.empty());
  for (const auto& [name, samples] : traces->second) {
    ASSERT_FALSE(samples.empty()) << name;
    EXPECT_EQ(samples.back().value, 0x5A) << name;
  }
}

// A state machine whose Transition stands 30 mm left of a state with two entry inputs,
// on the line of the first: the machine runs from Idle into Run.
TEST_F(SimulateAction, AStateMachineWithAMergedEntryRuns) {
  const SheetId diagram = project.add_sheet(Sheet::new_state_diagram("Diagram"));
  Sheet& d = project.sheet(diagram);
  add(d, "Start", {40, 60});
  add(d, "State", {70, 60}, {{"state_id", ParameterValue::int_value(0)}, {"state_name", text("Idle")}});
  add(d, "Transition", {100, 60});
  add(d, "State", {130, 62.5f},
      {{"state_id", ParameterValue::int_value(1)},
       {"state_name", text("Run")},
       {"inputs_left", ParameterValue::int_value(2)}});
  const std::pair<Vec2, Vec2> wires[] = {{{47.5f, 60}, {52.5f, 60}}, {{85, 60}, {95, 60}}, {{107.5f, 60}, {112.5f, 60}}};
  for (const auto& [from, to] : wires) wire(d, from, to);
  add(main(), "StateMachine", {200, 150}, {{"definition_sheet", text("Diagram")}});
  const std::uint64_t scope = add(main(), "Scope", {260, 170}, {{"label", text("machine")}}).id.value;
  sync_all_ports(project, shipped_catalogue(), k_run_symbol_color);
  const Vec2 state = port(main().blocks[main().blocks.size() - 2], PortKind::Output, "state");
  wire(main(), state, {state.x, 170});
  wire(main(), {state.x, 170}, {245, 170});

  const Printed printed = simulate();
  EXPECT_EQ(printed.err, "");
  EXPECT_TRUE(app.log_entries.empty());
  const TraceSeries& machine = app.scope_traces.at(scope).begin()->second;
  ASSERT_FALSE(machine.empty());
  EXPECT_EQ(machine.front().value, 0);
  EXPECT_EQ(machine.back().value, 1);
}

}  // namespace
}  // namespace qv
