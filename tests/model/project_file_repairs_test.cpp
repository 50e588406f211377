// Loading repairs: old type names, catalogue indices and parameters, display names,
// chip settings, the wire grid, runtime state, wrapping a single sheet, and the values
// the program would not run as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <tuple>

#include "base/embedded_store.h"
#include "model/loading_repairs.h"
#include "model/project_file_fixture.h"
#include "support/shipped_catalogue.h"

namespace qv {
namespace {

using test::text;

// GoogleTest builds a fresh fixture for each test, so the two registries are never shared between
// tests. The tests call the sheet repair directly, without a file, except the one that loads JSON
// text through test::load_text.
struct Repairs : ::testing::Test {
  // The expected indices depend on the order of this catalogue: Scope is entry 0, ProjectSettings
  // 2, RealTimeMonitor 3 and Subsystem 4. Reordering the entries breaks the index checks and the
  // "Scope_0658" display name.
  BlockRegistry catalogue = test::project_file_catalogue();
  // The chip tests need STM32G431CB and STM32F411CEU6 to be found here, with the families
  // STM32G431 and STM32F411, and STM32H999 not to be found.
  HardwareRegistry hardware = test::two_family_hardware();

  // The catalogue index is not set here, so the index a test sees afterwards comes from the
  // repair. The display name is filled with "b" because an empty one would itself be repaired;
  // tests of that rule clear it first.
  static Block block(std::string type, ObjectId id, ParameterMap values = {}) {
    Block b;
    b.id = id;
    b.block_type_id = std::move(type);
    b.display_name = "b";
    b.parameter_values = std::move(values);
    return b;
  }
  // One block alone on a sheet, repaired.
  Block repaired(Block b) {
    Sheet s;
    s.blocks.push_back(std::move(b));
    // The repair works in place on the whole sheet, so the block has to be read back from the
    // sheet and not from the argument.
    fix_up_loaded_sheet(catalogue, hardware, s);
    return s.blocks[0];
  }
};

TEST_F(Repairs, OldTypeNamesFindTheirNewEntries) {
  // Only "channels" is given. "window" can appear in the result only if the defaults are looked up
  // under the new name, so the renaming has to come before the parameters are filled in.
  Block monitor = repaired(block("SystemMonitor", ObjectId{1}, {{"channels", ParameterValue::int_value(2)}}));
  EXPECT_EQ(monitor.block_type_id, "RealTimeMonitor");
  EXPECT_EQ(monitor.block_type_index, 3u);
  // The whole map is compared, so a parameter too many fails as well as a missing one.
  EXPECT_EQ(monitor.parameter_values,
            (ParameterMap{{"channels", ParameterValue::int_value(2)}, {"window", ParameterValue::float_value(5)}}));

  Block sub = repaired(block("SubModule", ObjectId{2}));
  EXPECT_EQ(sub.block_type_id, "Subsystem");
  EXPECT_EQ(sub.block_type_index, 4u);
  EXPECT_EQ(sub.parameter_values, (ParameterMap{{"definition_sheet", text("")}}));

  // Only whole, exact names are replaced; these are unknown types.
  for (const char* name : {"systemmonitor", "SystemMonitor2", "Submodule"}) {
    // Index 0 is also the index of a real entry, Scope, so the index alone does not tell an
    // unknown type from a Scope. The unchanged type name does, and code that reads the index of a
    // loaded block must bear this in mind.
    Block b = repaired(block(name, ObjectId{3}));
    EXPECT_EQ(b.block_type_id, name);
    EXPECT_EQ(b.block_type_index, 0u) << name;
    EXPECT_TRUE(b.parameter_values.empty()) << name;
  }
}

TEST_F(Repairs, CatalogueIndexParametersAndDisplayNames) {
  // Missing parameters take the defaults; present ones stay, even of another type;
  // undeclared ones stay too.
  Block gain = repaired(block("ProjectSettings", ObjectId{4},
                              {{"timestep", ParameterValue::int_value(1)}, {"retired", text("x")}}));
  EXPECT_EQ(gain.block_type_index, 2u);
  // The sheet repair leaves this Int as it is. Turning an Int time step into a Float belongs to
  // the value repairs that parse_project_file reports, tested with LoadedValues below.
  EXPECT_EQ(gain.parameter_values.at("timestep"), ParameterValue::int_value(1));
  EXPECT_EQ(gain.parameter_values.at("retired"), text("x"));
  // No chip_model was given, so the family is simply the catalogue default.
  EXPECT_EQ(gain.parameter_values.at("mcu_family"), text("STM32F411"));

  // An unknown type gets index 0 and keeps its name and parameters; an empty display
  // name is made from the first entry's name.
  Block legacy = block("Legacy", ObjectId{0x0658}, {{"k", ParameterValue::float_value(3)}});
  // The name is built from the catalogue entry at the block's index, then an underscore and the id
  // as four upper-case hex digits. Index 0 is Scope and the id is 0x0658, which gives "Scope_0658"
  // although the type name stays "Legacy".
  legacy.display_name.clear();
  legacy = repaired(legacy);
  EXPECT_EQ(legacy.block_type_id, "Legacy");
  EXPECT_EQ(legacy.block_type_index, 0u);
  EXPECT_EQ(legacy.parameter_values, (ParameterMap{{"k", ParameterValue::float_value(3)}}));
  EXPECT_EQ(legacy.display_name, "Scope_0658");

  Block unnamed = block("Gain", ObjectId{0xABCD});
  unnamed.display_name.clear();
  EXPECT_EQ(repaired(unnamed).display_name, "Gain_ABCD");

  // With no catalogue at all the index lies outside it: "Unknown_XXXX".
  const BlockRegistry empty;
  // The sheet is built by hand because repaired() works with the fixture's catalogue and this case
  // needs an empty one. The id 0x12 is padded with zeros to 0012.
  Sheet s;
  s.blocks.push_back(block("Gain", ObjectId{0x12}));
  s.blocks[0].display_name.clear();
  fix_up_loaded_sheet(empty, hardware, s);
  EXPECT_EQ(s.blocks[0].display_name, "Unknown_0012");
  EXPECT_EQ(s.blocks[0].block_type_id, "Gain");
}

TEST_F(Repairs, RuntimeStateIsClearedButTheCustomSymbolKept) {
  // Each runtime field gets a value that differs from its cleared state, since a field left at its
  // default would pass even if the repair did not touch it.
  Block b = block("Gain", ObjectId{5});
  b.screen_bounds = {{0, 0}, {1, 1}};
  b.bounds_mm = {{0, 0}, {2, 2}};
  b.execution_order = 3;
  b.input_sources["u"] = SignalSource{};
  // The custom symbol is part of what the user drew and cannot be worked out again from the
  // catalogue, so it must survive the clearing around it.
  b.custom_primitives = std::vector<PrimitiveKind>{test::rect(0, 5)};
  Sheet s;
  // Both flags start as false so that the last check shows the repair setting them. Without them a
  // loaded sheet would count as already analysed, although its execution order and input sources
  // were just cleared.
  s.needs_analysis = s.needs_validation = false;
  s.blocks.push_back(b);
  fix_up_loaded_sheet(catalogue, hardware, s);
  const Block& r = s.blocks[0];
  EXPECT_TRUE(r.screen_bounds.is_empty() && r.bounds_mm.is_empty());
  EXPECT_EQ(r.screen_bounds, Rect::empty());
  EXPECT_FALSE(r.execution_order.has_value());
  EXPECT_TRUE(r.input_sources.empty());
  EXPECT_TRUE(r.custom_primitives.has_value());
  EXPECT_TRUE(s.needs_analysis && s.needs_validation);
}

// The chip rule acts only when chip_model is a non-empty text that differs from mcu_package. The
// package then takes the chip's name, and the family follows only if the hardware registry knows
// the chip. In the other cases package and family stay as they are, even where the family does not
// fit the chip.
TEST_F(Repairs, ChipSettingsFollowTheChipModel) {
  // The row "both at the catalogue default" fixes the order of steps. Its missing package is first
  // filled with the default STM32F411CE, which equals the chip, so the rule does not act and the
  // family "Other" stays. If the chip rule ran before the defaults, the missing package would
  // differ from the chip and the family would be overwritten.
  const struct {
    const char* label;
    ParameterMap given;
    const char* type = "ProjectSettings";
    ParameterValue package;
    ParameterValue family;
  } cases[] = {
      {"known chip, no package", {{"chip_model", text("STM32G431CB")}}, "ProjectSettings", text("STM32G431CB"),
       text("STM32G431")},
      {"unknown chip keeps the family", {{"chip_model", text("STM32H999")}, {"mcu_family", text("Mine")}},
       "ProjectSettings", text("STM32H999"), text("Mine")},
      {"package equal to chip", {{"chip_model", text("STM32G431CB")}, {"mcu_package", text("STM32G431CB")},
       {"mcu_family", text("Wrong")}}, "ProjectSettings", text("STM32G431CB"), text("Wrong")},
      {"both at the catalogue default", {{"chip_model", text("STM32F411CE")}, {"mcu_family", text("Other")}},
       "ProjectSettings", text("STM32F411CE"), text("Other")},
      {"package of another type", {{"chip_model", text("STM32F411CEU6")}, {"mcu_package", ParameterValue::int_value(1)},
       {"mcu_family", ParameterValue::int_value(2)}}, "ProjectSettings", text("STM32F411CEU6"), text("STM32F411")},
      {"empty chip", {{"chip_model", text("")}, {"mcu_package", text("P")}, {"mcu_family", text("F")}},
       "ProjectSettings", text("P"), text("F")},
      {"chip of another type", {{"chip_model", ParameterValue::int_value(7)}, {"mcu_package", text("P")}},
       "ProjectSettings", text("P"), text("STM32F411")},
  };
  for (const auto& c : cases) {
    // Parameters left out of a row reach the chip rule with their catalogue defaults. That is why
    // "chip of another type", which gives no family, expects STM32F411.
    Block b = repaired(block(c.type, ObjectId{6}, c.given));
    EXPECT_EQ(b.parameter_values.at("mcu_package"), c.package) << c.label;
    EXPECT_EQ(b.parameter_values.at("mcu_family"), c.family) << c.label;
  }

  // Another block type with the same parameters is left alone.
  Block gain = repaired(block("Gain", ObjectId{7}, {{"chip_model", text("STM32G431CB")}}));
  // The rule is tied to the ProjectSettings type and not to the presence of a chip_model
  // parameter, so nothing is added here.
  EXPECT_FALSE(gain.parameter_values.contains("mcu_package"));
}

TEST_F(Repairs, WirePointsMoveToTheGridBlocksAndLabelsStay) {
  // The grid step is 2.5 mm and halves round away from zero. 31.3 / 2.5 = 12.52 goes to 13 steps,
  // 32.5; 18.74 / 2.5 = 7.496 goes to 7 steps, 17.5. 1.25 is half a step and goes to 2.5, and
  // -1.25 to -2.5. 6.25 is 2.5 steps and goes to 3 steps, 7.5; rounding halves to even would give
  // 5.
  const struct {
    Vec2 in;
    Vec2 out;
  } cases[] = {
      {{31.3f, 18.74f}, {32.5f, 17.5f}}, {{1.25f, -1.25f}, {2.5f, -2.5f}}, {{1.24f, -1.24f}, {0, 0}},
      {{3.75f, 6.25f}, {5, 7.5f}},       {{-0.1f, 1000.01f}, {0, 1000}},
  };
  Sheet s;
  Connection wire;
  // All inputs become points of a single wire, so the index of a point is also the index of its
  // case.
  for (const auto& c : cases) wire.points.push_back(c.in);
  s.connections.push_back(wire);
  s.blocks.push_back(block("Gain", ObjectId{8}));
  // The block gets the same off-grid position as the first wire point, which shows that the
  // difference lies in the kind of object and not in the coordinates.
  s.blocks[0].pos_mm = {31.3f, 18.74f};
  DataLabel label;
  label.pos_mm = {1.3f, 1.3f};
  s.data_labels.push_back(label);
  fix_up_loaded_sheet(catalogue, hardware, s);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Exact comparison works because multiples of 2.5 of this size have an exact float form. The
    // -0.1 case may come out as negative zero, which compares equal to 0.
    EXPECT_EQ(s.connections[0].points[i].x, cases[i].out.x) << i;
    EXPECT_EQ(s.connections[0].points[i].y, cases[i].out.y) << i;
  }
  EXPECT_EQ(s.blocks[0].pos_mm, (Vec2{31.3f, 18.74f}));
  EXPECT_EQ(s.data_labels[0].pos_mm, (Vec2{1.3f, 1.3f}));
}

TEST_F(Repairs, LoadedFileIsRepairedInEveryVersion) {
  // The sheet text leaves out the display name and both monitor parameters and uses an old type
  // name and an off-grid wire point, so one load has to go through several repairs.
  const char* sheet = R"({"area": [[0, 0], [1, 1]], "margin_left_mm": 0, "margin_right_mm": 0, "margin_top_mm": 0,
    "margin_bottom_mm": 0, "show_iso_5457": true, "show_iso_7200": true, "editable": true, "zoomable": true,
    "blocks": [{"id": "0001", "pos_mm": [0, 0], "block_type_id": "SystemMonitor", "parameter_values": {}}],
    "connections": [{"id": "0002", "points": [[31.3, 18.74]], "stroke_width": 0.5, "stroke_color": [0, 0, 0, 255]}]})";
  // The three layouts are a bare sheet without a version, version 2 with one "sheet", and version
  // 3 with a map of sheets. The last uses main sheet 4, so main_sheet() has to follow
  // main_sheet_id and cannot assume id 0.
  const std::string texts[] = {
      sheet,
      std::string(R"({"format_version": 2, "sheet": )") + sheet + "}",
      std::string(R"({"format_version": 3, "main_sheet_id": 4, "sheets": {"4": )") + sheet + "}}",
  };
  for (const auto& t : texts) {
    Result<Project> p = test::load_text(t, catalogue, hardware);
    ASSERT_TRUE(p.ok()) << p.error();
    const Sheet& s = p->main_sheet();
    EXPECT_EQ(s.blocks[0].block_type_id, "RealTimeMonitor");
    // The name carries the new type, so it is made after the old type name has been replaced. Made
    // earlier, it could not be taken from the RealTimeMonitor entry.
    EXPECT_EQ(s.blocks[0].display_name, "RealTimeMonitor_0001");
    EXPECT_EQ(s.blocks[0].parameter_values.size(), 2u);
    EXPECT_EQ(s.connections[0].points[0], (Vec2{32.5f, 17.5f}));
    EXPECT_TRUE(s.needs_analysis && s.needs_validation);
  }
}

