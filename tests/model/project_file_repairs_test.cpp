// Loading repairs: old type names, catalogue indices and parameters, display names,
// chip settings, the wire grid, runtime state, and wrapping a single sheet.
#include <gtest/gtest.h>

#include <cmath>

#include "base/embedded_store.h"
#include "model/loading_repairs.h"
#include "model/project_file_fixture.h"

namespace qv {
namespace {

using test::text;

struct Repairs : ::testing::Test {
  BlockRegistry catalogue = test::project_file_catalogue();
  HardwareRegistry hardware = test::two_family_hardware();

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
    fix_up_loaded_sheet(catalogue, hardware, s);
    return s.blocks[0];
  }
};

TEST_F(Repairs, OldTypeNamesFindTheirNewEntries) {
  Block monitor = repaired(block("SystemMonitor", ObjectId{1}, {{"channels", ParameterValue::int_value(2)}}));
  EXPECT_EQ(monitor.block_type_id, "RealTimeMonitor");
  EXPECT_EQ(monitor.block_type_index, 3u);
  EXPECT_EQ(monitor.parameter_values,
            (ParameterMap{{"channels", ParameterValue::int_value(2)}, {"window", ParameterValue::float_value(5)}}));

  Block sub = repaired(block("SubModule", ObjectId{2}));
  EXPECT_EQ(sub.block_type_id, "Subsystem");
  EXPECT_EQ(sub.block_type_index, 4u);
  EXPECT_EQ(sub.parameter_values, (ParameterMap{{"definition_sheet", text("")}}));

  // Only whole, exact names are replaced; these are unknown types.
  for (const char* name : {"systemmonitor", "SystemMonitor2", "Submodule"}) {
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
  EXPECT_EQ(gain.parameter_values.at("timestep"), ParameterValue::int_value(1));
  EXPECT_EQ(gain.parameter_values.at("retired"), text("x"));
  EXPECT_EQ(gain.parameter_values.at("mcu_family"), text("STM32F411"));

  // An unknown type gets index 0 and keeps its name and parameters; an empty display
  // name is made from the first entry's name.
  Block legacy = block("Legacy", ObjectId{0x0658}, {{"k", ParameterValue::float_value(3)}});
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
  Sheet s;
  s.blocks.push_back(block("Gain", ObjectId{0x12}));
  s.blocks[0].display_name.clear();
  fix_up_loaded_sheet(empty, hardware, s);
  EXPECT_EQ(s.blocks[0].display_name, "Unknown_0012");
  EXPECT_EQ(s.blocks[0].block_type_id, "Gain");
}

TEST_F(Repairs, RuntimeStateIsClearedButTheCustomSymbolKept) {
  Block b = block("Gain", ObjectId{5});
  b.screen_bounds = {{0, 0}, {1, 1}};
  b.bounds_mm = {{0, 0}, {2, 2}};
  b.execution_order = 3;
  b.input_sources["u"] = SignalSource{};
  b.custom_primitives = std::vector<PrimitiveKind>{test::rect(0, 5)};
  Sheet s;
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

TEST_F(Repairs, ChipSettingsFollowTheChipModel) {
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
    Block b = repaired(block(c.type, ObjectId{6}, c.given));
    EXPECT_EQ(b.parameter_values.at("mcu_package"), c.package) << c.label;
    EXPECT_EQ(b.parameter_values.at("mcu_family"), c.family) << c.label;
  }

  // Another block type with the same parameters is left alone.
  Block gain = repaired(block("Gain", ObjectId{7}, {{"chip_model", text("STM32G431CB")}}));
  EXPECT_FALSE(gain.parameter_values.contains("mcu_package"));
}

TEST_F(Repairs, WirePointsMoveToTheGridBlocksAndLabelsStay) {
  const struct {
    Vec2 in;
    Vec2 out;
  } cases[] = {
      {{31.3f, 18.74f}, {32.5f, 17.5f}}, {{1.25f, -1.25f}, {2.5f, -2.5f}}, {{1.24f, -1.24f}, {0, 0}},
      {{3.75f, 6.25f}, {5, 7.5f}},       {{-0.1f, 1000.01f}, {0, 1000}},
  };
  Sheet s;
  Connection wire;
  for (const auto& c : cases) wire.points.push_back(c.in);
  s.connections.push_back(wire);
  s.blocks.push_back(block("Gain", ObjectId{8}));
  s.blocks[0].pos_mm = {31.3f, 18.74f};
  DataLabel label;
  label.pos_mm = {1.3f, 1.3f};
  s.data_labels.push_back(label);
  fix_up_loaded_sheet(catalogue, hardware, s);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(s.connections[0].points[i].x, cases[i].out.x) << i;
    EXPECT_EQ(s.connections[0].points[i].y, cases[i].out.y) << i;
  }
  EXPECT_EQ(s.blocks[0].pos_mm, (Vec2{31.3f, 18.74f}));
  EXPECT_EQ(s.data_labels[0].pos_mm, (Vec2{1.3f, 1.3f}));
}

TEST_F(Repairs, LoadedFileIsRepairedInEveryVersion) {
  const char* sheet = R"({"area": [[0, 0], [1, 1]], "margin_left_mm": 0, "margin_right_mm": 0, "margin_top_mm": 0,
    "margin_bottom_mm": 0, "show_iso_5457": true, "show_iso_7200": true, "editable": true, "zoomable": true,
    "blocks": [{"id": "0001", "pos_mm": [0, 0], "block_type_id": "SystemMonitor", "parameter_values": {}}],
    "connections": [{"id": "0002", "points": [[31.3, 18.74]], "stroke_width": 0.5, "stroke_color": [0, 0, 0, 255]}]})";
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
    EXPECT_EQ(s.blocks[0].display_name, "RealTimeMonitor_0001");
    EXPECT_EQ(s.blocks[0].parameter_values.size(), 2u);
    EXPECT_EQ(s.connections[0].points[0], (Vec2{32.5f, 17.5f}));
    EXPECT_TRUE(s.needs_analysis && s.needs_validation);
  }
}

