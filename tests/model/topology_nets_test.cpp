// Nets and signal sources: sheets drawn with the compiled-in catalogue, saved and
// loaded again, then analysed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/drawn_sheet.h"
#include "model/topology/nets.h"

namespace qv {
namespace {

using test::DrawnSheet;
using test::driven_by;
using test::error_text;

// Both parameters are stored as strings, the signal type too; it is given by name.
ParameterMap port_parameters(std::string name, std::string signal_type = "Float") {
  return {{"port_name", ParameterValue::string_value(std::move(name))},
          {"signal_type", ParameterValue::string_value(std::move(signal_type))}};
}

// Sub-grid geometry, so these wires are built in memory: does wire B take the source
// of wire A?
TEST(TouchRule, WireEndsJoinWithinTolerance) {
  // The tolerance is inclusive: 1.25 joins, 1.26 does not. At least one wire must end on the
  // other; crossing middles stay apart. A slanted segment joins only near its points: (10, 11) is
  // about 0.7 from the line but far from both points, while (20.5, 21) is about 1.12 from (20,
  // 20).
  const struct {
    const char* label;
    std::vector<Vec2> a, b;
    bool joined;
  } cases[] = {
      {"end 1.25 mm from a horizontal segment", {{0, 0}, {20, 0}}, {{10, 1.25f}, {10, 10}}, true},
      {"end 1.26 mm from it", {{0, 0}, {20, 0}}, {{10, 1.26f}, {10, 10}}, false},
      {"end 1.25 mm past the segment's end", {{0, 0}, {20, 0}}, {{21.25f, 0}, {30, 0}}, true},
      {"wires that only cross", {{0, 0}, {20, 0}}, {{10, -10}, {10, 10}}, false},
      {"A's end on B's middle", {{0, 0}, {10, 0}}, {{10, -10}, {10, 10}}, true},
      {"end 1 mm beside a slanted segment", {{0, 0}, {20, 20}}, {{10, 11}, {10, 30}}, false},
      {"end near a slanted segment's point", {{0, 0}, {20, 20}}, {{20.5f, 21}, {30, 30}}, true},
  };
  // Only the first wire is given this source, so finding it on the second proves that the two were
  // grouped.
  const SignalSource driver = SignalSource::driven("out", ObjectId{7});
  for (const auto& c : cases) {
    std::vector<Connection> wires(2);
    wires[0].points = c.a;
    wires[0].source = driver;
    wires[1].points = c.b;
    // Works in place: the sources of the wires are read and rewritten in the same vector.
    group_wires_into_nets(wires);
    EXPECT_EQ(wires[1].source, c.joined ? driver : SignalSource::unconnected()) << c.label;
  }
}

// The expected table further down lists the wires in the order they are drawn here, so a wire
// added in between needs a row at the same position.
TEST(Topology, WiresTakeTheSourceAndTypeOfTheOutputsTheyTouch) {
  DrawnSheet d;
  const std::size_t digital_in = d.block("DigitalIn", {0, 0});  // output "val" (Logic) at (17.5, 0)
  d.wire({{17.5f, 0}, {40, 0}});
  d.wire({{40, 0}, {40, 20}});                        // joined by its end
  // Q31 differs from the Float that other wires fall back to, so the check can tell a kept type
  // from a reset one.
  d.wire({{100, 100}, {120, 100}}, SignalType::Q31);  // touches nothing
  d.block("Constant", {0, 50});                       // output at (15, 50)
  d.block("Constant", {50, 50});                      // output at (65, 50)
  // Runs from one Constant's output to the other's, and so touches both drivers.
  d.wire({{15, 50}, {65, 50}});                       // two drivers
  d.wire({{30, 50}, {30, 70}});                       // and its net
  const std::size_t logic_port = d.block("InputPort", {0, 80}, port_parameters("p1", "Logic"));
  d.wire({{0, 80}, {20, 80}});
  const std::size_t boolean_port = d.block("InputPort", {0, 100}, port_parameters("p2", "Boolean"));
  // Saved as Integer, so the expected Float shows that the port's type replaces the saved one.
  d.wire({{0, 100}, {20, 100}}, SignalType::Integer);
  d.block("Constant", {0, 151});  // output 1 mm beside the slanted wire
  // At x 15 this wire is at y 150, and the output is at (15, 151). That is within 1.25 mm, but a
  // slanted segment has no contact along its length.
  d.wire({{5, 140}, {25, 160}});
  const Sheet s = d.analysed();

  const struct {
    const char* label;
    SignalSource source;
    SignalType type;
  } expected[] = {
      {"wire on a port takes its type", driven_by(s, digital_in, "val"), SignalType::Logic},
      {"wire joined to it", driven_by(s, digital_in, "val"), SignalType::Logic},
      {"lone wire keeps its saved type", SignalSource::unconnected(), SignalType::Q31},
      {"wire on two outputs", error_text("Source conflict"), SignalType::Float},
      {"its net", error_text("Source conflict"), SignalType::Float},
      {"InputPort typed Logic", driven_by(s, logic_port, "out"), SignalType::Logic},
      {"InputPort typed Boolean counts as Float", driven_by(s, boolean_port, "out"), SignalType::Float},
      {"slanted wire beside a port", SignalSource::unconnected(), SignalType::Float},
  };
  // Stops before the loop if the counts differ, since the loop indexes both lists together.
  ASSERT_EQ(s.connections.size(), std::size(expected));
  for (std::size_t i = 0; i < s.connections.size(); ++i) {
    EXPECT_EQ(s.connections[i].source, expected[i].source) << expected[i].label;
    EXPECT_EQ(s.connections[i].signal.signal_type, expected[i].type) << expected[i].label;
  }
}

// A repeated InputPort name turns the wire it drives into an error, and the error travels on to
// the inputs fed by that wire. A repeated OutputPort name is reported on the port's own input,
// wired or not.
TEST(Topology, DuplicatePortNames) {
  DrawnSheet d;
  d.block("InputPort", {0, 0}, port_parameters("x"));
  const std::size_t import_wire = d.wire({{0, 0}, {20, 0}});
  const std::size_t fed_by_wire = d.block("Gain", {35, 0});  // input at (20, 0)
  const std::size_t second_import = d.block("InputPort", {0, 40}, port_parameters("x"));
  // The input is at 15 - 15 = 0, exactly on the second InputPort. Without a wire between them the
  // duplicate name is not reported here, and the port itself is the source.
  const std::size_t placed_on_port = d.block("Gain", {15, 40});  // input on the port
  d.block("Constant", {100, 0});
  d.wire({{115, 0}, {130, 0}});
  const std::size_t driven_export = d.block("OutputPort", {130, 0}, port_parameters("y"));
  const std::size_t open_export = d.block("OutputPort", {130, 40}, port_parameters("y"));
  d.block("Constant", {100, 80});
  d.block("Constant", {160, 80});
  // Joins the outputs at 115 and 175, so the net is in conflict before the OutputPort at 140 is
  // looked at.
  d.wire({{115, 80}, {175, 80}});
  const std::size_t conflicting_export = d.block("OutputPort", {140, 80}, port_parameters("y"));
  const Sheet s = d.analysed();

  EXPECT_EQ(s.connections[import_wire].source, error_text("Duplicate Import Port: x"));
  EXPECT_EQ(s.blocks[fed_by_wire].input_sources.at("in"), error_text("Duplicate Import Port: x"));
  EXPECT_EQ(s.blocks[placed_on_port].input_sources.at("in"), driven_by(s, second_import, "out"));
  EXPECT_EQ(s.blocks[driven_export].input_sources.at("in"), error_text("Duplicate Export Port: y"));
  EXPECT_EQ(s.blocks[open_export].input_sources.at("in"), error_text("Duplicate Export Port: y"));
  // An error that already arrives by the wire is kept; the duplicate name does not replace it.
  EXPECT_EQ(s.blocks[conflicting_export].input_sources.at("in"), error_text("Source conflict"));
}

TEST(Topology, BlockInputsByWireDirectContactAndLabel) {
  DrawnSheet d;
  // Holds positions in the sheet's lists, not references, because the sources can be compared only
  // after the sheet has been analysed.
  struct Row {
    const char* label;
    std::size_t driver, consumer;
    const char* input;
    bool driven;  // else the error below, or unconnected without one
    const char* error = nullptr;
  };
  std::vector<Row> rows;
  // Draws one independent case: a Constant, an optional wire and a consumer. Each case has its own
  // y, far enough from the others not to touch them.
  auto row = [&](const char* label, float y, const char* consumer, Vec2 at, bool wired, bool driven,
                 const char* error = nullptr) {
    const std::size_t driver = d.block("Constant", {0, y});  // Float output at (15, y)
    // The consumers used here have their input 15 to the left of their centre: for a block at x 50
    // the wire runs from 15 to 35.
    if (wired) d.wire({{15, y}, {at.x - 15, y}});
    rows.push_back({label, driver, d.block(consumer, at), "in", driven, error});
  };
  row("Float into Float", 0, "Gain", {50, 0}, true, true);
  // The wire does reach the input, but a Float output cannot feed it; the result is an error and
  // not an unconnected input.
  row("Float into Integer", 30, "DigitalScope", {50, 30}, true, false, "Type mismatch");
  row("Float into Any", 60, "Scope", {50, 60}, true, true);
  // The input falls on 30 - 15 = 15, the very position of the output, so no wire is needed.
  row("output placed on the input", 90, "Gain", {30, 90}, false, true);
  // A block input touching an output directly gets none of the 1.25 mm tolerance that wire ends
  // have: 0.01 mm already separates them.
  row("output 0.01 mm from the input", 120, "Gain", {30.01f, 120}, false, false);
  // A label on a driven wire names the net; a label of that name on an input feeds it.
  const std::size_t named = d.block("Constant", {0, 150});
  // This wire stops at x 25. The two labels "s" bridge the gap to the Gain whose input is at 90 -
  // 15 = 75.
  d.wire({{15, 150}, {25, 150}});
  d.label("s", {25, 150});
  d.label("s", {75, 150});
  rows.push_back({"label placed on the input", named, d.block("Gain", {90, 150}), "in", true});
  d.label("s", {75.01f, 180});
  rows.push_back({"label 0.01 mm from the input", named, d.block("Gain", {90, 180}), "in", false});
  const Sheet s = d.analysed();

  for (const Row& r : rows) {
    // A row without a driver and without an error text expects an unconnected input.
    const SignalSource expected = r.driven  ? driven_by(s, r.driver, "out")
                                  : r.error ? error_text(r.error)
                                            : SignalSource::unconnected();
    // at() throws for a missing key, so this also requires an unconnected input to have an entry.
    EXPECT_EQ(s.blocks[r.consumer].input_sources.at(r.input), expected) << r.label;
  }
}

// Five separate groups, 100 apart in y: a shared name, two names without a driver, two plain names
// on one driver, two names with "/" on one driver, and a name placed on an output.
TEST(Topology, LabelsJoinNetsByName) {
  DrawnSheet d;
  const std::size_t a = d.block("Constant", {0, 0});
  d.wire({{15, 0}, {30, 0}});
  d.label("a", {30, 0});
  const std::size_t undriven = d.wire({{0, 20}, {30, 20}});
  d.label("a", {0, 20});
  // Carries no label itself; it gets the source only by touching the labelled wire at (30, 20).
  const std::size_t its_net = d.wire({{30, 20}, {30, 40}});

  // Nothing drives this wire, so the clash of "p" and "q" shows on the labels while the wire stays
  // unconnected.
  const std::size_t two_names = d.wire({{0, 100}, {40, 100}});
  const std::size_t p = d.label("p", {0, 100});
  const std::size_t q = d.label("q", {40, 100});

  const std::size_t plain_driver = d.block("Constant", {0, 200});
  const std::size_t plain_first = d.wire({{15, 200}, {40, 200}});
  const std::size_t plain_second = d.wire({{40, 200}, {40, 220}});
  // "m" and "n" sit on different wires of one net, so the clash is found through the shared source
  // and not through a shared wire.
  const std::size_t m = d.label("m", {30, 200});
  const std::size_t n = d.label("n", {40, 215});

  const std::size_t nested = d.block("Constant", {0, 300});
  const std::size_t nested_first = d.wire({{15, 300}, {40, 300}});
  d.wire({{40, 300}, {40, 320}});
  // The "/" makes the difference from "m" and "n": such names may share a source without conflict.
  const std::size_t um = d.label("u/m", {30, 300});
  const std::size_t un = d.label("u/n", {40, 315});

  const std::size_t on_port = d.block("Constant", {0, 400});
  // No wire here. The label takes the output's signal directly, and the second "o" passes it to
  // the wire that starts at x 50.
  d.label("o", {15.5f, 400});  // within 1.25 mm of the output
  d.label("o", {50, 400});
  const std::size_t named_by_port = d.wire({{50, 400}, {70, 400}});
  const Sheet s = d.analysed();

  EXPECT_EQ(s.connections[undriven].source, driven_by(s, a, "out"));
  EXPECT_EQ(s.connections[its_net].source, driven_by(s, a, "out"));
  EXPECT_EQ(s.data_labels[p].source, error_text("Conflicting names"));
  EXPECT_EQ(s.data_labels[q].source, error_text("Conflicting names"));
  EXPECT_EQ(s.connections[two_names].source, SignalSource::unconnected());
  for (std::size_t wire : {plain_first, plain_second})
    EXPECT_EQ(s.connections[wire].source, error_text("Source conflict"));
  for (std::size_t label : {um, un}) EXPECT_EQ(s.data_labels[label].source, driven_by(s, nested, "out"));
  EXPECT_EQ(s.connections[nested_first].source, driven_by(s, nested, "out"));
  EXPECT_EQ(s.connections[named_by_port].source, driven_by(s, on_port, "out"));

  // The resolution that finds "m" and "n" on one source turns the labels too; the next
  // one, finding the wires in error, has nothing to offer them.
  Sheet again = s;
  // Puts back the driver that the analysis had replaced by an error, so that the next call meets
  // both names on a valid source again.
  for (std::size_t wire : {plain_first, plain_second})
    again.connections[wire].source = driven_by(s, plain_driver, "out");
  // Changes the wires and labels of the sheet it is given, and returns whether anything changed
  // along with the signal found for each label name.
  const NetResolution nets = resolve_nets(again, test::real_catalogue());
  EXPECT_TRUE(nets.changed);
  for (std::size_t label : {m, n}) EXPECT_EQ(again.data_labels[label].source, error_text("Source conflict"));
  for (std::size_t wire : {plain_first, plain_second})
    EXPECT_EQ(again.connections[wire].source, error_text("Source conflict"));
  EXPECT_EQ(nets.label_sources.at({0, "a"}), (LabelSignal{driven_by(s, a, "out"), SignalType::Float}));
  // The name is listed but has no signal, which is different from a missing entry: at() would
  // throw for that. "p" has no driver, and "m" lost its signal to the conflict.
  EXPECT_EQ(nets.label_sources.at({0, "p"}), std::nullopt);
  EXPECT_EQ(nets.label_sources.at({0, "m"}), std::nullopt);
}

// Each stage hands the source on through a label to the next stage's first wire, which
// the next round of spreading passes to its second wire: one stage per iteration. The
// names hold "/" so that one source may carry them all.
TEST(Topology, LabelResolutionStopsAfter32Iterations) {
  // With 40 stages the chain is longer than the limit. Stage 0 has its source from the block, and
  // 32 iterations hand it on to stages 1 to 32, so stage 33 is the first left without one.
  DrawnSheet d;
  d.block("DigitalIn", {0, 0});  // output at (17.5, 0)
  std::vector<std::size_t> first, second;
  for (int k = 0; k < 40; ++k) {
    // Rows 20 apart cannot touch, so the labels are the only link between stages.
    const float y = 20.0f * static_cast<float>(k);
    // Stage 0 starts on the block's output at 17.5; the later ones start at 20, where their
    // incoming label sits.
    first.push_back(d.wire({{k == 0 ? 17.5f : 20, y}, {40, y}}));
    second.push_back(d.wire({{40, y}, {60, y}}));
    if (k > 0) d.label("chain/" + std::to_string(k), {20, y});
    d.label("chain/" + std::to_string(k + 1), {60, y});
  }
  const Sheet s = d.analysed();
  EXPECT_TRUE(s.connections[first[32]].source.driver());
  // The last hand-over still reaches the second wire of its stage.
  EXPECT_TRUE(s.connections[second[32]].source.driver());
  EXPECT_TRUE(s.connections[first[33]].source.is_unconnected());
}

// Neither list may be needed for the other to be analysed: blocks still connect by contact, and
// wires without blocks stay unconnected and keep their saved type.
TEST(Topology, SheetsWithoutWiresOrWithoutBlocks) {
  DrawnSheet no_wires;
  const std::size_t constant = no_wires.block("Constant", {0, 0});
  const std::size_t gain = no_wires.block("Gain", {30, 0});
  const Sheet direct = no_wires.analysed();
  EXPECT_EQ(direct.blocks[gain].input_sources.at("in"), driven_by(direct, constant, "out"));

  DrawnSheet no_blocks;
  no_blocks.wire({{0, 0}, {20, 0}}, SignalType::Logic);
  no_blocks.wire({{20, 0}, {20, 20}});
  no_blocks.label("x", {20, 20});
  const Sheet bare = no_blocks.analysed();
  for (const Connection& c : bare.connections) EXPECT_TRUE(c.source.is_unconnected());
  EXPECT_EQ(bare.connections[0].signal.signal_type, SignalType::Logic);
  EXPECT_TRUE(bare.data_labels[0].source.is_unconnected());
}

// Custom symbols are not saved, so this sheet is completed in memory.
TEST(Topology, OfTwoInputsOfOneNameTheLaterHoldsTheEntry) {
  // Both inputs are named "in", so they share one entry in input_sources, and the one listed later
  // decides it.
  DrawnSheet d;
  const std::size_t constant = d.block("Constant", {0, 0});  // output at (15, 0)
  const std::size_t gain = d.block("Gain", {30, -10});
  // Reloaded but not yet analysed, because the custom symbol has to be in place before the
  // analysis runs.
  Sheet s = d.reloaded();
  InputPrimitive open, fed;
  open.name = fed.name = "in";
  // Relative to the Gain at (30, -10) this input is at (15, -10), where nothing touches it.
  open.center_offset = {-15, 0};
  // This one is at (15, 0), exactly on the Constant's output.
  fed.center_offset = {-15, 10};
  // The order matters: "fed" comes last, so its driver must replace the unconnected result of
  // "open".
  s.blocks[gain].custom_primitives = std::vector<PrimitiveKind>{open, fed};
  analyze_sheet_topology(s, test::real_catalogue());
  EXPECT_EQ(s.blocks[gain].input_sources.size(), 1u);
  EXPECT_EQ(s.blocks[gain].input_sources.at("in"), driven_by(s, constant, "out"));
}

}  // namespace
}  // namespace qv