TEST(RepairsWithTheCompiledInFiles, OldMonitorAndChipSettings) {
  // The folder does not exist, so the entries have to come from the embedded store. This checks
  // the repairs against the real catalogue and not the small one of the fixture.
  const BlockRegistry catalogue = load_block_registry(embedded_store_catalog(), "no/such/folder");
  const auto monitor = catalogue.find_block_type("RealTimeMonitor");
  const auto settings = catalogue.find_block_type("ProjectSettings");
  // Both lookups are dereferenced below, so the test must stop here if an entry is missing.
  ASSERT_TRUE(monitor && settings);
  const char* file = R"({"area": [[0, 0], [1, 1]], "margin_left_mm": 0, "margin_right_mm": 0, "margin_top_mm": 0,
    "margin_bottom_mm": 0, "show_iso_5457": true, "show_iso_7200": true, "editable": true, "zoomable": true,
    "connections": [], "next_id_counter": 3,
    "blocks": [{"id": "0001", "pos_mm": [0, 0], "block_type_id": "SystemMonitor", "parameter_values": {}},
               {"id": "0002", "pos_mm": [0, 0], "block_type_id": "ProjectSettings",
                "parameter_values": {"chip_model": {"type": "String", "value": "STM32F446RET6"}}}]})";
  Result<Project> p = load_project_json(catalogue, *json::parse(file));  // the compiled-in hardware
  ASSERT_TRUE(p.ok()) << p.error();
  const Block& m = p->main_sheet().blocks[0];
  EXPECT_EQ(m.block_type_id, "RealTimeMonitor");
  // The expected index and defaults are read from the catalogue, so adding or moving shipped
  // entries does not break the test.
  EXPECT_EQ(m.block_type_index, *monitor);
  EXPECT_EQ(m.parameter_values, default_parameter_values(catalogue.block_types, *monitor));
  const Block& s = p->main_sheet().blocks[1];
  EXPECT_EQ(s.block_type_index, *settings);
  EXPECT_EQ(s.display_name, "ProjectSettings_0002");
  // The file gives only chip_model. The package takes the full name STM32F446RET6, while the
  // family is the shorter STM32F446 found in the hardware registry.
  EXPECT_EQ(s.parameter_values.at("mcu_package"), text("STM32F446RET6"));
  EXPECT_EQ(s.parameter_values.at("mcu_family"), text("STM32F446"));
  // Chip, package and family replace values that have defaults, so the count must equal that of
  // the defaults; a larger one would mean that the repair added an undeclared parameter.
  EXPECT_EQ(s.parameter_values.size(), default_parameter_values(catalogue.block_types, *settings).size());
}

