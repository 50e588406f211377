// The tool overlays, recorded: two points per millimetre with the drawing area at
// (10, 20) on screen.
#include <gtest/gtest.h>

#include "control/canvas_fixture.h"
#include "model/primitives/recording_painter.h"
#include "view/canvas_painter.h"
#include "view/tool_overlays.h"

namespace qv {
namespace {

constexpr float k_scale = 2;
const Rect k_area{{10, 20}, {810, 620}};
const Rgba k_green = straight_alpha({40, 130, 70, 100});
const Rgba k_blue = straight_alpha({36, 79, 144, 90});
constexpr Rgba k_grey{100, 100, 100, 255};

// Converts millimetres to screen points: (195, 150) becomes (10 + 390, 20 + 300) = (400, 320).
Vec2 screen(Vec2 mm) { return k_area.min + mm * k_scale; }

// Two blocks whose ports lie 5 mm either side of their centres, plus a painter that records each
// operation instead of drawing. Operations pile up over several `draw` calls until `ops` is
// cleared.
struct OverlayFixture {
  UiState state;
  Sheet sheet;
  RecordingPainter painter{k_scale};

  OverlayFixture() {
    state.block_registry = test::canvas_catalogue();
    sheet.blocks.push_back(test::block_of(state.block_registry, "Pass", ObjectId{1}, {100, 100}));  // out (105, 100)
    sheet.blocks.push_back(test::block_of(state.block_registry, "Pass", ObjectId{2}, {200, 150}));  // in (195, 150)
  }
  // Takes the pointer in millimetres and passes it on in screen points; `nullopt` stands for no
  // pointer. The result is that of `draw_tool_overlays`.
  bool draw(std::optional<Vec2> pointer_mm) {
    const std::optional<Vec2> pointer = pointer_mm ? std::optional<Vec2>(screen(*pointer_mm)) : std::nullopt;
    return draw_tool_overlays(state, sheet, painter, k_area, k_scale, 1 / k_scale, pointer);
  }
};

// The expected port marker, 2 mm in radius and so 4 points. Fields not set here keep their
// defaults, and `expect_ops` compares the width too.
PaintOp circle(Vec2 at_mm, Rgba color) {
  PaintOp op{};
  op.kind = PaintOp::Kind::Circle;
  op.points = {screen(at_mm)};
  op.radius = 2 * k_scale;
  op.color = color;
  return op;
}

PaintOp line(Vec2 a_mm, Vec2 b_mm, float width_mm, Rgba color) {
  PaintOp op{};
  op.kind = PaintOp::Kind::Line;
  op.points = {screen(a_mm), screen(b_mm)};
  op.width = width_mm * k_scale;
  op.color = color;
  return op;
}

// Order counts, since operations are compared pairwise. The size check returns from this helper
// first, so the loop cannot index past `expected`.
void expect_ops(const std::vector<PaintOp>& ops, const std::vector<PaintOp>& expected, const char* label) {
  ASSERT_EQ(ops.size(), expected.size()) << label;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(ops[i].kind, expected[i].kind) << label << " #" << i;
    EXPECT_EQ(ops[i].points, expected[i].points) << label << " #" << i;
    EXPECT_EQ(ops[i].radius, expected[i].radius) << label << " #" << i;
    EXPECT_EQ(ops[i].width, expected[i].width) << label << " #" << i;
    EXPECT_EQ(ops[i].color, expected[i].color) << label << " #" << i;
  }
}

// Green marks a port the wire can end on, blue one that is merely under the pointer. The wire
// cases lie 1 mm and 3 mm from the wire at y = 40, on either side of the 1.25 mm limit.
TEST(ToolOverlays, ConnectionToolMarksWhatTheNextClickMeets) {
  const struct {
    const char* label;
    bool drawing;
    Vec2 pointer;
    std::vector<PaintOp> expected;
  } cases[] = {
      {"a port while idle", false, {195.5f, 150}, {circle({195, 150}, k_blue)}},
      {"an input for a wire from an output", true, {195.5f, 150}, {circle({195, 150}, k_green)}},
      {"an output for a wire from an output", true, {205, 149}, {circle({205, 150}, k_blue)}},
      {"a wire within 1.25 mm while idle", false, {60, 41}, {line({20, 40}, {100, 40}, 1.8f, k_blue)}},
      {"nothing", false, {60, 43}, {}},
  };
  for (const auto& c : cases) {
    OverlayFixture f;
    f.state.tool_mode = ToolMode::Connection;
    Connection wire;
    // `drawn_points` are in screen points, while `wire_points` below are in millimetres.
    wire.drawn_points = {screen({20, 40}), screen({100, 40})};
    f.sheet.connections.push_back(wire);
    if (c.drawing) {
      f.state.wiring = true;
      // (105, 100) is the output of block 1, which makes this a wire from an output.
      f.state.wire_points = {{105, 100}};
    }
    EXPECT_FALSE(f.draw(c.pointer)) << c.label;
    std::vector<PaintOp> ops = f.painter.ops;
    if (c.drawing) ops.resize(1);  // the elbow preview follows
    expect_ops(ops, c.expected, c.label);
  }
}

TEST(ToolOverlays, WireBeingDrawnShowsItsSegmentsAndTheElbowToThePointer) {
  OverlayFixture f;
  f.state.tool_mode = ToolMode::Connection;
  f.state.wiring = true;
  f.state.wire_points = {{50, 50}, {105, 50}};
  // The elbow ends at (150, 70), not at the pointer; rounding to whole millimetres would give 71.
  // From (105, 50) that is 45 mm across and 20 down, so the horizontal leg comes first.
  f.draw(Vec2{150.4f, 70.8f});
  const Rgba ink = f.painter.line_color();
  expect_ops(f.painter.ops,
             {line({105, 50}, {150, 50}, 0.5f, k_grey), line({150, 50}, {150, 70}, 0.5f, k_grey),
              line({50, 50}, {105, 50}, 0.5f, ink)},
             "elbow along the longer distance");

  // Outside the drawing area only the placed segments show.
  f.painter.ops.clear();
  // x = -10 mm is -10 on screen, left of the area's edge at 10. The placed segment stays and the
  // elbow goes.
  f.draw(Vec2{-10, 50});
  expect_ops(f.painter.ops, {line({50, 50}, {105, 50}, 0.5f, ink)}, "pointer away");
}

TEST(ToolOverlays, SelectorShowsTheRubberBandOrThePortADragWouldStartFrom) {
  OverlayFixture f;
  const Rect band{{30, 40}, {90, 120}};
  f.state.drag_state = {DragState::RubberBand{{30, 40}, band}};
  // The pointer is right on the output of block 1, yet only the band's two operations appear: a
  // drag in progress suppresses the port marker.
  EXPECT_FALSE(f.draw(Vec2{105, 100}));
  ASSERT_EQ(f.painter.ops.size(), 2u);
  EXPECT_EQ(f.painter.ops[0].kind, PaintOp::Kind::RectFilled);
  // The band is already in screen points, so its corners arrive unconverted.
  EXPECT_EQ(f.painter.ops[0].points, (std::vector<Vec2>{band.min, band.max}));
  EXPECT_EQ(f.painter.ops[0].radius, 5);
  EXPECT_EQ(f.painter.ops[0].color, straight_alpha({0, 119, 204, 80}));
  EXPECT_EQ(f.painter.ops[1].kind, PaintOp::Kind::RectStroke);
  EXPECT_EQ(f.painter.ops[1].width, 1);
  EXPECT_EQ(f.painter.ops[1].color, f.painter.selected_color());

  OverlayFixture idle;
  // The pointer is half a millimetre off in x and y; the marker still sits on the port's own
  // position, and the call returns true.
  EXPECT_TRUE(idle.draw(Vec2{104.5f, 100.5f}));
  expect_ops(idle.painter.ops, {circle({105, 100}, k_blue)}, "port under the pointer");
  OverlayFixture off_port;
  // 5 mm from the same output is too far: no marker, and the result is false.
  EXPECT_FALSE(off_port.draw(Vec2{110, 100}));
  EXPECT_TRUE(off_port.painter.ops.empty());
}

}  // namespace
}  // namespace qv
