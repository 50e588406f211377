// The code exports against Simulate and Program, through the dispatch: a model they
// refuse is not exported, with their messages; a project whose symbols are stale
// exports the model that Simulate runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/embedded_store.h"
#include "base/number_format.h"
#include "control/action_handler/hardware_actions.h"
#include "control/action_handler/simulation.h"
#include "control/file_action_rig.h"
#include "lang/rustc_runner.h"
#include "model/block_registry.h"
#include "model/port_sync/port_sync.h"
#include "model/ports.h"
#include "platforms/stm32/program_request.h"
#include "support/parameter_values.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

using test::real;
using test::text;

class CodeExports : public test::FileActionRig {
 public:
  CodeExports() { perform(FileAction{FileAction::New{}}); }

  Project& project() { return app().project; }

  // The log lines `action` added, without their time stamps (and the "# " the log
  // keeps in front of them). The standard error stream carries the same lines, for
  // whoever runs the program from a terminal or a script.
  std::vector<std::string> refusal(FileAction action, const std::string& path) {
    const std::size_t before = app().log_entries.size();
    const test::Printed printed = perform(std::move(action), path);
    EXPECT_FALSE(fs::exists(path)) << "a refused export wrote " << path;
    EXPECT_TRUE(app().log_entries.size() > before && app().log_entries[before].is_error);
    std::vector<std::string> lines = logged_since(before);
    std::string expected_err;
    for (const std::string& line : lines) expected_err += line + "\n";
    EXPECT_EQ(printed.err, expected_err);
    EXPECT_EQ(printed.out, "");
    return lines;
  }
  // What Simulate refuses the project with: its error lines, which the standard error
  // stream carries too, and its callouts. Nothing runs.
  struct SimulateRefusal {
    std::vector<std::string> lines;
    std::vector<BlockMark> marks;
  };
  SimulateRefusal simulate_refusal() {
    UiState simulate;
    simulate.block_registry = app().block_registry;
    Project copy = project();
    ::testing::internal::CaptureStderr();
    start_simulation(simulate, copy);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(simulate.simulation_job);
    SimulateRefusal r;
    for (const LogEntry& e : simulate.log_entries)
      if (e.is_error) r.lines.push_back(e.text.substr(e.text.find("] ") + 2));
    std::string expected_err;
    for (const std::string& line : r.lines) expected_err += line + "\n";
    EXPECT_EQ(err, expected_err);
    r.marks = simulate.refusal_marks;
    return r;
  }
  std::vector<std::string> logged_since(std::size_t before) {
    std::vector<std::string> lines;
    for (std::size_t i = before; i < app().log_entries.size(); ++i) {
      const std::string& text = app().log_entries[i].text;
      lines.push_back(text.substr(text.find("] ") + 2));
    }
    return lines;
  }

  // Blocks are named by id: a later block may move the earlier ones.
  ObjectId add(Sheet& sheet, std::string_view type, Vec2 at, const ParameterMap& changes = {}) {
    const BlockRegistry& catalogue = app().block_registry;
    Block b = Block::new_block(project().next_object_id(), catalogue.block_types, catalogue.find_block_type(type).value(),
                               at.x, at.y);
    for (const auto& [name, value] : changes) b.parameter_values.insert_or_assign(name, value);
    sheet.blocks.push_back(std::move(b));
    return sheet.blocks.back().id;
  }
  void wire(Sheet& sheet, ObjectId from, std::string_view output, ObjectId to, std::string_view input) {
    const BlockRegistry& catalogue = app().block_registry;
    const auto port = [&](ObjectId id, PortKind kind, std::string_view name) {
      for (const Block& b : sheet.blocks)
        if (b.id == id) return find_named_port(b, catalogue, kind, name).value();
      ADD_FAILURE() << "no block " << id.value;
      return Vec2{};
    };
    Connection c;
    c.id = project().next_object_id();
    c.points = {port(from, PortKind::Output, output), port(to, PortKind::Input, input)};
    sheet.connections.push_back(std::move(c));
  }
};

using A = FileAction;