// A saved project of the shipped catalogue: on the main sheet a StateMachine of the
// diagram "Machine" (states 0 Idle and 1 Run, on sheet 1) and one block under test.
struct LoadedValues : ::testing::Test {
  const BlockRegistry& catalogue = test::shipped_catalogue();
  // These ids reappear in the expected notices as four hex digits: k_tested as
  // ProjectSettings_0001, k_machine as StateMachine_0010 and k_idle as State_0020. Changing an id
  // means changing the texts.
  static constexpr ObjectId k_tested{1}, k_machine{0x10}, k_idle{0x20}, k_run{0x21};

  Block block(std::string_view type, ObjectId id) const {
    const auto index = catalogue.find_block_type(type);
    // GoogleTest's ASSERT macros need a function that returns void, so this one can only record
    // the failure. It then goes on with entry 0 so that it still has a block to return.
    EXPECT_TRUE(index) << type;
    return Block::new_block(id, catalogue.block_types, index.value_or(0), 40, 40);
  }

  Project project() const {
    Project p;
    Block machine = block("StateMachine", k_machine);
    // The machine finds its diagram by the sheet's name, not by its id, so this text and
    // sheet_name below must agree.
    machine.parameter_values["definition_sheet"] = text("Machine");
    p.main_sheet().blocks = {machine};
    Sheet diagram;
    diagram.sheet_name = "Machine";
    diagram.sheet_type = SheetType::StateDiagram;
    for (const auto& [id, number, name] : {std::tuple{k_idle, 0, "Idle"}, std::tuple{k_run, 1, "Run"}}) {
      Block state = block("State", id);
      // A machine's initial_state refers to this number and not to the block's ObjectId. The name
      // is used in notices, as in "0 (Idle), 1 (Run)".
      state.parameter_values["state_id"] = ParameterValue::int_value(number);
      state.parameter_values["state_name"] = text(name);
      diagram.blocks.push_back(state);
    }
    p.sheets.insert_or_assign(SheetId{1}, diagram);
    // Sheet id 1 is in use, so the counter has to be past it.
    p.next_sheet_id_counter = 2;
    return p;
  }

