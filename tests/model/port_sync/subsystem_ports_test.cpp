/*
 * Checks how the ports placed on subsystem sheets reach the blocks that name those sheets.
 * collect_sheet_ports turns the sheets into a table from sheet name to sorted ports;
 * sync_subsystem_ports gives the referring blocks their primitives and feedthrough flag and
 * returns the sheets it changed. Sheets are built through SyncProject, and blocks are looked up by
 * id after a sync. primitive_lists_equal, the comparison of two drawings, is checked on its own.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "model/port_sync/port_sync.h"
#include "model/sheet_ports.h"
#include "model/port_sync/port_sync_fixture.h"

namespace qv::test {
namespace {

TEST(PrimitiveListsEqual, ComparesFieldByField) {
  // Builds a list of one text; leaving out `size` keeps the optional absent, which must differ
  // from any present value.
  const auto text = [](float x, std::optional<float> size = {}) {
    TextPrimitive t;
    t.center_offset = {x, 0};
    t.size = size;
    return std::vector<PrimitiveKind>{t};
  };
  // Floats compare by value, not by bits: the two zeros differ in their sign bit yet match, while
  // a NaN fails even against itself.
  EXPECT_TRUE(primitive_lists_equal(text(0), text(-0.0f))) << "-0 equals +0";
  EXPECT_FALSE(primitive_lists_equal(text(NAN), text(NAN))) << "NaN never equal";
  EXPECT_FALSE(primitive_lists_equal(text(0), text(0, 1))) << "absent vs present";
  EXPECT_FALSE(primitive_lists_equal(text(0), {})) << "length";
  EXPECT_FALSE(primitive_lists_equal(text(0), std::vector<PrimitiveKind>{RectPrimitive{}})) << "kind";
}

TEST(CollectSheetPorts, SortsByOrderThenHeightWithNaNLast) {
  SyncProject p;
  const SheetId sub = p.subsystem("Sub");
  // The number after the name is the height and the last argument is the order, so this port is
  // high up (10) but sorts last because its order is NaN.
  p.input_port(sub, "late", 10, "Float", NAN);
  p.input_port(sub, "b", 40, "Logic", 1);
  p.output_port(sub, "a", 20, "Q1.31", 1);
  p.block(sub, "InputPort", {0, 5}, {{"order", str("fast")}, {"signal_type", str("Integer")}});
  // With port_name gone from the parameters the port is still collected, under the fallback name
  // "port".
  p.block(sub, "InputPort", {0, 0}, {{"order", float_value(1)}}).parameter_values.erase("port_name");
  p.subsystem("Empty");
  p.diagram("Diagram");

  const SheetPortTable table = collect_sheet_ports(p.project.sheets, SheetType::Subsystem);
  ASSERT_EQ(table.size(), 2u) << "Subsystem sheets only, empty ones too";
  EXPECT_TRUE(table.at("Empty").empty());
  const std::vector<SheetPort> expected{
      {"import", 0, 5, true, SignalType::Integer},  // order "fast" reads as 0
      {"port", 1, 0, true, SignalType::Float},
      {"a", 1, 20, false, SignalType::Q31},
      {"b", 1, 40, true, SignalType::Logic},
  };
  const std::vector<SheetPort>& ports = table.at("Sub");
  ASSERT_EQ(ports.size(), 5u);
  // Only the first four are compared whole; the fifth has a NaN order, which would never equal an
  // expected value, so its name is checked instead.
  EXPECT_EQ(std::vector(ports.begin(), ports.begin() + 4), expected);
  EXPECT_EQ(ports[4].name, "late");
}

TEST(CollectSheetPorts, FirstSheetOfANameCounts) {
  SyncProject p;
  p.input_port(p.subsystem("Twin"), "first", 30);
  p.input_port(p.subsystem("Twin"), "second", 30);
  const SheetPortTable table = collect_sheet_ports(p.project.sheets, SheetType::Subsystem);
  EXPECT_EQ(table.at("Twin").front().name, "first");
  // The lookup by name has to pick the same sheet as the table, or a block would show the ports of
  // one twin and open the other.
  EXPECT_EQ(find_sheet_by_name(p.project, "Twin")->sheet.blocks.front().parameter_text("port_name").value_or(""), "first");
}

TEST(SubsystemPorts, ResolvesOnlyExactSubsystemSheetNames) {
  struct Case {
    const char* label;
    std::string definition;
    bool unresolved;
    std::size_t ports;
  };
  // `ports` counts inputs and outputs together. "Bare" resolves with 0 ports, so an empty symbol
  // alone does not mean that the name was not found.
  const Case cases[] = {
      {"exact name", "Motor", false, 2},
      {"blank before the name", " Motor", true, 0},
      {"blanks only", "  ", true, 0},
      {"main sheet", "Main", true, 0},
      {"state diagram", "Chart", true, 0},
      {"sheet without ports", "Bare", false, 0},
  };
  for (const Case& c : cases) {
    SyncProject p;
    const SheetId motor = p.subsystem("Motor");
    p.input_port(motor, "u", 30);
    p.output_port(motor, "y", 30);
    p.subsystem("Bare");
    p.diagram("Chart");
    const ObjectId id = p.block(p.main(), "Subsystem", {100, 100}, {{"definition_sheet", str(c.definition)}}).id;
    // The main sheet counts as changed in the unresolved cases too, since those blocks also
    // receive a symbol and a flag.
    EXPECT_EQ(sync_subsystem_ports(p.project.sheets, real_catalogue(), k_red), ChangedSheets{p.main()}) << c.label;
    const Block& b = *find_block(p.project.main_sheet(), id);
    EXPECT_EQ(inputs_of(b).size() + outputs_of(b).size(), c.ports) << c.label;
    const auto& rect = std::get<RectPrimitive>(b.custom_primitives->front());
    // The frame is the first primitive, and its stroke is red exactly when the name does not
    // resolve.
    EXPECT_EQ(rect.stroke_color == k_red, c.unresolved) << c.label;
    if (c.definition == "  ") {
      EXPECT_EQ(texts_of(b).back(), "<?>");
    }
  }
}

TEST(SubsystemPorts, FeedthroughFollowsTheBlockTypesOfTheSheet) {
  SyncProject p;
  const SheetId sub = p.subsystem("Filter");
  p.block(sub, "Gain", {50, 50});
  const ObjectId a = p.block(p.main(), "Subsystem", {100, 100}, {{"definition_sheet", str("Filter")}}).id;
  const ObjectId b = p.block(p.main(), "Subsystem", {100, 150}, {{"definition_sheet", str("Nowhere")}}).id;
  EXPECT_EQ(sync_subsystem_ports(p.project.sheets, real_catalogue(), k_red), ChangedSheets{p.main()})
      << "two changed blocks, one sheet; not the definition sheet";
  EXPECT_EQ(find_block(p.project.main_sheet(), a)->feedthrough_override, true);
  EXPECT_EQ(find_block(p.project.main_sheet(), b)->feedthrough_override, true) << "unresolved gets true";

  // One UnitDelay beside the Gain is enough to turn the flag from true to false.
  p.block(sub, "UnitDelay", {80, 50});
  EXPECT_EQ(sync_subsystem_ports(p.project.sheets, real_catalogue(), k_red), ChangedSheets{p.main()});
  EXPECT_EQ(find_block(p.project.main_sheet(), a)->feedthrough_override, false);

  // Takes away the UnitDelay, which was added last, so the flag must return to true.
  p.project.sheet(sub).blocks.pop_back();
  EXPECT_EQ(sync_subsystem_ports(p.project.sheets, real_catalogue(), k_red), ChangedSheets{p.main()});
  EXPECT_EQ(find_block(p.project.main_sheet(), a)->feedthrough_override, true);
  EXPECT_TRUE(sync_subsystem_ports(p.project.sheets, real_catalogue(), k_red).empty()) << "nothing left to do";
}

TEST(SubsystemPorts, WithoutACatalogueEntryOnlyPortsAreDrawn) {
  SyncProject p;
  const SheetId sub = p.subsystem("S");
  p.input_port(sub, "u", 30);
  const ObjectId id = p.block(p.main(), "Subsystem", {100, 100}, {{"definition_sheet", str("S")}}).id;
  // An empty registry has no Subsystem entry to supply the rest of the symbol, so the single
  // primitive left is the port "u".
  sync_subsystem_ports(p.project.sheets, BlockRegistry{}, k_red);
  const Block& b = *find_block(p.project.main_sheet(), id);
  ASSERT_EQ(b.custom_primitives->size(), 1u);
  EXPECT_EQ(inputs_of(b).front().name, "u");
}

}  // namespace
}  // namespace qv::test
