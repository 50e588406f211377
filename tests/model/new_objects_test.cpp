/*
 * Checks how new blocks, the starter content of sheets and unused names are made. A new block
 * takes its values from a catalogue entry and its display name from the type and the id. Filling a
 * sheet builds on that and draws ids from the project's counter, so the tests watch the counter as
 * well as the blocks. What is placed depends on the sheet type, and blocks already present can
 * hold it back, in which case no id is drawn either. The name functions probe the names in use,
 * ignoring those of other kinds of block where ports are concerned.
 */
#include <gtest/gtest.h>

#include "model/catalogue_fixture.h"
#include "model/new_objects.h"
#include "model/project.h"

namespace qv {
namespace {

using test::model_catalogue;
using test::param;
using test::text;

TEST(BlockNew, FromACatalogueEntry) {
  const auto types = std::vector<BlockType>{
      test::block_type("Gain", {param("k", ParameterValue::float_value(1)), param("a", text("x")),
                                param("k", ParameterValue::int_value(5))}),
  };
  // The display name ends in the low 16 bits of the id as four uppercase hex digits, so 0x12340658
  // gives "_0658" and ids that differ only in their upper half give the same name.
  const ObjectId id{0x12340658};
  const Block b = Block::new_block(id, types, 0, 3, 4);
  EXPECT_EQ(b.id, id);
  EXPECT_EQ(b.pos_mm, (Vec2{3, 4}));
  EXPECT_EQ(b.block_type_id, "Gain");
  EXPECT_EQ(b.display_name, "Gain_0658");
  EXPECT_EQ(b.block_type_index, 0u);
  // The later declaration of a name wins; the map is ordered by name.
  EXPECT_EQ(b.parameter_values, (ParameterMap{{"a", text("x")}, {"k", ParameterValue::int_value(5)}}));
  EXPECT_EQ(b.transform, BlockTransform{});
  EXPECT_FALSE(b.execution_order || b.custom_primitives || b.feedthrough_override);
  EXPECT_TRUE(b.messages.empty() && b.input_sources.empty());
  EXPECT_TRUE(b.screen_bounds.is_empty() && b.bounds_mm.is_empty());
  // Equal arguments give an equal block: the id comes from the caller, and nothing is drawn from a
  // counter or at random.
  EXPECT_EQ(b, Block::new_block(id, types, 0, 3, 4));

  // Index 1 is one past the only entry. The block is still made, with an empty type id and no
  // parameters, and it keeps the index it was given.
  const Block unknown = Block::new_block(ObjectId{0x0A1F}, types, 1, 0, 0);
  EXPECT_EQ(unknown.block_type_id, "");
  EXPECT_TRUE(unknown.parameter_values.empty());
  EXPECT_EQ(unknown.display_name, "Unknown_0A1F");
  EXPECT_EQ(unknown.block_type_index, 1u);

  EXPECT_EQ(default_block_name("", ObjectId{0}), "Unknown_0000");
}

TEST(BlockNewDeathTest, DefaultParameterValuesOutOfRangeStops) {
  const std::vector<BlockType> types{test::block_type("Gain")};
  // Unlike new_block, this function has the index in range as a precondition and ends the process
  // otherwise, so callers have to check first.
  EXPECT_DEATH(default_parameter_values(types, 1), "index out of bounds");
}

TEST(PopulateNewSheet, NewProjectGetsOneSettingsBlock) {
  const BlockRegistry catalogue = model_catalogue();
  Project p;
  populate_new_sheet(p, SheetId{0}, catalogue);
  ASSERT_EQ(p.main_sheet().blocks.size(), 1u);
  const Block& b = p.main_sheet().blocks[0];
  // The suffix belongs to the id made from counter 0; the Start block of a fresh state diagram
  // gets the same one further down.
  EXPECT_EQ(b.display_name, "ProjectSettings_B5D0");
  // The block sits 10 mm right of the left margin and 5 mm below the top one. Margins of 5 and 0,
  // used below, therefore give (15, 5).
  EXPECT_EQ(b.pos_mm, (Vec2{30, 15}));
  EXPECT_EQ(b.block_type_index, *catalogue.find_block_type("ProjectSettings"));
  EXPECT_EQ(b.parameter_values.at("chip_model"), text("STM32F411CE"));
  EXPECT_EQ(p.next_id_counter, 1u);

  // The settings block already present holds back a second one, and the counter stays where it
  // was.
  populate_new_sheet(p, SheetId{0}, catalogue);
  EXPECT_EQ(p.main_sheet().blocks.size(), 1u);
  EXPECT_EQ(p.next_id_counter, 1u);

  // Margins place it; an empty catalogue makes nothing.
  Project q;
  q.main_sheet().margin_left_mm = 5;
  q.main_sheet().margin_top_mm = 0;
  populate_new_sheet(q, SheetId{0}, catalogue);
  EXPECT_EQ(q.main_sheet().blocks[0].pos_mm, (Vec2{15, 5}));
  Project empty;
  populate_new_sheet(empty, SheetId{0}, BlockRegistry{});
  EXPECT_TRUE(empty.main_sheet().blocks.empty());
}

TEST(PopulateNewSheet, SubsystemSheetGetsPortsWireAndNote) {
  const BlockRegistry catalogue = model_catalogue();
  Project p;
  // Starting at 10 makes the order of creation visible in the ids: input port 10, output port 11,
  // wire 12, note 13. Adding the sheet itself takes no number from this counter.
  p.next_id_counter = 10;
  const SheetId id = p.add_sheet(Sheet::new_subsystem("sub"));
  populate_new_sheet(p, id, catalogue);
  const Sheet& s = *p.sheets.find(id);

  ASSERT_EQ(s.blocks.size(), 3u);
  const Block& in = s.blocks[0];
  const Block& out = s.blocks[1];
  const Block& note = s.blocks[2];
  EXPECT_EQ(in.block_type_id, "InputPort");
  EXPECT_EQ(in.id, make_object_id(10));
  EXPECT_EQ(in.pos_mm, (Vec2{60, 60}));
  EXPECT_EQ(in.parameter_values.at("port_name"), text("in_1"));
  EXPECT_EQ(in.display_name, "InputPort_" + format_object_id(make_object_id(10)));
  EXPECT_EQ(out.block_type_id, "OutputPort");
  EXPECT_EQ(out.id, make_object_id(11));
  EXPECT_EQ(out.pos_mm, (Vec2{120, 60}));
  EXPECT_EQ(out.parameter_values.at("port_name"), text("out_1"));

  ASSERT_EQ(s.connections.size(), 1u);
  const Connection& w = s.connections[0];
  EXPECT_EQ(w.id, make_object_id(12));
  // The ports of this catalogue add no offset, so the wire runs straight between the two block
  // positions.
  EXPECT_EQ(w.points, (std::vector<Vec2>{{60, 60}, {120, 60}}));
  EXPECT_EQ(w.stroke_width, 0.5f);
  EXPECT_EQ(w.stroke_color, (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(w.signal.signal_type, SignalType::Any);
  EXPECT_TRUE(w.source.is_unconnected());

  EXPECT_EQ(note.block_type_id, "Annotation");
  EXPECT_EQ(note.id, make_object_id(13));
  // The note is centred between the wire's ends, (60 + 120) / 2 = 90, and 12 mm above it, 60 - 12
  // = 48.
  EXPECT_EQ(note.pos_mm, (Vec2{90, 48}));
  EXPECT_EQ(note.parameter_values.at("text"), text("Delete this wire and insert\nyour logic here"));
  EXPECT_EQ(note.parameter_values.at("alignment"), text("Center"));
  EXPECT_EQ(p.next_id_counter, 14u);
}

TEST(PopulateNewSheet, PortOffsetsShapeTheWire) {
  BlockRegistry catalogue = model_catalogue();
  auto& in_type = catalogue.block_types[*catalogue.find_block_type("InputPort")];
  // The port called "other" stands first, so the wire starts in the right place only if the port
  // is found by its name "out" and not by its position in the list.
  in_type.primitives = {test::out_port("other", {9, 9}), test::out_port("out", {5, -2.5f})};
  auto& out_type = catalogue.block_types[*catalogue.find_block_type("OutputPort")];
  out_type.primitives = {test::in_port("in", {-5, 2.5f})};
  Project p;
  const SheetId id = p.add_sheet(Sheet::new_subsystem("sub"));
  populate_new_sheet(p, id, catalogue);
  const Sheet& s = *p.sheets.find(id);
  // A = (65, 57.5), B = (115, 62.5), m = 90.
  EXPECT_EQ(s.connections[0].points, (std::vector<Vec2>{{65, 57.5f}, {90, 57.5f}, {90, 62.5f}, {115, 62.5f}}));
  // The note follows the wire and not the blocks: 57.5 - 12 = 45.5, at the x of the vertical run.
  EXPECT_EQ(s.blocks[2].pos_mm, (Vec2{90, 45.5f}));
}

TEST(PopulateNewSheet, GuardsOfSubsystemAndStateDiagramSheets) {
  const BlockRegistry catalogue = model_catalogue();
  {
    Project p;
    const SheetId id = p.add_sheet(Sheet::new_subsystem("sub"));
    Block existing;
    // One of the two port types is enough to hold back both ports, the wire and the note.
    existing.block_type_id = "OutputPort";
    p.sheets.find(id)->blocks.push_back(existing);
    populate_new_sheet(p, id, catalogue);
    EXPECT_EQ(p.sheets.find(id)->blocks.size(), 1u) << "one OutputPort blocks the starter content";
    EXPECT_EQ(p.next_id_counter, 0u);
  }
  {
    BlockRegistry no_note = model_catalogue();
    // Erasing the index entry makes the type unknown by name while its definition stays in
    // block_types. The ports and the wire use ids 0 to 2, and none is set aside for the note.
    no_note.type_index.erase("Annotation");
    Project p;
    const SheetId id = p.add_sheet(Sheet::new_subsystem("sub"));
    populate_new_sheet(p, id, no_note);
    EXPECT_EQ(p.sheets.find(id)->blocks.size(), 2u) << "no Annotation type: ports and wire only";
    EXPECT_EQ(p.next_id_counter, 3u);
  }
  {
    Project p;
    const SheetId id = p.add_sheet(Sheet::new_state_diagram("sm"));
    populate_new_sheet(p, id, catalogue);
    const Sheet& s = *p.sheets.find(id);
    ASSERT_EQ(s.blocks.size(), 2u);
    // Counter 0 goes to Start and 1 to Transition; a state diagram gets no wire between them.
    EXPECT_EQ(s.blocks[0].display_name, "Start_B5D0");
    EXPECT_EQ(s.blocks[0].pos_mm, (Vec2{60, 60}));
    EXPECT_EQ(s.blocks[1].block_type_id, "Transition");
    EXPECT_EQ(s.blocks[1].id, make_object_id(1));
    EXPECT_EQ(s.blocks[1].pos_mm, (Vec2{100, 60}));
    EXPECT_TRUE(s.connections.empty());
  }
  {
    Project p;
    const SheetId id = p.add_sheet(Sheet::new_state_diagram("sm"));
    Block any;
    any.block_type_id = "Gain";
    p.sheets.find(id)->blocks.push_back(any);
    populate_new_sheet(p, id, catalogue);
    EXPECT_EQ(p.sheets.find(id)->blocks.size(), 1u) << "any block blocks the starter content";
  }
}

TEST(PopulateNewSheetDeathTest, UnknownSheetStops) {
  Project p;
  // The sheet has to exist beforehand; an unknown id ends the process instead of being ignored.
  EXPECT_DEATH(populate_new_sheet(p, SheetId{9}, model_catalogue()), "sheet not found");
}

TEST(UniqueSheetName, Probing) {
  Project p;
  p.main_sheet().sheet_name = "Motor";
  const SheetId motor_1 = p.add_sheet(Sheet::new_subsystem("Motor_1"));
  // "Motor" and "Motor_1" are both taken, so probing reaches 2. The optional sheet id leaves that
  // sheet out of the comparison, which lets a sheet keep its own name when it is renamed to the
  // same text. Case matters: "motor" is free beside "Motor".
  EXPECT_EQ(unique_sheet_name(p.sheets, "Motor"), "Motor_2");
  EXPECT_EQ(unique_sheet_name(p.sheets, "Motor", SheetId{0}), "Motor");
  EXPECT_EQ(unique_sheet_name(p.sheets, "Motor_1", motor_1), "Motor_1");
  EXPECT_EQ(unique_sheet_name(p.sheets, "motor"), "motor");
  EXPECT_EQ(unique_sheet_name(p.sheets, "Pump"), "Pump");
}

// The name is a ParameterValue and not a string, so that a port holding a number as its name can
// be built too.
Block port(const char* type, ParameterValue name) {
  Block b;
  b.block_type_id = type;
  b.parameter_values["port_name"] = std::move(name);
  return b;
}

TEST(PortAndLabelNames, Probing) {
  // Each function counts only the blocks of its own port type. "in_2" on an OutputPort and "out_1"
  // on a Gain leave those names free, and the lowest gap is taken, not the number after the
  // highest.
  const std::vector<Block> blocks{
      port("InputPort", text("in_1")),         port("InputPort", text("in_3")),
      port("OutputPort", text("in_2")),        port("InputPort", ParameterValue::int_value(2)),
      port("OutputPort", text("out_2")),       port("Gain", text("out_1")),
  };
  EXPECT_EQ(next_input_port_name(blocks), "in_2");
  EXPECT_EQ(next_output_port_name(blocks), "out_1");
  EXPECT_EQ(next_input_port_name({}), "in_1");

  const auto labels = [](std::vector<std::string> names) {
    std::vector<DataLabel> out;
    for (auto& n : names) out.push_back(DataLabel{ObjectId{}, n, {}, Direction::Right, {}, Rect::empty()});
    return out;
  };
  EXPECT_EQ(next_data_label_name(labels({"signal_01", "signal_03"})), "signal_02");
  EXPECT_EQ(next_data_label_name(labels({})), "signal_01");
  std::vector<std::string> many;
  // Numbers are padded to two digits, so with 1 to 99 in use the next name simply grows to three
  // digits.
  for (int i = 1; i <= 99; ++i) many.push_back(i < 10 ? "signal_0" + std::to_string(i) : "signal_" + std::to_string(i));
  EXPECT_EQ(next_data_label_name(labels(many)), "signal_100");
}

TEST(UniquePortName, Cases) {
  const std::vector<Block> outputs{port("OutputPort", text("out_3")), port("OutputPort", text("out_4")),
                                   port("InputPort", text("in_1")), port("OutputPort", text("speed_8"))};
  // The wanted name is not returned even when it is free. A number after the last underscore is
  // raised by one and then further while a port of the same direction holds the name: "out_3"
  // passes the taken "out_4" to reach "out_5". "speed_07" loses its zero and gives 8 as an input,
  // but 9 as an output, where "speed_8" exists. Without a readable number "_1" is appended. A plus
  // sign is read, a minus is not. The largest unsigned 64-bit number still goes up by one without
  // wrapping; a larger one counts as plain text.
  const struct {
    const char* wanted;
    bool is_input;
    const char* expected;
  } cases[] = {
      {"out_3", false, "out_5"},
      {"in_1", true, "in_2"},
      {"in_1", false, "in_2"},
      {"speed", true, "speed_1"},
      {"speed_07", true, "speed_8"},
      {"speed_07", false, "speed_9"},
      {"a_b", true, "a_b_1"},
      {"x_+2", true, "x_3"},
      {"x_-2", true, "x_-2_1"},
      {"x_", true, "x__1"},
      {"x_+", true, "x_+_1"},
      {"x_2a", true, "x_2a_1"},
      {"_5", true, "_6"},
      {"", true, "_1"},
      {"n_18446744073709551615", true, "n_18446744073709551616"},
      {"n_18446744073709551616", true, "n_18446744073709551616_1"},
  };
  for (const auto& c : cases) EXPECT_EQ(unique_port_name(outputs, c.wanted, c.is_input), c.expected) << c.wanted;
}

}  // namespace
}  // namespace qv