  // The project saved and opened again, with what the load said.
  struct Opened {
    Project project;
    std::optional<std::string> line;
    LoadRepairs repairs;
  };
  // The project goes out to file text and back, so a test value has to survive the file format
  // before the repairs see it. That includes NaN, which one of the cases below stores.
  Opened reopened(const Project& p) const {
    Opened o;
    Result<Project> loaded = parse_project_file(catalogue, project_file_text(p), &o.repairs);
    EXPECT_TRUE(loaded.ok()) << loaded.error();
    // After a failed load the project stays as default-constructed. Callers that look for a block
    // should therefore check the pointer from find(), as check_value_cases does.
    if (loaded) o.project = std::move(*loaded);
    o.line = load_repairs_line(o.repairs);
    return o;
  }

  // The block with `id` on any sheet.
  static Block* find(Project& p, ObjectId id) {
    // States live on the diagram's sheet, so the main sheet alone is not enough. The first match
    // wins when two blocks share an id. The pointer leads into p and is invalid once blocks are
    // added to or removed from that sheet.
    for (auto& [sheet_id, sheet] : p.sheets)
      for (Block& b : sheet.blocks)
        if (b.id == id) return &b;
    return nullptr;
  }
};

// One value under test: the block of `type` (the StateMachine, or the first State for
// "State") holds `stored` under `parameter`; it loads as `loaded` with `notice` as the
// whole line, or with no line at all.
struct ValueCase {
  const char* label;
  const char* type;
  const char* parameter;
  ParameterValue stored;
  ParameterValue loaded;
  const char* notice;
};