TEST(RepairsWithTheCompiledInFiles, OldMonitorAndChipSettings) {
  const BlockRegistry catalogue = load_block_registry(embedded_store_catalog(), "no/such/folder");
  const auto monitor = catalogue.find_block_type("RealTimeMonitor");
  const auto settings = catalogue.find_block_type("ProjectSettings");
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
  EXPECT_EQ(m.block_type_index, *monitor);
  EXPECT_EQ(m.parameter_values, default_parameter_values(catalogue.block_types, *monitor));
  const Block& s = p->main_sheet().blocks[1];
  EXPECT_EQ(s.block_type_index, *settings);
  EXPECT_EQ(s.display_name, "ProjectSettings_0002");
  EXPECT_EQ(s.parameter_values.at("mcu_package"), text("STM32F446RET6"));
  EXPECT_EQ(s.parameter_values.at("mcu_family"), text("STM32F446"));
  EXPECT_EQ(s.parameter_values.size(), default_parameter_values(catalogue.block_types, *settings).size());
}

TEST(SingleSheetProject, WrapsTheSheetUnderIdZero) {
  Sheet s;
  s.sheet_name = "Only";
  s.next_id_counter = 71;
  s.file_path = "/tmp/old.json";
  Project p = project_from_single_sheet(s);
  EXPECT_EQ(p.path, "/tmp/old.json");
  EXPECT_EQ(p.main_sheet_id, SheetId{0});
  EXPECT_EQ(p.next_id_counter, 71u);
  EXPECT_EQ(p.next_sheet_id_counter, 1u);
  ASSERT_EQ(p.sheets.size(), 1u);
  EXPECT_EQ(p.main_sheet().sheet_name, "Only");
}

}  // namespace
}  // namespace qv