// What Simulate refuses, both exports refuse with Simulate's lines; the hardware that
// Program refuses, Export STM32 Code refuses with Program's lines.
TEST_F(CodeExports, RefuseWhatSimulateAndProgramRefuse) {
  const struct {
    const char* label;
    void (*edit)(CodeExports&);
    bool diagram;  // Simulate refuses it; otherwise only the hardware is wrong
  } cases[] = {
      {"a Logic signal into a DigitalScope",
       [](CodeExports& t) {
         Sheet& main = t.project().main_sheet();
         const ObjectId logic = t.add(main, "LogicConstant", {60, 60});
         const ObjectId scope = t.add(main, "DigitalScope", {140, 60});
         t.wire(main, logic, "out", scope, "in");
       },
       true},
      {"an algebraic loop",
       [](CodeExports& t) {
         Sheet& main = t.project().main_sheet();
         const ObjectId a = t.add(main, "Adder", {60, 60});
         const ObjectId b = t.add(main, "Adder", {160, 120});
         t.wire(main, a, "out", b, "a");
         t.wire(main, b, "out", a, "a");
       },
       true},
      {"a pin used twice",
       [](CodeExports& t) {
         Sheet& main = t.project().main_sheet();
         t.add(main, "DigitalOut", {60, 60}, {{"pin", text("PA5")}});
         t.add(main, "DigitalOut", {60, 120}, {{"pin", text("PA5")}});
       },
       false},
      {"a pin the chip lacks",
       [](CodeExports& t) { t.add(t.project().main_sheet(), "DigitalOut", {60, 60}, {{"pin", text("PA99")}}); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    perform(A{A::New{}});
    c.edit(*this);
    const std::vector<std::string> firmware = refusal(A{A::ExportStm32Code{}}, file("stm32_export.rs"));
    if (c.diagram) {
      // Simulate's refusal lines, from the same project (its warnings on unconnected
      // inputs are its own).
      UiState simulate;
      simulate.block_registry = app().block_registry;
      Project copy = project();
      ::testing::internal::CaptureStderr();
      start_simulation(simulate, copy);
      await_simulation(simulate);
      ::testing::internal::GetCapturedStderr();
      std::vector<std::string> expected;
      for (const LogEntry& e : simulate.log_entries)
        if (std::string line = e.text.substr(e.text.find("] ") + 2); !line.starts_with("Warning: "))
          expected.push_back(std::move(line));
      ASSERT_GE(expected.size(), 2u);
      EXPECT_EQ(expected.back(), "Simulation aborted due to errors in the block diagram.");
      expected.back() = "Export aborted due to errors in the block diagram.";
      EXPECT_EQ(refusal(A{A::ExportDesktopCode{}}, file("desktop_export.rs")), expected);
      EXPECT_EQ(firmware, expected);
    } else {
      // Program's lines, and a desktop program, which has no pins.
      const std::size_t before = app().log_entries.size();
      EXPECT_FALSE(hardware_validation_passes(app(), project(), "# Cannot program"));
      std::vector<std::string> expected = logged_since(before);
      ASSERT_GE(expected.size(), 2u);
      ASSERT_TRUE(expected.front().starts_with("Cannot program: ")) << expected.front();
      expected.front().replace(0, std::string("Cannot program").size(), "Export aborted");
      EXPECT_EQ(firmware, expected);
      const std::string desktop = file("desktop_export.rs");
      perform(A{A::ExportDesktopCode{}}, desktop);
      EXPECT_TRUE(fs::exists(desktop));
      fs::remove(desktop);
    }
  }
}

// Block code that multiplies a Float by an integer literal: Simulate refuses it before
// it runs (it stops every run), and both exports refuse it (rustc rejects the Rust),
// each naming block, section and line, writing nothing.
TEST_F(CodeExports, AStrictTypeErrorRefusesSimulateAndTheExportsAlike) {
  Sheet& main = project().main_sheet();
  const ObjectId constant = add(main, "Constant", {60, 60});
  const ObjectId gain = add(main, "Gain", {160, 60},
                            {{"_compiled_init", text("out = 0.0;")}, {"_compiled_eval", text("y1 = in;\nout = in * 2;")}});
  wire(main, constant, "out", gain, "in");

  UiState simulate;
  simulate.block_registry = app().block_registry;
  Project copy = project();
  ::testing::internal::CaptureStderr();
  start_simulation(simulate, copy);
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(simulate.simulation_job) << "the run does not start";
  ASSERT_FALSE(simulate.log_entries.empty());
  const std::string& line = simulate.log_entries.back().text;
  const std::string simulated = line.substr(line.find("] ") + 2);
  const std::string block = "block Gain '" + default_block_name("Gain", gain) + "' on Main (ID " + format_object_id(gain) +
                            "), `evaluate` line 2, ";
  const std::string error = "Strict Type Error: Mul (*) operator requires two Float operands. Got Float and "
                            "Integer(2). Use explicit conversion or Q31-specific operator (*q).";
  EXPECT_EQ(simulated, "Simulation aborted: " + block + "stops every run: " + error);

  const std::string exported = "Export aborted: " + block + "stops every run: " + error;
  EXPECT_EQ(refusal(A{A::ExportDesktopCode{}}, file("desktop_export.rs")), std::vector<std::string>{exported});
  EXPECT_EQ(refusal(A{A::ExportStm32Code{}}, file("stm32_export.rs")), std::vector<std::string>{exported});
}

// Code that never ran is not generated: what Simulate refuses before the run, and what
// rustc rejects where the run may go (the types of an operator, i32 arithmetic of
// constants that overflows or divides by zero), both exports and Program refuse, each
// naming block, section and line; nothing is written. The block reads an Integer
// wired to 7 (`a`) or a Float (`in`).
TEST_F(CodeExports, CodeThatNeverRanIsRefusedByEveryExportAndByProgram) {
  const std::string mul = "Strict Type Error: Mul (*) operator requires two Float operands. Got ";
  const std::string q = ". Use explicit conversion or Q31-specific operator (*q).";
  const std::string constants =
      "cannot be generated (rustc rejects the arithmetic of its constants, which overflows i32): ";
  const struct {
    const char* block;  // "BitwiseNot" (Integer input a = 7) or "Gain" (Float input in)
    const char* code;
    const char* simulate;  // how Simulate's refusal goes on after "`evaluate` line"; empty: it runs
    std::string refusal;   // what follows "`evaluate` line" in the exports' and Program's
  } cases[] = {
      {"BitwiseNot", "out = float(a * 1000000000);", " 1, stops every run",
       " 1, stops every run: " + mul + "Integer and Integer(1000000000)" + q},
      {"BitwiseNot", "out = float(a / (a - 7));", " 1, stops every run",
       " 1, stops every run: Strict Type Error: Div (/) operator requires two Float operands. Got Integer and "
       "Integer. Use explicit conversion or Q31-specific operator (/q)."},
      {"BitwiseNot", "out = 0;\nout = float(65536 * 65536);", " 2, stops every run",
       " 2, stops every run: " + mul + "Integer(65536) and Integer(65536)" + q},
      {"Gain", "out = float(q31(0.25) * to_q31(0.5));", " 1, stops every run",
       " 1, stops every run: " + mul + "Q31 and Q31" + q},
      // The same where only some runs go, which Simulate leaves to the run.
      {"BitwiseNot", "out = if a > 100 {\n  float(65536 * 65536)\n} else { 0.0 };", "",
       " 2, " + constants + mul + "Integer(65536) and Integer(65536)" + q},
      {"Gain", "out = if in > 100.0 { float(q31(0.25)\n  * to_q31(0.5)) } else { in };", "",
       " 2, " + constants + mul + "Q31(536870912) and Q31(1073741824)" + q},
      // The statement written over five lines: the line of its operator.
      {"Gain", "out = if in > 0.5 {\n  in * 2\n} else {\n  in\n};", "",
       " 2, cannot be generated (rustc rejects the operator the language refuses here): " + mul + "Float and "
       "Integer(2)" + q},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    perform(A{A::New{}});
    Sheet& main = project().main_sheet();
    const bool integer = std::string_view(c.block) == "BitwiseNot";
    const ObjectId source = integer ? add(main, "ConstantInteger", {60, 60}, {{"value", ParameterValue::int_value(7)}})
                                    : add(main, "Constant", {60, 60});
    const ObjectId user =
        add(main, c.block, {160, 60}, {{"_compiled_init", text("out = 0.0;")}, {"_compiled_eval", text(c.code)}});
    wire(main, source, "out", user, integer ? "a" : "in");
    const ObjectId scope = add(main, "Scope", {260, 60});
    wire(main, user, "out", scope, "in");
    const std::string block = "block " + std::string(integer ? "Bitwise NOT" : "Gain") + " '" +
                              default_block_name(c.block, user) + "' on Main (ID " + format_object_id(user) +
                              "), `evaluate` line";

    UiState simulate;
    simulate.block_registry = app().block_registry;
    Project copy = project();
    ::testing::internal::CaptureStderr();
    start_simulation(simulate, copy);
    await_simulation(simulate);
    ::testing::internal::GetCapturedStderr();
    std::string simulated;
    for (const LogEntry& e : simulate.log_entries)
      if (e.text.find("Simulation aborted: ") != std::string::npos) simulated = e.text.substr(e.text.find("] ") + 2);
    EXPECT_EQ(simulated, *c.simulate ? "Simulation aborted: " + block + c.refusal : std::string());

    const std::string exported = "Export aborted: " + block + c.refusal;
    EXPECT_EQ(refusal(A{A::ExportDesktopCode{}}, file("desktop_export.rs")), std::vector<std::string>{exported});
    EXPECT_EQ(refusal(A{A::ExportStm32Code{}}, file("stm32_export.rs")), std::vector<std::string>{exported});
    Project programmed = project();
    const auto request = prepare_program_request(
        ProgramContext{app().block_registry, app().hardware, app().settings.toolchain_mode}, programmed);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error(), block + c.refusal);
  }
}

// Three Gains whose code is refused, fed by one Constant: every refusal, whichever
// action makes it, names all three in one go, a line each, in the log (the Terminal)
// and on the standard error stream, in sheet order. A Gain whose code does not parse
// beside the two whose types stop every run is named with them, with its section and
// the line its token stands on, on one line.
TEST_F(CodeExports, EveryRefusedBlockIsNamedInOneGoInTheTerminalAndOnStandardError) {
  const std::string mul = "Strict Type Error: Mul (*) operator requires two Float operands. Got Float and "
                          "Integer(2). Use explicit conversion or Q31-specific operator (*q).";
  const struct {
    const char* label;
    const char* middle;           // the middle Gain's code (the outer two: `out = in * 2;`)
    std::string middle_refusal;  // what follows its name
  } cases[] = {
      {"three type errors", "y1 = in;\nout = in * 2;", "`evaluate` line 2, stops every run: " + mul},
      {"a parse error between two type errors", "y1 = in;\nout = in * ;",
       "`evaluate` line 2, does not compile: Parse error in script 'in *': Unexpected end of the expression"},
      // The token on the second line of its statement: that line, the code on one line,
      // the token as it is written.
      {"a parse error on the second line of its statement", "y1 = in;\nout = in\n  x2;",
       "`evaluate` line 3, does not compile: Parse error in script 'in x2': Unexpected token after expression: `x2`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    perform(A{A::New{}});
    Sheet& main = project().main_sheet();
    const ObjectId source = add(main, "Constant", {40, 100});
    std::vector<ObjectId> gains;
    for (const char* code : {"out = in * 2;", c.middle, "out = in * 2;"}) {
      gains.push_back(add(main, "Gain", {140, 60 + 40 * static_cast<float>(gains.size())},
                          {{"_compiled_init", text("out = 0.0;")}, {"_compiled_eval", text(code)}}));
      wire(main, source, "out", gains.back(), "in");
    }
    std::vector<std::string> refused;
    for (std::size_t k = 0; k < gains.size(); ++k)
      refused.push_back("block Gain '" + default_block_name("Gain", gains[k]) + "' on Main (ID " +
                        format_object_id(gains[k]) + "), " +
                        (k == 1 ? c.middle_refusal : "`evaluate` line 1, stops every run: " + mul));
    const auto after = [&](const std::string& start) {
      std::vector<std::string> lines;
      for (const std::string& r : refused) lines.push_back(start + r);
      return lines;
    };

    // Simulate: the log's lines, and the same on the standard error stream.
    const SimulateRefusal simulated = simulate_refusal();
    EXPECT_EQ(simulated.lines, after("Simulation aborted: "));
    EXPECT_EQ(simulated.marks.size(), 3u);

    // Both exports (refusal() holds the standard error stream to the log's lines).
    EXPECT_EQ(refusal(A{A::ExportDesktopCode{}}, file("desktop_export.rs")), after("Export aborted: "));
    EXPECT_EQ(app().refusal_marks.size(), 3u);
    EXPECT_EQ(refusal(A{A::ExportStm32Code{}}, file("stm32_export.rs")), after("Export aborted: "));
    EXPECT_EQ(app().refusal_marks.size(), 3u);

    // Program's request: every refused block, which Program puts on a line of its own.
    Project programmed = project();
    const auto request = prepare_program_request(
        ProgramContext{app().block_registry, app().hardware, app().settings.toolchain_mode}, programmed);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.failure().block_errors, refused);
    EXPECT_EQ(request.failure().marks.size(), 3u);
  }
}

// One subsystem sheet used three times: by Subsystems 'Left' and 'Right' on the main
// sheet, and by 'Inner' on the sheet of Subsystem 'Outer'. Its Gain's code stops every
// run. Simulate, both exports and Program name each instance of the Gain on a line of
// its own, by the Subsystems that placed it, innermost first; each Subsystem is called
// out with its own instance's line, and the Gain on its sheet once.
TEST_F(CodeExports, EachInstanceOfASheetUsedTwiceIsNamedByTheBlocksThatPlacedIt) {
  const std::string mul = "`evaluate` line 1, stops every run: Strict Type Error: Mul (*) operator requires two Float "
                          "operands. Got Float and Integer(2). Use explicit conversion or Q31-specific operator (*q).";
  const SheetId filter_id = project().add_sheet(Sheet::new_subsystem("Filter"));
  const SheetId outer_id = project().add_sheet(Sheet::new_subsystem("Outer"));
  const SheetId main_id = project().main_sheet_id;
  ObjectId gain;
  {
    Sheet& filter = project().sheet(filter_id);
    const ObjectId in = add(filter, "InputPort", {40, 60}, {{"port_name", text("in")}});
    gain = add(filter, "Gain", {100, 60},
               {{"_compiled_init", text("out = 0.0;")}, {"_compiled_eval", text("out = in * 2;")}});
    const ObjectId out = add(filter, "OutputPort", {160, 60}, {{"port_name", text("out")}});
    wire(filter, in, "out", gain, "in");
    wire(filter, gain, "out", out, "in");
  }
  const auto subsystem = [&](Sheet& sheet, const char* name, const char* definition, Vec2 at) {
    const ObjectId id = add(sheet, "Subsystem", at, {{"definition_sheet", text(definition)}});
    sheet.blocks.back().display_name = name;
    return id;
  };
  const ObjectId left = subsystem(project().main_sheet(), "Left", "Filter", {120, 60});
  const ObjectId right = subsystem(project().main_sheet(), "Right", "Filter", {120, 160});
  const ObjectId outer = subsystem(project().main_sheet(), "Outer", "Outer", {120, 260});
  const ObjectId inner = subsystem(project().sheet(outer_id), "Inner", "Filter", {100, 60});
  const ObjectId outer_in = add(project().sheet(outer_id), "InputPort", {40, 60}, {{"port_name", text("in")}});
  sync_all_ports(project(), app().block_registry, k_run_symbol_color);
  wire(project().sheet(outer_id), outer_in, "out", inner, "in");
  float y = 60;
  for (const ObjectId holder : {left, right, outer}) {
    const ObjectId source = add(project().main_sheet(), "Constant", {40, y});
    wire(project().main_sheet(), source, "out", holder, "in");
    y += 100;
  }

  const std::string named = "block Gain '" + default_block_name("Gain", gain) + "' on ";
  const auto in = [](const char* name, ObjectId id) {
    return " in Subsystem '" + std::string(name) + "' (ID " + format_object_id(id) + ")";
  };
  const std::string id = " (ID " + format_object_id(gain) + ")";
  const std::vector<std::string> refused{named + "Main/Filter" + id + in("Left", left) + ", " + mul,
                                         named + "Main/Filter" + id + in("Right", right) + ", " + mul,
                                         named + "Main/Outer/Filter" + id + in("Inner", inner) + in("Outer", outer) +
                                             ", " + mul};
  const auto after = [&](const std::string& start) {
    std::vector<std::string> lines;
    for (const std::string& r : refused) lines.push_back(start + r);
    return lines;
  };
  const std::string place = mul.substr(0, mul.find(": Strict"));
  // "{block}: {text}" of each mark, the block's sheet checked.
  const auto called_out = [&](const std::vector<BlockMark>& marks) {
    const std::map<std::uint64_t, SheetId> sheets{{gain.value, filter_id},
                                                  {left.value, main_id},
                                                  {right.value, main_id},
                                                  {outer.value, main_id},
                                                  {inner.value, outer_id}};
    std::set<std::string> shown;
    for (const BlockMark& m : marks) {
      EXPECT_EQ(m.sheet, sheets.at(m.block.value)) << m.text;
      shown.insert(format_object_id(m.block) + ": " + m.text);
    }
    const auto holder = [&](ObjectId at, std::size_t k) {
      const std::string instance = refused[k].substr(6, refused[k].find(", `evaluate`") - 6);
      return format_object_id(at) + ": " + instance + ": " + place;
    };
    EXPECT_EQ(shown, (std::set<std::string>{format_object_id(gain) + ": " + place, holder(left, 0), holder(right, 1),
                                            holder(inner, 2), holder(outer, 2)}));
    EXPECT_EQ(marks.size(), 5u);
  };

  const SimulateRefusal simulated = simulate_refusal();
  EXPECT_EQ(simulated.lines, after("Simulation aborted: "));
  called_out(simulated.marks);

  EXPECT_EQ(refusal(A{A::ExportDesktopCode{}}, file("desktop_export.rs")), after("Export aborted: "));
  called_out(app().refusal_marks);
  EXPECT_EQ(refusal(A{A::ExportStm32Code{}}, file("stm32_export.rs")), after("Export aborted: "));
  called_out(app().refusal_marks);
  Project programmed = project();
  const auto request = prepare_program_request(
      ProgramContext{app().block_registry, app().hardware, app().settings.toolchain_mode}, programmed);
  ASSERT_FALSE(request);
  EXPECT_EQ(request.failure().block_errors, refused);
  called_out(request.failure().marks);
}

// Two block types of a user's catalogue file, each with a Float input `a` and a Float
// output `y`: UserT0, whose code does not parse, and UserT1, discrete (no direct
// feedthrough) with an Integer input `n` too and the code `sections` (JSON members).
std::string loop_and_typo_catalogue(std::string_view sections) {
  const auto type = [](std::string_view name, bool feedthrough, bool integer, std::string_view code) {
    std::string entry = R"(
  {
    "name": ")" + std::string(name) + R"(",
    "display_name": ")" + std::string(name) + R"(",
    "category": "Math",
    "has_direct_feedthrough": )" + (feedthrough ? "true" : "false") + R"(,
    "primitives": [
      {"type": "Rect", "center_offset": [0, 0], "width": 20, "height": 20, "corner_radius": 1, "stroke_width": 0.5},
      {"type": "Input", "center_offset": [-12.5, -5], "name": "a", "signal_type": "Float", "name_visible": true, "direction": "Right"},)";
    if (integer)
      entry += R"(
      {"type": "Input", "center_offset": [-12.5, 5], "name": "n", "signal_type": "Integer", "name_visible": true, "direction": "Right"},)";
    return entry + R"(
      {"type": "Output", "center_offset": [12.5, 0], "name": "y", "signal_type": "Float", "name_visible": true, "direction": "Right"}
    ],
    )" + std::string(code) + "\n  }";
  };
  return "[" + type("UserT0", true, false, R"("evaluate": "y = a * ;")") + "," + type("UserT1", false, true, sections) +
         "\n]";
}