// ASSERT leaves only this function, so a failed one skips the remaining rows of the table. The
// label in each message tells which row failed.
void check_value_cases(const LoadedValues& f, std::span<const ValueCase> cases) {
  for (const ValueCase& c : cases) {
    Project p = f.project();
    const std::string_view type = c.type;
    if (type != "StateMachine" && type != "State")
      p.main_sheet().blocks.push_back(f.block(type, LoadedValues::k_tested));
    const ObjectId id = type == "StateMachine" ? LoadedValues::k_machine
                        : type == "State"      ? LoadedValues::k_idle
                                               : LoadedValues::k_tested;
    // The value is written straight into the map, past any check an editor would make, as an
    // edited or older file could hold it.
    LoadedValues::find(p, id)->parameter_values[c.parameter] = c.stored;
    LoadedValues::Opened o = f.reopened(p);
    const Block* b = LoadedValues::find(o.project, id);
    ASSERT_TRUE(b) << c.label;
    EXPECT_EQ(b->parameter_values.at(c.parameter), c.loaded) << c.label;
    if (c.notice) {
      EXPECT_EQ(o.line, std::optional<std::string>(c.notice)) << c.label;
      // Exactly one repair is allowed. The fixture's other blocks and the tested block's remaining
      // default values must therefore pass without being touched.
      ASSERT_EQ(o.repairs.values.size(), 1u) << c.label;
      EXPECT_EQ(o.repairs.values[0].block, id) << c.label;
      EXPECT_EQ(o.repairs.values[0].parameter, c.parameter) << c.label;
    } else {
      EXPECT_EQ(o.line, std::nullopt) << c.label;
    }
  }
}

using test::integer;
using test::real;

