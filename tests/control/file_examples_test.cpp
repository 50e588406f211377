// The built-in examples: each loads with nothing to repair, holds exactly its block
// types and number of wires on one Main sheet, and is a connected model: every wire end
// meets a port, a label or another wire, every block input is driven, and validation
// finds nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "control/action_handler/file_examples.h"
#include "model/port_sync/port_sync.h"
#include "model/ports.h"
#include "model/primitives/recording_painter.h"
#include "model/project_file.h"
#include "model/render/sheet_renderer.h"
#include "model/topology/nets.h"
#include "model/validation/validation.h"
#include "model/wire_geometry.h"
#include "hardware/hardware_registry.h"

namespace qv {
namespace {

using Multiset = std::map<std::string, int>;

// One row of expected content. A row belongs to the built-in example with the same index, so the
// tests also use it to name the example in their messages.
struct ExampleContent {
  const char* title;
  // Block type id to count. The whole map is compared, so a type that is missing here, an extra
  // one and a wrong count each fail.
  Multiset blocks;
  // Counts the drawn connections only. For ADC Read it is 0, so the loops over wires have nothing
  // to check there and the checks of block inputs carry the test.
  std::size_t wires;
};

// Keep the rows in the order of k_builtin_examples: a new example needs its row at the same
// position, or the title check stops the test.
const ExampleContent k_contents[] = {
    {"Blinky",
     {{"ProjectSettings", 1}, {"SquareSource", 1}, {"Comparator", 1}, {"Constant", 1}, {"DigitalOut", 1},
      {"Scope", 1}, {"PinUsageSummary", 1}, {"LogicNot", 1}},
     2},
    {"Toggle Button",
     {{"ProjectSettings", 1}, {"DigitalIn", 1}, {"LogicConstant", 1}, {"TFlipFlop", 1}, {"DigitalOut", 1},
      {"PinUsageSummary", 1}, {"Scope", 1}, {"LogicNot", 1}},
     5},
    {"ADC Read", {{"ProjectSettings", 1}, {"AnalogIn", 4}, {"Scope", 4}, {"PinUsageSummary", 1}}, 0},
    {"PI Controller",
     {{"StepSource", 1}, {"Subtractor", 3}, {"GainProbe", 2}, {"Integrator", 1}, {"Adder", 1},
      {"SecondOrderTransferFunction", 1}, {"UnitDelay", 1}, {"Scope", 3}, {"ProjectSettings", 1},
      {"Annotation", 3}, {"Saturation", 1}, {"Gain", 1}, {"FrequencyProbe", 1}},
     17},
    {"PID Controller",
     {{"StepSource", 1}, {"Subtractor", 3}, {"GainProbe", 3}, {"Integrator", 1}, {"Adder", 2},
      {"SecondOrderTransferFunction", 1}, {"UnitDelay", 1}, {"Scope", 3}, {"ProjectSettings", 1},
      {"Annotation", 3}, {"Saturation", 1}, {"Gain", 1}, {"FirstOrderHighPass", 1}},
     20},
};

// Tries a port first, then a label, then the path of another wire, and returns at the first match.
// The end may touch another wire anywhere along its path, not just at that wire's own ends, so T
// junctions count as joined.
bool end_is_joined(const Sheet& sheet, const BlockRegistry& catalogue, std::size_t wire, Vec2 end) {
  if (find_port_at(sheet.blocks, catalogue, end).kind != PortKind::None) return true;
  for (const DataLabel& label : sheet.data_labels)
    if (wire_end_meets(end, label.pos_mm)) return true;
  // The wire itself is skipped by index, since its end lies on its own path and would otherwise
  // count as joined to itself.
  for (std::size_t other = 0; other < sheet.connections.size(); ++other)
    if (other != wire && point_on_wire_path(sheet.connections[other].points, end.x, end.y)) return true;
  return false;
}

TEST(BuiltinExamples, EachIsAConnectedModelOfItsTitle) {
  const BlockRegistry catalogue = load_block_registry();
  const HardwareRegistry hardware = HardwareRegistry::from_embedded();
  // Stops the test here because the loop indexes k_contents with the index of the built-in list; a
  // longer list would read past the table.
  ASSERT_EQ(std::size(k_contents), k_builtin_examples.size());
  for (std::size_t i = 0; i < k_builtin_examples.size(); ++i) {
    const ExampleContent& expected = k_contents[i];
    ASSERT_EQ(k_builtin_examples[i].title, expected.title);
    const auto text = builtin_example_text(i);
    ASSERT_TRUE(text) << expected.title;
    // Looks at the raw text, because the parsed project no longer shows which format version the
    // text was written in.
    EXPECT_TRUE(text->find("\"format_version\": 3") != std::string_view::npos) << expected.title;
    LoadRepairs repairs;
    Result<Project> loaded = parse_project_file(catalogue, *text, &repairs);
    ASSERT_TRUE(loaded.ok()) << expected.title << ": " << loaded.error();
    // The load can succeed and still have mended something. No line to report means that the text
    // was taken as it stands.
    EXPECT_EQ(load_repairs_line(repairs), std::nullopt) << expected.title;
    ASSERT_EQ(loaded->sheets.size(), 1u) << expected.title;
    // A reference, since the topology and validation calls below work on this same sheet and the
    // checks then read their results from it.
    Sheet& sheet = loaded->main_sheet();
    EXPECT_EQ(sheet.sheet_name, "Main") << expected.title;
    EXPECT_EQ(sheet.sheet_type, SheetType::Main) << expected.title;
    EXPECT_EQ(sheet.iso_data.title, expected.title);

    // operator[] starts a type not seen before at 0, so the first block of a type makes its count
    // 1.
    Multiset types;
    for (const Block& block : sheet.blocks) ++types[block.block_type_id];
    EXPECT_EQ(types, expected.blocks) << expected.title;
    EXPECT_EQ(sheet.connections.size(), expected.wires) << expected.title;

    for (std::size_t w = 0; w < sheet.connections.size(); ++w) {
      const auto& points = sheet.connections[w].points;
      // Has to stop the test on failure: front() and back() below need points, and a wire with a
      // single point would have the same start and end.
      ASSERT_GE(points.size(), 2u) << expected.title << " wire " << w;
      EXPECT_TRUE(end_is_joined(sheet, catalogue, w, points.front())) << expected.title << " wire " << w << " start";
      EXPECT_TRUE(end_is_joined(sheet, catalogue, w, points.back())) << expected.title << " wire " << w << " end";
    }
    // Runs before the driver checks, which read the sources of block inputs and wires from the
    // sheet.
    analyze_sheet_topology(sheet, catalogue);
    for (const Block& block : sheet.blocks)
      for (const auto& [port, source] : block.input_sources)
        EXPECT_TRUE(source.driver()) << expected.title << ": " << block.display_name << "." << port;
    for (const Connection& wire : sheet.connections)
      EXPECT_TRUE(wire.source.driver()) << expected.title << ": wire " << format_object_id(wire.id);
    // Each issue left on the sheet becomes a failure of its own, so one run names every block
    // concerned instead of only the first.
    validate_project(sheet, catalogue, hardware);
    for (const ValidationIssue& issue : sheet.issues)
      ADD_FAILURE() << expected.title << ": " << format_object_id(issue.block_id) << " " << issue.message;
  }
  // The index one past the last example gives no text, which marks the upper bound for callers
  // that count upwards.
  EXPECT_FALSE(builtin_example_text(k_builtin_examples.size()));
}

// The Signal Monitor plots a scope in the group its "plot_group" names among the
// parameter's options; a group it does not offer lands every trace in one plot.
TEST(BuiltinExamples, ScopesUseThePlotGroupsTheEditorOffers) {
  const BlockRegistry catalogue = load_block_registry();
  // Both scope types go through the same check of offered groups. The count of distinct groups
  // further down applies to Scope alone.
  for (const char* type : {"Scope", "DigitalScope"}) {
    const BlockType* scope = catalogue.block_type_at(catalogue.find_block_type(type).value());
    const auto declared = std::find_if(scope->parameters.begin(), scope->parameters.end(),
                                       [](const Parameter& p) { return p.name == "plot_group"; });
    // Stops the test before declared is dereferenced; the same holds for the options on the next
    // lines.
    ASSERT_NE(declared, scope->parameters.end()) << type;
    ASSERT_TRUE(declared->options) << type;
    const std::vector<ParameterValue>& offered = *declared->options;
    for (std::size_t i = 0; i < k_builtin_examples.size(); ++i) {
      Result<Project> loaded = parse_project_file(catalogue, *builtin_example_text(i));
      ASSERT_TRUE(loaded.ok()) << k_contents[i].title << ": " << loaded.error();
      // A set, so scopes that share a group count once.
      std::set<std::string> groups;
      for (const Block& block : loaded->main_sheet().blocks) {
        if (block.block_type_id != type) continue;
        const std::string* group = block.string_parameter("plot_group");
        ASSERT_TRUE(group) << k_contents[i].title << ": " << block.display_name;
        groups.insert(*group);
        // The options are ParameterValue objects, so the block's string is wrapped in one before
        // the search and compared as a value of the same kind.
        EXPECT_NE(std::find(offered.begin(), offered.end(), ParameterValue::string_value(*group)), offered.end())
            << k_contents[i].title << ": " << block.display_name << " in \"" << *group << "\"";
      }
      // The prefix matches both "PI Controller" and "PID Controller". Each holds three Scope
      // blocks, so two groups mean that two scopes share a plot and the third has its own.
      if (std::string_view(type) == "Scope" && std::string_view(k_contents[i].title).starts_with("PI")) {
        EXPECT_EQ(groups.size(), 2u) << k_contents[i].title << ": the loop and the control signal apart";
      }
    }
  }
}

// A label's background box hides what lies under it: it must not reach over the outline
// of a block (nor of the frame or the title block) without lying wholly inside it.
TEST(BuiltinExamples, NoLabelBackgroundCoversAnOutline) {
  const BlockRegistry catalogue = load_block_registry();
  const HardwareRegistry hardware = HardwareRegistry::from_embedded();
  // Nothing is selected or highlighted, so the sheet is drawn in its plain state.
  const Selection selection;
  const std::set<ObjectId> highlights;
  const RenderContext context{catalogue, hardware, selection, highlights, std::nullopt};
  for (std::size_t i = 0; i < k_builtin_examples.size(); ++i) {
    const char* title = k_contents[i].title;
    Result<Project> loaded = parse_project_file(catalogue, *builtin_example_text(i));
    ASSERT_TRUE(loaded.ok()) << title << ": " << loaded.error();
    sync_all_ports(*loaded, catalogue, {0, 0, 0, 255});
    Sheet& sheet = loaded->main_sheet();
    // Millimetres; the recording painter measures monospace text a little wider than
    // the fonts do, which only makes the test stricter.
    RecordingPainter painter(1);
    // Without the grid, the recorded operations are those of the sheet's own content.
    painter.grid = GridStyle::None;
    render_sheet(painter, sheet, context, {1, 1}, OutputTiming::Immediate, {{0, 0}, 1, 1});
    std::vector<Rect> outlines, label_boxes;
    const std::vector<PaintOp>& ops = painter.ops;
    // Labels are recognised by the order of painting: circle, filled rectangle, text. If the
    // renderer changes that order, this pattern has to follow. The test for k >= 2 keeps the
    // unsigned k - 2 from wrapping round at the start of the list.
    for (std::size_t k = 0; k < ops.size(); ++k) {
      if (ops[k].kind == PaintOp::Kind::RectStroke) outlines.push_back({ops[k].points[0], ops[k].points[1]});
      // A label: its dot, its background box, its name.
      if (k >= 2 && ops[k].kind == PaintOp::Kind::Text && ops[k - 1].kind == PaintOp::Kind::RectFilled &&
          ops[k - 2].kind == PaintOp::Kind::Circle)
        label_boxes.push_back({ops[k - 1].points[0], ops[k - 1].points[1]});
    }
    // Guards the pattern above, which could miss a label or match something else, and keeps the
    // index l valid for both lists in the message below.
    ASSERT_EQ(label_boxes.size(), sheet.data_labels.size()) << title;
    for (std::size_t l = 0; l < label_boxes.size(); ++l)
      for (const Rect& outline : outlines) {
        const Rect& box = label_boxes[l];
        // Two rectangles are apart as soon as they are separated on one axis. Touching counts as
        // apart: a box ending at x = 30 beside an outline starting at x = 30 passes.
        const bool apart = box.max.x <= outline.min.x || outline.max.x <= box.min.x || box.max.y <= outline.min.y ||
                           outline.max.y <= box.min.y;
        // Both extreme corners must lie in the outline. A box that crosses an edge fails, and so
        // does one that is larger than the outline and surrounds it.
        const bool inside = outline.contains(box.min) && outline.contains(box.max);
        EXPECT_TRUE(apart || inside) << title << ": label " << sheet.data_labels[l].name << " at ("
                                     << sheet.data_labels[l].pos_mm.x << ", " << sheet.data_labels[l].pos_mm.y << ")";
      }
  }
}

}  // namespace
}  // namespace qv
