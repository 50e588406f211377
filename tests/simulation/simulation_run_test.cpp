// What the Simulate action does with a flat sheet: its settings, the checks that
// refuse a run, the build from the block factory, the run length, snapshots and the
// divergence check.
#include <gtest/gtest.h>

#include <cmath>

#include "lang/compiled_program.h"
#include "simulation/sim_test_blocks.h"
#include "simulation/simulation_run.h"
#include "support/parameter_values.h"

namespace qv {
namespace {

using ST = SignalType;
using Blocks = std::vector<std::pair<std::uint64_t, std::unique_ptr<SimBlock>>>;

using test::compiled_in_catalogue;

using test::catalogue_block;

using test::real;
using test::text;

SimulationSettings settings_of(const ParameterMap& parameters) {
  Sheet sheet;
  sheet.blocks.push_back(catalogue_block("Gain", 1));
  sheet.blocks.push_back(catalogue_block("ProjectSettings", 2, parameters));
  sheet.blocks.push_back(catalogue_block("ProjectSettings", 3, {{"solver", text("Euler")}}));  // not the first
  return read_simulation_settings(sheet.blocks, compiled_in_catalogue());
}

TEST(SimulationSettings, ReadFromTheFirstProjectSettingsBlock) {
  const SimulationSettings none = read_simulation_settings({}, compiled_in_catalogue());
  EXPECT_EQ(none.method, IntegrationMethod::RK4);
  EXPECT_EQ(none.dt, 0.001f);
  EXPECT_EQ(none.duration, 1.0f);
  EXPECT_EQ(none.csv_file_name, std::nullopt);
  EXPECT_EQ(none.divergence_threshold, 1e38);

  const SimulationSettings catalogue_defaults = settings_of({});
  EXPECT_EQ(catalogue_defaults.dt, 0.01f);
  EXPECT_EQ(catalogue_defaults.duration, 10.0f);
  EXPECT_EQ(catalogue_defaults.divergence_threshold, static_cast<double>(1e38f));

  const SimulationSettings set = settings_of(
      {{"solver", text("Tustin (Explicit)")}, {"timestep", real(0.05f)}, {"duration", ParameterValue::int_value(3)}});
  EXPECT_EQ(set.method, IntegrationMethod::Tustin);
  EXPECT_EQ(set.dt, 0.05f);
  EXPECT_EQ(set.duration, 1.0f);  // an Int is not a duration
  EXPECT_EQ(settings_of({{"solver", text("euler")}}).method, IntegrationMethod::RK4);

  // A settings block without parameters is passed over, as the code export does.
  Block empty = catalogue_block("ProjectSettings", 4);
  empty.parameter_values.clear();
  const std::vector<Block> blocks = {empty, catalogue_block("ProjectSettings", 5, {{"solver", text("Euler")}})};
  EXPECT_EQ(read_simulation_settings(blocks, compiled_in_catalogue()).method, IntegrationMethod::Euler);

  const struct {
    const char* text;
    std::optional<std::string> name;
  } csv[] = {{"results/run1.csv", "run1.csv"}, {"", std::nullopt},         {"/", std::nullopt},
             {"out/..", std::nullopt},         {"  ", "  "},               {"/tmp/x.csv/", "x.csv"}};
  for (const auto& c : csv) EXPECT_EQ(settings_of({{"csv_filename", text(c.text)}}).csv_file_name, c.name) << c.text;
}

TEST(SimulationSettings, RunLengthsAndRefusals) {
  const struct {
    float duration, dt;
    std::uint64_t steps;
  } lengths[] = {{1.0f, 0.001f, 1001}, {0.0f, 0.001f, 1}, {0.25f, 0.1f, 4}, {10.0f, 0.01f, 1001}, {-1.0f, 0.1f, 1}};
  for (const auto& c : lengths) EXPECT_EQ(run_steps(c.duration, c.dt), c.steps) << c.duration << "/" << c.dt;

  auto refusal = [](float dt, float duration) {
    SimulationSettings s;
    s.dt = dt;
    s.duration = duration;
    return run_refusal(s);
  };
  EXPECT_EQ(refusal(0.001f, 1.0f), std::nullopt);
  EXPECT_EQ(refusal(1.0f, 10000000.0f), std::nullopt);  // 10000000 steps after the start
  const struct {
    float dt, duration;
    std::string message;
  } refused[] = {
      {0.0f, 1.0f, "Simulation aborted: invalid timestep 0 s"},
      {-0.01f, 1.0f, "Simulation aborted: invalid timestep -0.01 s"},
      {NAN, 1.0f, "Simulation aborted: invalid timestep NaN s"},
      {INFINITY, 1.0f, "Simulation aborted: invalid timestep inf s"},
      {0.01f, -1.0f, "Simulation aborted: invalid duration -1 s"},
      {0.01f, INFINITY, "Simulation aborted: invalid duration inf s"},
      {0.01f, NAN, "Simulation aborted: invalid duration NaN s"},
      {1.0f, 10000001.0f,
       "Simulation aborted: a duration of 10000001 s at a timestep of 1 s is 10000001 steps, more than the limit of "
       "10000000"},
      {0.5f, 6e6f,
       "Simulation aborted: a duration of 6000000 s at a timestep of 0.5 s is 12000000 steps, more than the limit of "
       "10000000"},
      // The count the typed numbers give, not the f32 quotient's 99999992.
      {0.001f, 100000.0f,
       "Simulation aborted: a duration of 100000 s at a timestep of 0.001 s is 100000000 steps, more than the limit "
       "of 10000000"},
      {1e-45f, 3e38f,
       "Simulation aborted: a duration of 300000000000000000000000000000000000000 s at a timestep of "
       "0.000000000000000000000000000000000000000000001 s is "
       "3" + std::string(83, '0') + " steps, more than the limit of 10000000"},
  };
  for (const auto& c : refused) EXPECT_EQ(refusal(c.dt, c.duration), c.message) << c.message;

  const struct {
    float duration, dt;
    std::optional<std::uint64_t> steps;
  } typed[] = {{100000.0f, 0.001f, 100000000}, {1.1f, 0.1f, 11},  {0.7f, 0.1f, 7},     {0.25f, 0.1f, 3},
               {1.0f, 3.0f, 1},                {0.0f, 0.001f, 0}, {1e-45f, 3e38f, 1}, {3e38f, 1e-45f, std::nullopt},
               {-1.0f, 0.1f, std::nullopt},    {1.0f, 0.0f, std::nullopt}};
  for (const auto& c : typed) EXPECT_EQ(typed_step_count(c.duration, c.dt), c.steps) << c.duration << "/" << c.dt;
}

// A step's time as typed, exactly: the step number times the timestep's decimals.
TEST(SimulationSettings, StepTimesAreTheTypedTimestepTimesTheStep) {
  const struct {
    std::uint64_t step;
    float dt;
    const char* time;
  } cases[] = {
      {257505, 0.01f, "2575.05"},  // the f32 product prints 2575.0499
      {10'000'000, 0.01f, "100000.00"},
      {0, 0.01f, "0.00"},
      {999, 0.001f, "0.999"},
      {3, 0.25f, "0.75"},
      {7, 1.5f, "10.5"},
      {7, 2.0f, "14"},
      {3, 100.0f, "300"},
      {12'345'678'901, 1e-7f, "1234.5678901"},
      {18'446'744'073'709'551'615u, 0.01f, "184467440737095516.15"},
  };
  for (const auto& c : cases) EXPECT_EQ(step_time_text(c.step, c.dt), c.time) << c.step << " at " << c.dt;
}

TEST(SimulationChecks, DiagramErrorsNameWiresThenInputs) {
  Sheet sheet;
  Connection ok, conflict;
  conflict.source = SignalSource::error("Source conflict");
  sheet.connections = {ok, conflict};
  Block gain = catalogue_block("Gain", 12);
  gain.input_sources["in"] = SignalSource::error("Algebraic Loop");
  Block unknown;
  unknown.id = ObjectId{13};
  unknown.block_type_index = compiled_in_catalogue().block_types.size();
  unknown.input_sources = {{"b", SignalSource::error("Type mismatch")}, {"a", SignalSource::unconnected()}};
  // A generated block: its type is not the catalogue's first, whose index it holds.
  Block merge = catalogue_block("Gain", 0x1234'5678'9ABC'DEF0ull);
  merge.block_type_id = "GenericBlock";
  merge.block_type_index = 0;
  merge.input_sources["in1"] = SignalSource::error("Source conflict");
  sheet.blocks = {gain, unknown, merge};
  // Without a flattening to go by, each flat block names itself.
  const DiagramErrors own = diagram_errors(sheet, {compiled_in_catalogue()});
  EXPECT_EQ(own.lines,
            (std::vector<std::string>{
                "Simulation Blocked - Connection Error: Source conflict",
                "Simulation Blocked - Block Error at Gain 'Gain_000C' (ID 000C): Input 'in' - Algebraic Loop",
                "Simulation Blocked - Block Error at Unknown 'Unknown_000D' (ID 000D): Input 'b' - Type mismatch",
                "Simulation Blocked - Block Error at GenericBlock 'Gain_DEF0' (ID DEF0): Input 'in1' - Source "
                "conflict",
            }));
  EXPECT_TRUE(own.marks.empty());

  // Named as the user sees them: the block drawn on its sheet, by its type's display name
  // and its own name. A drawn block the project lacks is named by its flat copy and the
  // sheets the flattening gives; only drawn blocks are marked.
  Project project;
  Block drawn_gain = catalogue_block("Gain", 12);
  drawn_gain.display_name = "Loop gain";
  project.main_sheet().blocks.push_back(drawn_gain);
  const DrawnBlocks drawn{{ObjectId{12}, {ObjectId{12}, {"Main"}}},
                          {merge.id, {ObjectId{0x51A2B}, {"Main", "Machine", "Diagram"}}}};
  const DiagramErrors named = diagram_errors(sheet, {compiled_in_catalogue(), &drawn, &project});
  ASSERT_EQ(named.lines.size(), 4u);
  EXPECT_EQ(named.lines[1],
            "Simulation Blocked - Block Error at Gain 'Loop gain' on Main (ID 000C): Input 'in' - Algebraic Loop");
  EXPECT_EQ(named.lines[3],
            "Simulation Blocked - Block Error at GenericBlock 'Gain_DEF0' on Main/Machine/Diagram (ID 1A2B): Input "
            "'in1' - Source conflict");
  EXPECT_EQ(named.marks, (std::vector<BlockMark>{{project.main_sheet_id, ObjectId{12}, "in", "Algebraic Loop"}}));
}

// A refusal inside the sheets below Main is called out at its block and, on each sheet
// above, at the blocks that hold the sheet below: Subsystems and Mode Selectors, there
// naming the block. Two errors below one holder show it only the first.
TEST(SimulationChecks, MarksReachTheBlocksHoldingTheSheetsAbove) {
  Project project;
  Sheet filter = Sheet::new_subsystem("Filter");
  Sheet inner = Sheet::new_subsystem("Inner");
  Sheet idle = Sheet::new_subsystem("Idle");
  project.main_sheet().blocks = {catalogue_block("Subsystem", 1, {{"definition_sheet", text("Filter")}}),
                                 catalogue_block("ModeSelector", 2, {{"subsystem_sheets", text("Idle, Active")}}),
                                 catalogue_block("Subsystem", 3, {{"definition_sheet", text("Other")}})};
  filter.blocks = {catalogue_block("Subsystem", 4, {{"definition_sheet", text("Inner")}})};
  inner.blocks = {catalogue_block("Gain", 5), catalogue_block("Gain", 6)};
  idle.blocks = {catalogue_block("Gain", 7)};
  const SheetId filter_id = project.add_sheet(std::move(filter));
  const SheetId inner_id = project.add_sheet(std::move(inner));
  const SheetId idle_id = project.add_sheet(std::move(idle));
  const SheetId main_id = project.main_sheet_id;

  Sheet flat;
  flat.blocks = {catalogue_block("Gain", 105), catalogue_block("Gain", 106), catalogue_block("Gain", 107)};
  flat.blocks[0].input_sources["in"] = SignalSource::error("Algebraic Loop");
  flat.blocks[1].input_sources["in"] = SignalSource::error("Type mismatch");
  const DrawnBlocks drawn{{ObjectId{105}, {ObjectId{5}, {"Main", "Filter", "Inner"}}},
                          {ObjectId{106}, {ObjectId{6}, {"Main", "Filter", "Inner"}}},
                          {ObjectId{107}, {ObjectId{7}, {"Main", "Idle"}}}};
  const FlatBlockNames names{compiled_in_catalogue(), &drawn, &project};

  const std::string gain = "Gain 'Gain_0005' on Main/Filter/Inner (ID 0005): ";
  EXPECT_EQ(names.marks(flat.blocks[0], "in", "Algebraic Loop"),
            (std::vector<BlockMark>{{inner_id, ObjectId{5}, "in", "Algebraic Loop"},
                                    {filter_id, ObjectId{4}, "", gain + "Input 'in' - Algebraic Loop"},
                                    {main_id, ObjectId{1}, "", gain + "Input 'in' - Algebraic Loop"}}));
  EXPECT_EQ(names.marks(flat.blocks[2], "", "`evaluate` line 1, stops every run"),
            (std::vector<BlockMark>{
                {idle_id, ObjectId{7}, "", "`evaluate` line 1, stops every run"},
                {main_id, ObjectId{2}, "", "Gain 'Gain_0007' on Main/Idle (ID 0007): `evaluate` line 1, stops every run"}}));

  const DiagramErrors errors = diagram_errors(flat, names);
  EXPECT_EQ(errors.marks, (std::vector<BlockMark>{{inner_id, ObjectId{5}, "in", "Algebraic Loop"},
                                                  {filter_id, ObjectId{4}, "", gain + "Input 'in' - Algebraic Loop"},
                                                  {main_id, ObjectId{1}, "", gain + "Input 'in' - Algebraic Loop"},
                                                  {inner_id, ObjectId{6}, "in", "Type mismatch"}}));
}

// A sheet placed twice, as the diagram of two State Machines, is named in each place by
// the block that placed it, innermost first, as is a mode's sheet by its Mode Selector;
// each holder is called out with its own instance only. Without the project a holder
// goes by its id.
TEST(SimulationChecks, EachInstanceOfASheetIsNamedAndMarkedByTheBlocksThatPlacedIt) {
  Project project;
  Sheet diagram = Sheet::new_subsystem("Diagram");
  Sheet idle = Sheet::new_subsystem("Idle");
  Block pump_a = catalogue_block("StateMachine", 1, {{"definition_sheet", text("Diagram")}});
  Block pump_b = catalogue_block("StateMachine", 2, {{"definition_sheet", text("Diagram")}});
  Block selector = catalogue_block("ModeSelector", 3, {{"subsystem_sheets", text("Idle, Diagram")}});
  pump_a.display_name = "Pump A";
  pump_b.display_name = "Pump B";
  selector.display_name = "Modes";
  project.main_sheet().blocks = {pump_a, pump_b, selector};
  diagram.blocks = {catalogue_block("Gain", 5)};
  idle.blocks = {catalogue_block("Gain", 7),
                 catalogue_block("StateMachine", 8, {{"definition_sheet", text("Diagram")}})};
  const SheetId diagram_id = project.add_sheet(std::move(diagram));
  const SheetId idle_id = project.add_sheet(std::move(idle));
  const SheetId main_id = project.main_sheet_id;

  Sheet flat;
  flat.blocks = {catalogue_block("Gain", 105), catalogue_block("Gain", 205), catalogue_block("Gain", 107),
                 catalogue_block("Gain", 805)};
  const DrawnBlocks drawn{{ObjectId{105}, {ObjectId{5}, {"Main", "Diagram"}, {ObjectId{1}}}},
                          {ObjectId{205}, {ObjectId{5}, {"Main", "Diagram"}, {ObjectId{2}}}},
                          {ObjectId{107}, {ObjectId{7}, {"Main", "Idle"}, {ObjectId{3}}}},
                          {ObjectId{805}, {ObjectId{5}, {"Main", "Idle", "Diagram"}, {ObjectId{3}, ObjectId{8}}}}};
  const FlatBlockNames names{compiled_in_catalogue(), &drawn, &project};
  const std::string gain = "Gain 'Gain_0005' on Main/Diagram (ID 0005)";
  EXPECT_EQ(names.name(flat.blocks[0]), gain + " in State Machine 'Pump A' (ID 0001)");
  EXPECT_EQ(names.name(flat.blocks[1]), gain + " in State Machine 'Pump B' (ID 0002)");
  EXPECT_EQ(names.name(flat.blocks[2]), "Gain 'Gain_0007' on Main/Idle (ID 0007) in Mode Selector 'Modes' (ID 0003)");
  const std::string deep = "Gain 'Gain_0005' on Main/Idle/Diagram (ID 0005) in State Machine 'StateMachine_0008' (ID "
                           "0008) in Mode Selector 'Modes' (ID 0003)";
  EXPECT_EQ(names.name(flat.blocks[3]), deep);

  const std::string stop = "`evaluate` line 1, stops every run";
  EXPECT_EQ(names.marks(flat.blocks[1], "", stop),
            (std::vector<BlockMark>{
                {diagram_id, ObjectId{5}, "", stop},
                {main_id, ObjectId{2}, "", gain + " in State Machine 'Pump B' (ID 0002): " + stop}}));
  EXPECT_EQ(names.marks(flat.blocks[3], "in", "Algebraic Loop"),
            (std::vector<BlockMark>{{diagram_id, ObjectId{5}, "in", "Algebraic Loop"},
                                    {idle_id, ObjectId{8}, "", deep + ": Input 'in' - Algebraic Loop"},
                                    {main_id, ObjectId{3}, "", deep + ": Input 'in' - Algebraic Loop"}}));

  const FlatBlockNames without_project{compiled_in_catalogue(), &drawn};
  EXPECT_EQ(without_project.name(flat.blocks[3]),
            "Gain 'Gain_0325' on Main/Idle/Diagram (ID 0005) in the block with ID 0008 in the block with ID 0003");
}

TEST(SimulationChecks, BuildRunsTheOrderedBlocksOrNamesTheOneThatDoesNotCompile) {
  Sheet sheet;
  sheet.blocks.push_back(catalogue_block("ProjectSettings", 1));
  sheet.blocks.push_back(catalogue_block("Gain", 2));
  sheet.blocks.push_back(catalogue_block("Constant", 3));
  sheet.blocks.push_back(catalogue_block("Gain", 4));  // no execution order: left out
  sheet.blocks[1].execution_order = 1;
  sheet.blocks[2].execution_order = 0;
  Result<Simulation> sim = build_flat_simulation(sheet, compiled_in_catalogue(), IntegrationMethod::Euler, std::nullopt, 0.1f, 1.0f);
  ASSERT_TRUE(sim.ok()) << sim.error();
  ASSERT_EQ(sim->layouts.size(), 2u);
  EXPECT_EQ(sim->layouts[0].block_id, 3u);
  EXPECT_EQ(sim->layouts[1].block_id, 2u);
  EXPECT_EQ(scope_probe_filter(sheet, compiled_in_catalogue()), std::set<std::uint64_t>{});

  // Two blocks of one id: an error, never one of them left out.
  sheet.blocks.push_back(catalogue_block("Constant", 2));
  sim = build_flat_simulation(sheet, compiled_in_catalogue(), IntegrationMethod::Euler, std::nullopt, 0.1f, 1.0f);
  ASSERT_FALSE(sim.ok());
  EXPECT_EQ(sim.error(),
            "blocks Gain 'Gain_0002' (ID 0002) and Constant 'Constant_0002' (ID 0002) share one id; no block is left "
            "out");
  sheet.blocks.pop_back();

  // A flat id of 64 bits is named by the block the canvas shows.
  const ObjectId flat{10886913715361989804ull};
  sheet.blocks.push_back(
      catalogue_block("Transition", flat.value, {{"conditions", text(R"([{"signal":"motor speed"}])")}}));
  sheet.blocks.push_back(catalogue_block("Scope", 43));
  sim = build_flat_simulation(sheet, compiled_in_catalogue(), IntegrationMethod::Euler, std::nullopt, 0.1f, 1.0f);
  ASSERT_FALSE(sim.ok());
  EXPECT_EQ(sim.error().rfind("block Transition 'Transition_" + format_object_id(flat) + "' (ID " +
                                   format_object_id(flat) +
                                   "), `evaluate` line 1, does not compile: Parse error in script 'if in && (motor "
                                   "speed > 0.0)",
                               0),
            0u)
      << sim.error();
  const DrawnBlocks drawn{{flat, {ObjectId{0x4242}, {"Main", "Machine"}}}};
  const FlatBlockNames names{compiled_in_catalogue(), &drawn};
  sim = build_flat_simulation(sheet, compiled_in_catalogue(), IntegrationMethod::Euler, std::nullopt, 0.1f, 1.0f,
                              &names);
  ASSERT_FALSE(sim.ok());
  EXPECT_EQ(sim.error().rfind("block Transition 'Transition_" + format_object_id(flat) +
                                  "' on Main/Machine (ID 4242), `evaluate` line 1, does not compile: Parse error in "
                                  "script '",
                              0),
            0u)
      << sim.error();
  EXPECT_EQ(scope_probe_filter(sheet, compiled_in_catalogue()), std::set<std::uint64_t>{43});
}

// A block whose code does not compile is named with its section and the line its
// statement begins on, and a stand-in of its ports takes its place in a simulation on
// which the blocks it drives are judged: the Gain after it reads its output as a Float
// slot, as it reads the compiled block's, not as the constant an input without a driver
// reads ("Got Float(0.0)").
TEST(SimulationChecks, CodeThatDoesNotCompileStandsInForTheBlocksItDrives) {
  Sheet sheet;
  sheet.blocks.push_back(catalogue_block("Constant", 1));
  sheet.blocks.push_back(catalogue_block("Gain", 2, {{"_compiled_init", text("out = 0.0;")},
                                                     {"_compiled_eval", text("y1 = in;\n  out = in * ;")}}));
  sheet.blocks.push_back(
      catalogue_block("Gain", 3, {{"_compiled_init", text("out = 0.0;")}, {"_compiled_eval", text("out = in * 2;")}}));
  sheet.blocks[1].input_sources["in"] = SignalSource::driven("out", ObjectId{1});
  sheet.blocks[2].input_sources["in"] = SignalSource::driven("out", ObjectId{2});
  for (std::size_t k = 0; k < 3; ++k) sheet.blocks[k].execution_order = k;
  const std::string parse = "block Gain 'Gain_0002' (ID 0002), `evaluate` line 2, does not compile: Parse error in "
                            "script 'in *': Unexpected end of the expression";
  const std::string stop = "block 0003 (Gain), `evaluate` line 1, stops every run: Strict Type Error: Mul (*) "
                           "operator requires two Float operands. Got Float and Integer(2). Use explicit conversion "
                           "or Q31-specific operator (*q).";
  std::vector<RefusedBlock> refused;
  std::optional<Simulation> stand_ins;
  Result<Simulation> sim = build_flat_simulation(sheet, compiled_in_catalogue(), IntegrationMethod::Euler,
                                                 std::nullopt, 0.1f, 1.0f, nullptr, &refused, &stand_ins);
  ASSERT_FALSE(sim.ok());
  EXPECT_EQ(sim.error(), parse);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].block_id, 2u);
  EXPECT_EQ(refused[0].text, "`evaluate` line 2, does not compile");
  EXPECT_EQ(refused[0].message, parse);
  ASSERT_TRUE(stand_ins);
  ASSERT_EQ(stand_ins->layouts.size(), 3u);
  for (bool generate : {false, true}) {
    const std::vector<BlockCodeRefusal> judged =
        generate ? generation_refusals(*stand_ins) : certain_stops(*stand_ins);
    ASSERT_EQ(judged.size(), 1u) << generate;
    EXPECT_EQ(judged[0].message, stop);
    EXPECT_EQ(judged[0].block.block_id, 3u);
  }

  // The driver left out instead: its input reads a constant.
  sheet.blocks.erase(sheet.blocks.begin() + 1);
  sim = build_flat_simulation(sheet, compiled_in_catalogue(), IntegrationMethod::Euler, std::nullopt, 0.1f, 1.0f);
  ASSERT_TRUE(sim.ok()) << sim.error();
  EXPECT_NE(certain_stop_refusal(*sim).value_or("").find("Got Float(0.0) and Integer(2)"), std::string::npos)
      << certain_stop_refusal(*sim).value_or("");

  // Two blocks of one id: no simulation to judge on.
  sheet.blocks.push_back(catalogue_block("Constant", 3));
  stand_ins.reset();
  sim = build_flat_simulation(sheet, compiled_in_catalogue(), IntegrationMethod::Euler, std::nullopt, 0.1f, 1.0f,
                              nullptr, &refused, &stand_ins);
  ASSERT_FALSE(sim.ok());
  EXPECT_FALSE(stand_ins);
}

// Block code is judged twice: Simulate refuses code that stops every run (an operator
// reached on every path, of operand kinds its rule refuses); the exports refuse code
// the generated Rust cannot be built from (such an operator anywhere, whose plain
// template rustc rejects). Both name the block, the section and the line; an operand
// is named by its value when it is a constant, by its kind otherwise.
TEST(SimulationChecks, RefusalsOfBlockCodeBeforeARunAndBeforeAnExport) {
  const auto build = [](const char* section, const char* code) {
    Sheet sheet;
    sheet.blocks.push_back(catalogue_block("Constant", 1));
    // Code of its own, as a flattener leaves it: "_compiled_init" always.
    ParameterMap sections{{"_compiled_init", text("out = 0.0;")}};
    sections.insert_or_assign(section, text(code));
    sheet.blocks.push_back(catalogue_block("Gain", 2, sections));
    sheet.blocks[1].input_sources["in"] = SignalSource::driven("out", ObjectId{1});
    sheet.blocks[0].execution_order = 0;
    sheet.blocks[1].execution_order = 1;
    return build_flat_simulation(sheet, compiled_in_catalogue(), IntegrationMethod::Euler, std::nullopt, 0.1f, 1.0f);
  };
  const std::string mul = "Strict Type Error: Mul (*) operator requires two Float operands. Got Float and Integer(2). "
                          "Use explicit conversion or Q31-specific operator (*q).";
  const std::string stops = "block 0002 (Gain), `evaluate` line 1, stops every run: ";
  const std::string rustc = "block 0002 (Gain), `evaluate` line 1, cannot be generated (rustc rejects the operator "
                            "the language refuses here): ";
  const struct {
    const char* section;
    const char* code;
    std::string simulate;  // empty: runs
    std::string exports;   // empty: generated
  } cases[] = {
      {"_compiled_eval", "out = in * 2;", stops + mul, stops + mul},
      {"_compiled_eval", "out = if in > 100.0 { in * 2 } else { in };", "", rustc + mul},
      {"_compiled_eval", "if in > 100.0 {\n  out = in * 2;\n} else { out = in; }", "",
       "block 0002 (Gain), `evaluate` line 2, cannot be generated (rustc rejects the operator the language refuses "
       "here): " + mul},
      {"_compiled_init", "out = 1.0;\nout = in % 2;",
       "block 0002 (Gain), `initialization` line 2, stops every run: Strict Type Error: Mod (%) operator requires two "
       "Float operands. Got Float and Integer(2). Use explicit conversion.",
       "block 0002 (Gain), `initialization` line 2, stops every run: Strict Type Error: Mod (%) operator requires two "
       "Float operands. Got Float and Integer(2). Use explicit conversion."},
      // What Simulate refuses is not generated either, also where rustc would build it.
      {"_compiled_eval", "out = 2 * 3;",
       stops + "Strict Type Error: Mul (*) operator requires two Float operands. Got Integer(2) and Integer(3). Use "
               "explicit conversion or Q31-specific operator (*q).",
       stops + "Strict Type Error: Mul (*) operator requires two Float operands. Got Integer(2) and Integer(3). Use "
               "explicit conversion or Q31-specific operator (*q)."},
      {"_compiled_eval", "out = -q31(in);",
       stops + "Strict Type Error: unary minus requires a Float or Integer operand. Got Q31. Use Q31 ops (0 -^ x / 0 "
               "-% x).",
       stops + "Strict Type Error: unary minus requires a Float or Integer operand. Got Q31. Use Q31 ops (0 -^ x / 0 "
               "-% x)."},
      {"_compiled_eval", "out = clamp(q31(in), 0.0, 1.0);",
       stops + "Strict Type Error: clamp() requires Float or Integer operands. Got Q31, Float(0.0) and Float(1.0).",
       stops + "Strict Type Error: clamp() requires Float or Integer operands. Got Q31, Float(0.0) and Float(1.0)."},
      {"_compiled_eval", "out = float(min(in > 0.0, true));",
       stops + "Strict Type Error: min() requires two Float or Integer operands. Got Bool and Bool(true).",
       stops + "Strict Type Error: min() requires two Float or Integer operands. Got Bool and Bool(true)."},
      // i32 arithmetic of constants that overflows or divides by zero: rustc rejects it
      // also where only some runs reach it.
      {"_compiled_eval", "out = if in > 100.0 { float(65536 * 65536) } else { in };", "",
       "block 0002 (Gain), `evaluate` line 1, cannot be generated (rustc rejects the arithmetic of its constants, "
       "which overflows i32): Strict Type Error: Mul (*) operator requires two Float operands. Got Integer(65536) and "
       "Integer(65536). Use explicit conversion or Q31-specific operator (*q)."},
      {"_compiled_eval", "out = if in > 100.0 { float(let k = 7 in k / 0) } else { in };", "",
       "block 0002 (Gain), `evaluate` line 1, cannot be generated (rustc rejects the division of its constants, "
       "which divides by zero): Strict Type Error: Div (/) operator requires two Float operands. Got Integer(7) and "
       "Integer(0). Use explicit conversion or Q31-specific operator (/q)."},
      {"_compiled_eval", "out = if in > 100.0 { float(2 * 3) } else { in };", "", ""},
      // Kinds that depend on the path are the run's to stop on.
      {"_compiled_eval", "out = (if in > 0.0 { 1.0 } else { 0 }) * in;", "",
       rustc + "Strict Type Error: Mul (*) operator requires two Float operands. Got Integer and Float. Use "
               "explicit conversion or Q31-specific operator (*q)."},
      {"_compiled_eval", "out = let k = in > 0.0 in k + 1.0;",
       stops + "Strict Type Error: Add (+) operator requires two Float or Integer operands. Got Bool and Float(1.0). "
               "Use explicit conversion or Q31-specific operators (+^, +%).",
       stops + "Strict Type Error: Add (+) operator requires two Float or Integer operands. Got Bool and Float(1.0). "
               "Use explicit conversion or Q31-specific operators (+^, +%)."},
      // An integer literal of any width is its low 32 bits, on any path: refused by neither.
      {"_compiled_update", "out = in;\nout = float(2147483648 + 0);", "", ""},
      {"_compiled_eval", "out = if in > 100.0 { float(0xFFFFFFFF) } else { in };", "", ""},
      {"_compiled_eval", "out = float(-2147483648) + float(-(0x80000000)) + float(2147483647) + in;", "", ""},
      // The evaluator's rules take these: an integer on either side of + or −,
      // conversions, an operand whose kind only the run knows.
      {"_compiled_eval", "out = in * 2.0;", "", ""},
      {"_compiled_eval", "out = in + 2;", "", ""},
      {"_compiled_eval", "out = float(2) * in;", "", ""},
      {"_compiled_eval", "out = pow(in, 2);", "", ""},
      {"_compiled_eval", "out = (if in > 0.0 { 1.0 } else { 2 }) + 1;", "", ""},
  };
  for (const auto& c : cases) {
    const Result<Simulation> sim = build(c.section, c.code);
    ASSERT_TRUE(sim.ok()) << c.code << ": " << sim.error();
    EXPECT_EQ(certain_stop_refusal(*sim).value_or(""), c.simulate) << c.code;
    EXPECT_EQ(generation_refusal(*sim).value_or(""), c.exports) << c.code;
  }
}

// Code whose operand kinds depend on the path stops the run where the path is taken:
// the message names the block, the section and line of the failing operator, and the
// time the section ran at (its `t`). The failing statement comes after a block of
// statements that are not its own and, in the evaluate cases, after float loads that
// become one run instruction, so an origin that slipped would name other code.
TEST(SimulationLoop, AStopDuringTheRunNamesTheBlockSectionLineAndTime) {
  const std::string mul = "Strict Type Error: Mul (*) operator requires two Float operands. Got Integer(1) and "
                          "Float(2.0). Use explicit conversion or Q31-specific operator (*q).";
  const std::string late = "(if t > 0.0025 { 1 } else { 1.0 }) * 2.0";  // from t = 0.003 on
  const struct {
    const char* section;
    std::string code;
    std::string message;
  } cases[] = {
      {"evaluate", "a = x1;\nb = x2;\nc = x3;\ny = " + late + ";",
       "block 0002 (User), `evaluate` line 4, stopped the run at t = 0.003: " + mul},
      {"evaluate", "a = s; b = x2;\nc = x3;\n\nif t > 0.0 {\n  y = 1.0;\n} else {\n  y = 0.5;\n};\nds = " + late + ";",
       "block 0002 (User), `evaluate` line 9, stopped the run at t = 0.003: " + mul},
      {"update_output", "x1 = 1.0;\ny = " + late + ";\nx2 = 2.0;",  // runs at the step's t + dt
       "block 0002 (User), `update_output` line 2, stopped the run at t = 0.003: " + mul},
      {"pre_step", "x2 = 1.0;\n\n\ny = " + late + ";",
       "block 0002 (User), `pre_step` line 4, stopped the run at t = 0.003: " + mul},
      {"post_step", "y = " + late + ";", "block 0002 (User), `post_step` line 1, stopped the run at t = 0.003: " + mul},
      {"initialization", "x1 = 1.0;\ny = (if t < 1.0 { 1 } else { 1.0 }) * 2.0;",
       "block 0002 (User), `initialization` line 2, stopped the run at t = 0: " + mul},
  };
  for (const bool native : {true, false}) {
    CompiledProgram::use_native_code(native);
    for (const auto& c : cases) {
      Blocks blocks;
      blocks.emplace_back(1, test::generic("Source", {}, {{"u", ST::Float}, {"v", ST::Float}},
                                           {{"evaluate", "u = x1 * 2.0;\nv = u + x2;"},
                                            {"update_output", "x1 = x1 + 1.0;\nx2 = x2 - 0.5;"}}));
      CodeSections code{{c.section, c.code}};
      code["post_step"] += "\nx1 = x1 + x2 + x3;";  // every memory is read, so every memory is kept
      blocks.emplace_back(
          2, test::generic("User", {}, {{"a", ST::Float}, {"b", ST::Float}, {"c", ST::Float}, {"y", ST::Float}}, code));
      Sheet sheet = test::flat_sheet({{1, "", {}}, {2, "", {}}});
      sheet.blocks[0].block_type_id = "Source";
      sheet.blocks[1].block_type_id = "User";
      Simulation sim = test::simulate(sheet, std::move(blocks));
      run_simulation(sim, 10, std::nullopt);
      EXPECT_EQ(program_error_message(sim).value_or("runs"), c.message) << c.section << ", native " << native;
    }
  }
  CompiledProgram::use_native_code(true);
}

// ---- The step loop ------------------------------------------------------------------------

// One probed block whose output the given code computes from its memory x.
Simulation probed(const std::string& evaluate, const std::string& update, float dt) {
  Blocks blocks;
  blocks.emplace_back(1, test::generic("Source", {}, {{"y", ST::Float}},
                                       {{"evaluate", evaluate}, {"update_output", update}}));
  Simulation sim = test::simulate(test::flat_sheet({{1, "", {}}}), std::move(blocks), IntegrationMethod::Euler, dt,
                                  std::set<std::uint64_t>{1});
  return sim;
}

// A stop ends the run: in every phase, the probed series keep the samples taken before
// the stop and nothing after it, no further step runs, and the words name both times.
// Steps of 0.01 s; the code stops once its `t` passes the given time.
TEST(SimulationLoop, AStopInEachPhaseEndsTheRunWithTheSamplesBeforeIt) {
  const auto stop_after = [](const char* time) {
    return "(if t > " + std::string(time) + " { 1 } else { 1.0 }) * 2.0";
  };
  const struct {
    const char* section;
    std::string code;
    IntegrationMethod method;
    std::size_t samples;  // kept: at 0, 0.01, …
    std::uint64_t steps;  // run, the one that stopped included
    const char* words;
  } cases[] = {
      // Before the probes sample: the step's own sample goes.
      {"evaluate", "y = " + stop_after("0.055") + ";", IntegrationMethod::Euler, 6, 7,
       "Run stopped at t = 0.06 s; results up to 0.05 s"},
      {"pre_step", "x = " + stop_after("0.055") + ";", IntegrationMethod::Euler, 6, 7,
       "Run stopped at t = 0.06 s; results up to 0.05 s"},
      // After them: the sample of the stopping step was computed before the stop.
      {"update_output", "x = " + stop_after("0.055") + ";", IntegrationMethod::Euler, 6, 6,  // runs at t + dt
       "Run stopped at t = 0.06 s; results up to 0.05 s"},
      {"post_step", "x = " + stop_after("0.055") + ";", IntegrationMethod::Euler, 7, 7,
       "Run stopped at t = 0.06 s; results up to 0.06 s"},
      {"evaluate", "y = s; ds = " + stop_after("0.0525") + ";", IntegrationMethod::RK4, 6, 6,  // a stage at t + dt/2
       "Run stopped at t = 0.055 s; results up to 0.05 s"},
      {"initialization", "x = " + stop_after("-1.0") + ";", IntegrationMethod::Euler, 0, 0,
       "Run stopped at t = 0.00 s; no results"},
  };
  for (const bool native : {true, false}) {
    CompiledProgram::use_native_code(native);
    for (const auto& c : cases) {
      const std::string label = std::string(c.section) + ", native " + (native ? "on" : "off");
      CodeSections code{{"evaluate", "y = x + 1.0;"}};
      code[c.section] = c.code;
      code["post_step"] += "\nx = x + 0.0;";  // the memory is read, so it is kept
      Blocks blocks;
      blocks.emplace_back(1, test::generic("User", {}, {{"y", ST::Float}}, code));
      Simulation sim = test::simulate(test::flat_sheet({{1, "", {}}}), std::move(blocks), c.method, 0.01f,
                                      std::set<std::uint64_t>{1});
      RunControl control;
      const RunResult r = run_simulation(sim, 100, std::nullopt, &control);
      EXPECT_TRUE(r.stopped) << label;
      EXPECT_EQ(control.steps_done.load(), c.steps) << label;
      const TraceSeries y = sim.traces.at(1).contains("y0") ? sim.traces.at(1).at("y0") : TraceSeries();
      ASSERT_EQ(y.size(), c.samples) << label;
      for (std::size_t i = 0; i < y.size(); ++i)  // t = f32(i · dt), the product in double
        EXPECT_EQ(y[i].time, static_cast<double>(static_cast<float>(static_cast<double>(i) * 0.01f)))
            << label << ", sample " << i;
      EXPECT_EQ(stopped_run_words(sim).value_or("no stop"), c.words) << label;
    }
  }
  CompiledProgram::use_native_code(true);

  Simulation whole = probed("y = 1.0;", "", 0.01f);
  const RunResult r = run_simulation(whole, 100, std::nullopt);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(whole.traces.at(1).at("y0").size(), 100u);
  EXPECT_EQ(stopped_run_words(whole), std::nullopt);
}

// A statement written over several lines: a stop, a refusal before the run and a
// refusal of the exports name the line of the operator that fails, not the statement's
// first line.
TEST(SimulationLoop, AStatementOverSeveralLinesNamesTheLineOfItsOperator) {
  const std::string mul = "Strict Type Error: Mul (*) operator requires two Float operands. Got ";
  const std::string float_by_2 = mul + "Float and Integer(2). Use explicit conversion or Q31-specific operator (*q).";
  const std::string rustc = "cannot be generated (rustc rejects the operator the language refuses here): ";
  const struct {
    const char* code;
    std::string refusal;  // generation_refusal, which holds Simulate's
    std::string stop;     // how the run's stop begins; empty: no stop
  } cases[] = {
      {"y = if a > 0.05 {\n  a * 2\n} else {\n  a\n};",  // the issue's statement
       "block 0002 (User), `evaluate` line 2, " + rustc + float_by_2,
       "block 0002 (User), `evaluate` line 2, stopped the run at t = 0.06: " + mul + "Float("},
      {"y = a +\n  a\n  * 2;", "block 0002 (User), `evaluate` line 3, stops every run: " + float_by_2,
       "block 0002 (User), `evaluate` line 3, stopped the run at t = 0: " + mul + "Float("},
      {"y = a;\ny = min(a,\n  max(a,\n    -\n    q31(a)));",
       "block 0002 (User), `evaluate` line 4, stops every run: Strict Type Error: unary minus requires a Float or "
       "Integer operand. Got Q31. Use Q31 ops (0 -^ x / 0 -% x).",
       "block 0002 (User), `evaluate` line 4, stopped the run at t = 0: Strict Type Error: unary minus"},
      {"if a > 0.5 {\n  x = 1.0;\n  y = if a > 2.0 {\n    a\n      * 2 } else { a };\n}",
       "block 0002 (User), `evaluate` line 5, " + rustc + float_by_2, ""},
      {"y = if a > 2.0 {\n  float(65536\n  *\n  65536)\n} else { a };",
       "block 0002 (User), `evaluate` line 3, cannot be generated (rustc rejects the arithmetic of its constants, "
       "which overflows i32): " + mul + "Integer(65536) and Integer(65536). Use explicit conversion or Q31-specific "
       "operator (*q).",
       ""},
  };
  for (const bool native : {true, false}) {
    CompiledProgram::use_native_code(native);
    for (const auto& c : cases) {
      Blocks blocks;
      blocks.emplace_back(1, test::generic("Source", {}, {{"u", ST::Float}}, {{"evaluate", "u = t;"}}));
      blocks.emplace_back(2, test::generic("User", {{"a", ST::Float}}, {{"y", ST::Float}},
                                           {{"evaluate", c.code}, {"post_step", "x = x + 0.0;"}}));
      Sheet sheet = test::flat_sheet({{1, "", {}}, {2, "", {{"a", {1, "u"}}}}});
      sheet.blocks[0].block_type_id = "Source";
      sheet.blocks[1].block_type_id = "User";
      Simulation sim = test::simulate(sheet, std::move(blocks), IntegrationMethod::Euler, 0.01f);
      EXPECT_EQ(generation_refusal(sim).value_or("generated"), c.refusal) << c.code;
      run_simulation(sim, 100, std::nullopt);
      const std::string stop = program_error_message(sim).value_or("");
      EXPECT_EQ(stop.substr(0, c.stop.size()), c.stop) << c.code << ", native " << native;
      EXPECT_EQ(stop.empty(), c.stop.empty()) << c.code << ", native " << native;
    }
  }
  CompiledProgram::use_native_code(true);
}

TEST(SimulationLoop, SnapshotsEveryIntervalOfDoubleTime) {
  Simulation sim = probed("y = 1.0;", "", 0.01f);
  const RunResult r = run_simulation(sim, run_steps(1.0f, 0.01f), 0.1);
  EXPECT_EQ(sim.step_count, 101u);
  // 10 · f32(0.01) in double lies just below 0.1: snapshots before steps 0, 11, …, 99.
  ASSERT_EQ(r.snapshots.size(), 10u);
  for (std::size_t i = 0; i < r.snapshots.size(); ++i)
    EXPECT_EQ(r.snapshots[i].time, static_cast<double>(11 * i) * static_cast<double>(0.01f)) << i;
  EXPECT_TRUE(run_simulation(sim, 5, std::nullopt).snapshots.empty());
  EXPECT_EQ(run_simulation(sim, 20000, 0.0).snapshots.size(), k_max_snapshots);
}

TEST(SimulationLoop, ControlPublishesStepsAndCancelStopsBeforeTheNextStep) {
  Simulation sim = probed("y = 1.0;", "", 0.01f);
  RunControl control;
  const RunResult whole = run_simulation(sim, 500, std::nullopt, &control);
  EXPECT_FALSE(whole.cancelled);
  EXPECT_EQ(control.steps_done.load(), 500u);
  const TraceSeries& y = sim.traces.at(1).at("y0");
  EXPECT_EQ(y.size(), 500u);
  EXPECT_EQ(y.capacity(), 500u) << "room for the whole run from the first step: the series never grows twice";

  RunControl stopped;
  stopped.cancel = true;
  const RunResult none = run_simulation(sim, 500, std::nullopt, &stopped);
  EXPECT_TRUE(none.cancelled);
  EXPECT_EQ(stopped.steps_done.load(), 0u);
  EXPECT_EQ(sim.step_count, 0u);
  EXPECT_FALSE(none.divergence);
}

TEST(SimulationLoop, DivergenceEndsTheRun) {
  const struct {
    const char* label;
    const char* evaluate;
    double threshold;
    std::size_t samples;
    const char* message;  // null: no divergence
  } cases[] = {
      {"over the threshold", "y = x;", 1000.0, 5,
       "Simulation diverged at t=4.0000s — block 0001 reached 1.111e3, exceeding the divergence threshold "
       "(1.000e3). The model is likely unstable; run halted to protect plotting and to mirror f32 overflow on STM32."},
      {"threshold 0 lets it grow up to inf", "y = x;", 0.0, 41,
       "Simulation diverged at t=40.0000s — block 0001 reached inf, exceeding the divergence threshold "
       "(0.000e0). The model is likely unstable; run halted to protect plotting and to mirror f32 overflow on STM32."},
      {"NaN in the first step", "y = sqrt(-1.0);", 1e38, 1, nullptr},
      {"no divergence", "y = 1.0;", 1e38, 60, nullptr},
  };
  for (const auto& c : cases) {
    Simulation sim = probed(c.evaluate, "x = x * 10.0 + 1.0;", 1.0f);
    sim.divergence_threshold = c.threshold;
    const RunResult r = run_simulation(sim, 60, std::nullopt);
    EXPECT_EQ(sim.traces.at(1).at("y0").size(), c.samples) << c.label;
    if (c.message) {
      EXPECT_EQ(r.divergence, c.message) << c.label;
    }
    EXPECT_EQ(r.divergence.has_value(), c.samples < 60) << c.label;
  }
  EXPECT_EQ(divergence_message({{1, {{"y0", {}}}}}, 0.0), std::nullopt);  // an empty series
}

// The check after each step looks at the probed series only; it must still report the
// sample that a scan of the whole map in map order would find.
TEST(SimulationLoop, DivergenceReportsTheFirstSeriesInMapOrder) {
  // x = 0, 1, 11, 111, 1111, … at t = 0, 1, 2, …
  const auto grows = [](const std::string& y, const std::string& z) {
    return test::generic(
        "Source", {}, {{"y", ST::Float}, {"z", ST::Float}},
        {{"evaluate", "y = x * " + y + "; z = x * " + z + ";"}, {"update_output", "x = x * 10.0 + 1.0;"}});
  };
  const auto run = [&](bool stale_series) {
    Blocks blocks;  // run in the order 7, 3: the probes list block 7 first
    blocks.emplace_back(7, grows("3.0", "0.5"));
    blocks.emplace_back(3, grows("0.5", "2.0"));
    Simulation sim =
        test::simulate(test::flat_sheet({{7, "", {}}, {3, "", {}}}), std::move(blocks), IntegrationMethod::Euler, 1.0f);
    sim.divergence_threshold = 1000.0;
    // A series no probe fills, left from elsewhere with a diverged last sample.
    if (stale_series) sim.traces[5]["y0"] = {{0.5, std::nan("")}};
    const RunResult r = run_simulation(sim, 60, std::nullopt);
    return std::make_pair(sim.traces.at(3).at("y0").size(), r.divergence.value_or("none"));
  };
  // At t = 4 block 7's y0 (3333) and block 3's y1 (2222) exceed 1000: block 3 comes first
  // by id, though its probes come second.
  EXPECT_EQ(run(false), std::make_pair(std::size_t{5},
                                       std::string("Simulation diverged at t=4.0000s — output 'z' of block 0003 reached 2.222e3, "
                                                   "exceeding the divergence threshold (1.000e3). The model is likely "
                                                   "unstable; run halted to protect plotting and to mirror f32 "
                                                   "overflow on STM32.")));
  // The stale series stops the run after its first step, as a full scan would.
  const auto [samples, message] = run(true);
  EXPECT_EQ(samples, 1u);
  EXPECT_EQ(message.rfind("Simulation diverged at t=0.5000s — block 0005 reached NaN", 0), 0u) << message;
}

}  // namespace
}  // namespace qv