TEST_F(LoadedValues, ValuesTheProgramWouldRunAsSomethingElseAreRepairedAndTold) {
  // Notices are compared word for word, so a new label, choice or unit means changing rows here. A
  // unit follows a number, as in "-1 ms", but not a quoted text, as in "\"10\"". Blocks off the
  // main sheet are followed by their sheet, as in "State_0020 on Machine".
  const ValueCase cases[] = {
      {"solver not offered", "ProjectSettings", "solver", text("RK9"), text("RK4"),
       "Solver \"RK9\" of ProjectSettings_0001 is not one of RK4, Euler, Tustin and was set to RK4"},
      {"solver of another kind", "ProjectSettings", "solver", integer(2), text("RK4"),
       "Solver 2 of ProjectSettings_0001 is not one of RK4, Euler, Tustin and was set to RK4"},
      {"output timing of no known prefix", "ProjectSettings", "output_timing", text("Later"), text("Immediate"),
       "Output Timing \"Later\" of ProjectSettings_0001 is not one of Immediate, Immediate (grouped), Deferred "
       "(shadow buffer) and was set to Immediate"},
      {"dispatcher that is no identifier", "ProjectSettings", "rtic_dispatcher", text("EXTI 1"), text("EXTI0"),
       "RTIC Dispatcher \"EXTI 1\" of ProjectSettings_0001 is not one of EXTI0, EXTI1, EXTI2, EXTI3, EXTI4 and was "
       "set to EXTI0"},
      {"Int time step keeps its number", "ProjectSettings", "timestep", integer(1), real(1),
       "Time Step 1 s of ProjectSettings_0001 is an Int, not a Float, and was set to the Float 1"},
      {"text duration", "ProjectSettings", "duration", text("ten"), real(10),
       "Duration \"ten\" of ProjectSettings_0001 is a text, not a Float, and was set to 10"},
      {"number as the CSV file", "ProjectSettings", "csv_filename", integer(5), text(""),
       "CSV File 5 of ProjectSettings_0001 is an Int, not a text, and was set to \"\""},
      {"number as a flag", "ProjectSettings", "require_pll48clk", integer(0), ParameterValue::bool_value(true),
       "Require 48 MHz Clock 0 of ProjectSettings_0001 is an Int, not a Bool, and was set to true"},
      {"alignment drawn centred", "Annotation", "alignment", text("Centre"), text("Left"),
       "Alignment \"Centre\" of Annotation_0001 is not one of Left, Center, Right and was set to Left"},
      {"pull resistor in another case", "DigitalIn", "pull", text("Pullup"), text("PullUp"),
       "Pull Resistor \"Pullup\" of DigitalIn_0001 is not one of Floating, PullUp, PullDown and was set to PullUp"},
      {"register width not offered", "RegisterRead", "access_width", integer(12), integer(32),
       "Access Width 12 of RegisterRead_0001 is not one of 8, 16, 32 and was set to 32"},
      {"register width as a Float", "RegisterRead", "access_width", real(16), integer(16),
       "Access Width 16 of RegisterRead_0001 is a Float, not an Int, and was set to the Int 16"},
      {"register operation", "RegisterRMW", "operation", text("Nand"), text("AND"),
       "Operation \"Nand\" of RegisterRMW_0001 is not one of AND, OR, XOR, SET, CLEAR and was set to AND"},
      {"QSPI address size", "QSPIFlashRead", "address_size", integer(12), integer(24),
       "Address Size 12 of QSPIFlashRead_0001 is not one of 8, 16, 24, 32 and was set to 24"},
      {"flash chip unknown", "FlashErase", "chip_id", text("W25X99"), text("W25Q32"),
       "Flash Chip \"W25X99\" of FlashErase_0001 is not one of W25Q32, W25Q64, W25Q128, W25Q256, M25P16 and was set "
       "to W25Q32"},
      {"flash length", "FlashRead", "length", integer(0), integer(4),
       "Length 0 of FlashRead_0001 is not one of 1, 2, 3, 4 and was set to 4"},
      {"plot group", "Scope", "plot_group", text("Plot 9"), text("Plot 1"),
       "Plot \"Plot 9\" of Scope_0001 is not one of Plot 1, Plot 2, Plot 3, Plot 4, Plot 5 and was set to Plot 1"},
      {"bit range beyond bit 31", "DigitalScope", "bit_range", text("40:0"), text("7:0"),
       "Bits \"40:0\" of DigitalScope_0001 is not one of 7:0, 15:8, 23:16, 31:24, 15:0, 31:16, 31:0 and was set to "
       "7:0"},
      {"port type", "InputPort", "signal_type", text("Double"), text("Float"),
       "Signal Type \"Double\" of InputPort_0001 is not one of Float, Integer, Logic, Q1.31 and was set to Float"},
      {"shift clamped", "ShiftLeft", "n", integer(40), integer(31),
       "Shift 40 of ShiftLeft_0001 is above 31 and was set to 31"},
      {"text shift that would read a memory", "ShiftLeft", "n", text("5"), integer(1),
       "Shift \"5\" of ShiftLeft_0001 is not a number and was set to 1"},
      {"negative bit", "BitExtract", "bit", integer(-3), integer(0),
       "First Bit -3 of BitExtract_0001 is below 0 and was set to 0"},
      {"Q1.31 initial value saturated", "DelayQ31", "initial_value", real(1.5f), real(1),
       "Initial Value 1.5 of DelayQ31_0001 is above 1 and was set to 1"},
      {"Q1.31 initial value not a number", "DelayQ31", "initial_value", real(NAN), real(0),
       "Initial Value NaN of DelayQ31_0001 is not a number and was set to 0"},
      {"entry inputs beyond 100", "State", "inputs_left", integer(500), integer(100),
       "Inputs Left 500 of State_0020 on Machine is above 100 and was set to 100"},
      {"entry inputs as a Float", "State", "inputs_left", real(2), integer(1),
       "Inputs Left 2 of State_0020 on Machine is a Float, not an Int, and was set to the Int 1"},
      {"dummy cycles", "QSPIFlashRead", "dummy_cycles", integer(40), integer(31),
       "Dummy Cycles 40 of QSPIFlashRead_0001 is above 31 and was set to 31"},
      {"negative timeout", "SPITransfer", "timeout_ms", integer(-1), integer(0),
       "Timeout -1 ms of SPITransfer_0001 is below 0 and was set to 0"},
      {"text timeout", "SPITransfer", "timeout_ms", text("10"), integer(10),
       "Timeout \"10\" of SPITransfer_0001 is not a number and was set to 10"},
      {"initial state no state", "StateMachine", "initial_state", integer(99), integer(0),
       "Initial State 99 of StateMachine_0010 is not one of its states 0 (Idle), 1 (Run) and was set to 0"},
      {"initial state as a Float", "StateMachine", "initial_state", real(1), integer(1),
       "Initial State 1 of StateMachine_0010 is a Float, not an Int, and was set to the Int 1"},
  };
  check_value_cases(*this, cases);
}