// A discrete block whose input `a` comes back from its own output through a Gain, with
// code that stops every run where it reads `a` (the value the loop carried over from
// the step before): Simulate, both exports and Program refuse it alone, and beside a
// block whose code does not parse they name it again, with the reason it gets alone,
// and the parse error with it, in sheet order.
TEST_F(CodeExports, AParseErrorHidesNoRefusalOfABlockInAFeedbackLoop) {
  const struct {
    const char* label;
    const char* sections;
  } cases[] = {
      {"post_step, a Float and a Q31", R"("evaluate": "y = x1;", "post_step": "x1 = a + q31(0.25);")"},
      {"post_step, a Float and a Bool", R"("evaluate": "y = x1;", "post_step": "x1 = a + true;")"},
      {"post_step, min of a Float and a Q31", R"("evaluate": "y = x1;", "post_step": "x1 = min(a, q31(0.5));")"},
      {"post_step, a Float times an Integer", R"("evaluate": "y = x1;", "post_step": "x1 = a * n;")"},
      {"evaluate, a Float and a Q31", R"("evaluate": "y = a + q31(0.25);")"},
  };
  const fs::path catalogue = file("loop_catalogue.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::ofstream(catalogue) << loop_and_typo_catalogue(c.sections);
    app().block_registry = load_block_registry(embedded_store_catalog(), catalogue);
    ASSERT_TRUE(app().block_registry.find_block_type("UserT0"));
    ASSERT_TRUE(app().block_registry.find_block_type("UserT1"));

    // What Simulate, the desktop export, the STM32 export and Program refuse with: Simulate's
    // and the exports' lines, Program's messages.
    struct Refusals {
      std::vector<std::string> simulate, desktop, stm32, program;
    };
    const auto refusals = [&] {
      Refusals r;
      UiState simulate;
      simulate.block_registry = app().block_registry;
      Project copy = project();
      ::testing::internal::CaptureStderr();
      start_simulation(simulate, copy);
      await_simulation(simulate);
      ::testing::internal::GetCapturedStderr();
      for (const LogEntry& e : simulate.log_entries)
        if (e.is_error) r.simulate.push_back(e.text.substr(e.text.find("] ") + 2));
      r.desktop = refusal(A{A::ExportDesktopCode{}}, file("desktop_export.rs"));
      r.stm32 = refusal(A{A::ExportStm32Code{}}, file("stm32_export.rs"));
      Project programmed = project();
      const auto request = prepare_program_request(
          ProgramContext{app().block_registry, app().hardware, app().settings.toolchain_mode}, programmed);
      EXPECT_FALSE(request);
      if (!request) r.program = request.failure().block_errors;
      return r;
    };
    const auto lines = [](const std::string& start, const std::vector<std::string>& messages) {
      std::vector<std::string> out;
      for (const std::string& m : messages) out.push_back(start + m);
      return out;
    };

    perform(A{A::New{}});
    const ObjectId integer = add(project().main_sheet(), "ConstantInteger", {60, 140}, {{"value", test::integer(7)}});
    const ObjectId loop = add(project().main_sheet(), "UserT1", {160, 100});
    const ObjectId gain = add(project().main_sheet(), "Gain", {260, 100});
    wire(project().main_sheet(), loop, "y", gain, "in");
    wire(project().main_sheet(), gain, "out", loop, "a");
    wire(project().main_sheet(), integer, "out", loop, "n");

    // Alone: one refusal, Simulate's that the code stops every run.
    const Refusals alone = refusals();
    ASSERT_EQ(alone.simulate.size(), 1u) << testing::PrintToString(alone.simulate);
    const std::string start = "Simulation aborted: block UserT1 '" + default_block_name("UserT1", loop) +
                              "' on Main (ID " + format_object_id(loop) + "), `";
    ASSERT_TRUE(alone.simulate[0].starts_with(start)) << alone.simulate[0];
    EXPECT_NE(alone.simulate[0].find(" line 1, stops every run: Strict Type Error: "), std::string::npos)
        << alone.simulate[0];
    const std::string stop = alone.simulate[0].substr(std::string_view("Simulation aborted: ").size());
    EXPECT_EQ(alone.desktop, lines("Export aborted: ", {stop}));
    EXPECT_EQ(alone.stm32, lines("Export aborted: ", {stop}));
    EXPECT_EQ(alone.program, std::vector<std::string>{stop});

    // Beside a block whose code does not parse: both, each as it is refused alone.
    const ObjectId source = add(project().main_sheet(), "Constant", {60, 220});
    const ObjectId typo = add(project().main_sheet(), "UserT0", {160, 220});
    wire(project().main_sheet(), source, "out", typo, "a");
    const std::string parse = "block UserT0 '" + default_block_name("UserT0", typo) + "' on Main (ID " +
                              format_object_id(typo) +
                              "), `evaluate` line 1, does not compile: Parse error in script 'a *': Unexpected "
                              "end of the expression";
    const Refusals beside = refusals();
    EXPECT_EQ(beside.simulate, lines("Simulation aborted: ", {stop, parse}));
    EXPECT_EQ(beside.desktop, lines("Export aborted: ", {stop, parse}));
    EXPECT_EQ(beside.stm32, lines("Export aborted: ", {stop, parse}));
    EXPECT_EQ(beside.program, (std::vector<std::string>{stop, parse}));
  }
}