// Values the program runs as they are, older names it reads on purpose, and the
// hardware's own parameters load unchanged and unmentioned.
TEST_F(LoadedValues, HonouredValuesLoadAsTheyAreWithoutANotice) {
  // Many rows are the accepted neighbours of a repaired value above: "Deferred" against "Later",
  // "3:1" against "40:0", shift 31 against 40, timeout 0 against -1. A value missing from the
  // offered choices or outside the field's range is thus not reason enough for a repair. An Int is
  // kept for the Integrator's initial value, though the time step turns one into a Float.
  const ValueCase cases[] = {
      {"offered solver", "ProjectSettings", "solver", text("Euler"), text("Euler"), nullptr},
      {"older solver name", "ProjectSettings", "solver", text("Tustin (Explicit)"), text("Tustin (Explicit)"), nullptr},
      {"deferred by its prefix", "ProjectSettings", "output_timing", text("Deferred"), text("Deferred"), nullptr},
      {"dispatcher of another interrupt", "ProjectSettings", "rtic_dispatcher", text("USART2"), text("USART2"),
       nullptr},
      {"timer the hardware validation checks", "ProjectSettings", "rtic_timer", text("TIM7"), text("TIM7"), nullptr},
      {"time step above the field's range", "ProjectSettings", "timestep", real(5), real(5), nullptr},
      {"alignment in lower case", "Annotation", "alignment", text("right"), text("right"), nullptr},
      {"operation in lower case", "RegisterRMW", "operation", text("xor"), text("xor"), nullptr},
      {"bit range the scope reads", "DigitalScope", "bit_range", text("3:1"), text("3:1"), nullptr},
      {"port of any type", "OutputPort", "signal_type", text("Any"), text("Any"), nullptr},
      {"QSPI read of no data", "QSPIFlashRead", "data_bytes", integer(0), integer(0), nullptr},
      {"oversampling the chip may lack", "AnalogIn", "oversampling", text("16x"), text("16x"), nullptr},
      {"pin of the chip", "DigitalOut", "pin", text("PC13"), text("PC13"), nullptr},
      {"widest shift", "ShiftLeft", "n", integer(31), integer(31), nullptr},
      {"empty mask", "BitExtract", "width", integer(0), integer(0), nullptr},
      {"more entry inputs than the stepper offers", "State", "inputs_left", integer(3), integer(3), nullptr},
      {"timeout off", "SPITransfer", "timeout_ms", integer(0), integer(0), nullptr},
      {"time constant below the field's range", "FirstOrderLowPass", "time_constant", real(0.0001f), real(0.0001f),
       nullptr},
      {"Int for a Float of the block code", "Integrator", "initial_value", integer(3), integer(3), nullptr},
      {"initial state of the diagram", "StateMachine", "initial_state", integer(1), integer(1), nullptr},
      {"generated block type", "LogicConstant", "value", integer(0), integer(0), nullptr},
  };
  check_value_cases(*this, cases);
}

// A State Machine whose diagram has no states starts in 0; a name that finds no diagram
// leaves the value to the unresolved machine.
TEST_F(LoadedValues, InitialStateOfAMachineWithoutStates) {
  Project p = project();
  // Only the states go. The sheet stays, so the name "Machine" still finds a diagram, and it is
  // the empty diagram that forces the value to 0.
  p.sheets.find(SheetId{1})->blocks.clear();
  find(p, k_machine)->parameter_values["initial_state"] = integer(5);
  Opened o = reopened(p);
  EXPECT_EQ(find(o.project, k_machine)->parameter_values.at("initial_state"), integer(0));
  EXPECT_EQ(o.line, "Initial State 5 of StateMachine_0010 names no state, as its diagram has none, and was set to 0");

  // This changes p, the project before saving, where initial_state is still 5; the repaired copy
  // in o is replaced by the next load. With the name unresolved there are no states to check the
  // value against, so it must stay 5.
  find(p, k_machine)->parameter_values["definition_sheet"] = text("Elsewhere");
  o = reopened(p);
  EXPECT_EQ(find(o.project, k_machine)->parameter_values.at("initial_state"), integer(5));
  EXPECT_EQ(o.line, std::nullopt);
}

// Many repairs: the line names the renumbered objects and the first three values and
// counts the others. A file whose only news is a shared identifier and an older type
// name says just that.
TEST_F(LoadedValues, TheLineNamesTheFirstRepairsAndCountsTheRest) {
  Project p = project();
  // Five shifts from 32 to 36 are all above the limit of 31, which gives five value repairs: three
  // named in the line and two only counted.
  for (std::uint64_t i = 1; i <= 5; ++i) {
    Block shift = block("ShiftLeft", ObjectId{i});
    shift.parameter_values["n"] = integer(static_cast<std::int32_t>(31 + i));
    p.main_sheet().blocks.push_back(shift);
  }
  // This id is already taken by the fifth shift, which causes the one renumbering at the start of
  // the line.
  p.main_sheet().blocks.push_back(block("Gain", ObjectId{5}));
  Opened o = reopened(p);
  EXPECT_EQ(o.line,
            "1 object had the identifier of another and was given a new one; Shift 32 of ShiftLeft_0001 is above 31 "
            "and was set to 31; Shift 33 of ShiftLeft_0002 is above 31 and was set to 31; Shift 34 of ShiftLeft_0003 "
            "is above 31 and was set to 31; 2 more values were set to what the program can run, each named in the log");
  // The list keeps all five repairs; only the line is shortened.
  EXPECT_EQ(o.repairs.values.size(), 5u);

  Project older = project();
  // The block is built from the present entry and gets its old type name afterwards, so its
  // parameters are already complete and the name is the only outdated thing about it.
  older.main_sheet().blocks.push_back(block("Subsystem", ObjectId{7}));
  older.main_sheet().blocks.back().block_type_id = "SubModule";
  older.main_sheet().blocks.push_back(block("Gain", ObjectId{7}));
  o = reopened(older);
  // Replacing an old type name changes nothing in how the block runs, so the line mentions only
  // the shared identifier 7.
  EXPECT_EQ(o.line, "1 object had the identifier of another and was given a new one");
  EXPECT_TRUE(o.repairs.values.empty());
}

TEST(SingleSheetProject, WrapsTheSheetUnderIdZero) {
  Sheet s;
  s.sheet_name = "Only";
  // A number other than a fresh counter's shows that the project takes over the sheet's id
  // counter. Starting again from a low number could hand out ids that blocks on the sheet already
  // have.
  s.next_id_counter = 71;
  s.file_path = "/tmp/old.json";
  Project p = project_from_single_sheet(s);
  EXPECT_EQ(p.path, "/tmp/old.json");
  EXPECT_EQ(p.main_sheet_id, SheetId{0});
  EXPECT_EQ(p.next_id_counter, 71u);
  // The wrapped sheet takes id 0, so the next free sheet id is 1.
  EXPECT_EQ(p.next_sheet_id_counter, 1u);
  ASSERT_EQ(p.sheets.size(), 1u);
  EXPECT_EQ(p.main_sheet().sheet_name, "Only");
}

}  // namespace
}  // namespace qv