// The subsystem's input renamed on its sheet, its symbol on the main sheet not yet
// synchronised: the export synchronises as Simulate does, so the program prints the
// rows Simulate records.
TEST_F(CodeExports, AStalePortExportsTheModelThatSimulates) {
  const auto rustc = test::find_on_path("rustc");
  if (!rustc) GTEST_SKIP() << "rustc is not on PATH: the exported program cannot be built on this machine";
  Sheet& main = project().main_sheet();
  for (Block& b : main.blocks)
    if (b.block_type_id == "ProjectSettings") {
      b.parameter_values.insert_or_assign("solver", text("Euler"));
      b.parameter_values.insert_or_assign("timestep", real(0.01f));
      b.parameter_values.insert_or_assign("duration", real(0.5f));
    }
  const SheetId sub_id = project().add_sheet(Sheet::new_subsystem("Sub"));
  {
    Sheet& sub = project().sheet(sub_id);
    const ObjectId in = add(sub, "InputPort", {40, 60}, {{"port_name", text("in")}});
    const ObjectId gain = add(sub, "Gain", {100, 60}, {{"gain", real(2.0f)}});
    const ObjectId out = add(sub, "OutputPort", {160, 60}, {{"port_name", text("out")}});
    wire(sub, in, "out", gain, "in");
    wire(sub, gain, "out", out, "in");
  }
  const ObjectId sine = add(project().main_sheet(), "SineSource", {40, 150});
  const ObjectId subsystem = add(project().main_sheet(), "Subsystem", {120, 150}, {{"definition_sheet", text("Sub")}});
  const ObjectId scope = add(project().main_sheet(), "Scope", {200, 150}, {{"label", text("y")}});
  sync_all_ports(project(), app().block_registry, k_run_symbol_color);  // the symbol gets its ports
  wire(project().main_sheet(), sine, "out", subsystem, "in");
  wire(project().main_sheet(), subsystem, "out", scope, "in");
  // Renamed on the sheet only: the symbol still shows "in".
  for (Block& b : project().sheet(sub_id).blocks)
    if (b.block_type_id == "InputPort") b.parameter_values.insert_or_assign("port_name", text("speed"));
  const std::uint64_t scope_id = scope.value;

  const std::string path = file("desktop_export.rs");
  perform(A{A::ExportDesktopCode{}}, path);
  std::ifstream written(path);
  const std::string program(std::istreambuf_iterator<char>(written), {});
  ASSERT_FALSE(program.empty());
  const Result<std::string> output = test::compile_and_run(*rustc, program, {"-O"});
  ASSERT_TRUE(output.ok()) << output.error();

  ::testing::internal::CaptureStderr();
  start_simulation(app(), project());
  await_simulation(app());
  ::testing::internal::GetCapturedStderr();
  const TraceSeries& samples = app().scope_traces.at(scope_id).at("y0");
  std::vector<std::string> rows;
  std::stringstream lines(*output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] >= '0' && line[0] <= '9') rows.push_back(line);
  ASSERT_EQ(rows.size(), 51u);  // t = 0 to 0.5 s at dt 0.01
  bool moves = false;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k], format_fixed(samples[k].time, 6) + "," + format_fixed(samples[k].value, 6)) << "row " << k;
    moves = moves || samples[k].value != 0.0;
  }
  EXPECT_TRUE(moves);  // the sine reaches the scope through the renamed port
}

}  // namespace
}  // namespace qv
