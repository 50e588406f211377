/*
 * Draws small sheets of wires and data labels into a RecordingPainter and checks the recorded
 * paint operations. A test turns analysis off, adds its items, sets their signal sources by hand
 * and only then draws, since source, selection and highlights decide the colours. ops_of and
 * segments_in then pick operations by kind or colour. Drawing also writes results back into the
 * sheet, such as drawn points, marks and bounds, which some tests read. Positions are in
 * millimetres with y growing downwards; on screen they are multiplied by the scale and shifted by
 * the area's start, (20, 10) times the scale.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "model/render/sheet_extras.h"
#include "model/sheet_render_fixture.h"

namespace qv {
namespace {

using test::count;
using test::Kind;
using test::ops_of;

constexpr Rgba k_black{0, 0, 0, 255};
constexpr Rgba k_red{255, 0, 0, 255};

// Wires whose sources the test sets itself: no analysis before drawing.
test::SheetFixture wires_only() {
  test::SheetFixture f;
  // Set before drawing, so that the sources a test assigns are the ones the colours come from.
  f.sheet.needs_analysis = false;
  return f;
}

// Every wire driven, so that it shows its own colour.
void drive_all(test::SheetFixture& f) {
  // An unconnected wire would be drawn grey, and segments_in, which searches by colour, would not
  // find it. The wires must already be in the sheet when this runs.
  for (Connection& w : f.sheet.connections) w.source = SignalSource::driven("y", ObjectId{99});
}

// Without a grid the recorded operations are those of the page, its border and the sheet's items,
// so tests can count them exactly.
RecordingPainter plain(PainterColors colors = {}) {
  RecordingPainter p(1, colors);
  p.grid = GridStyle::None;
  return p;
}

// The segments of the polylines drawn in `color`, as (from, to) pairs in millimetres of
// the area at scale 1 (the area starts at (20, 10)).
std::vector<std::pair<Vec2, Vec2>> segments_in(const RecordingPainter& p, Rgba color) {
  // Wires are told apart by colour alone, so the wire under test needs a colour no other wire has.
  // The fixed offset fits scale 1 only.
  std::vector<std::pair<Vec2, Vec2>> out;
  for (const PaintOp& o : ops_of(p, Kind::Polyline))
    if (o.color == color)
      for (std::size_t i = 1; i < o.points.size(); ++i)
        out.emplace_back(o.points[i - 1] - Vec2{20, 10}, o.points[i] - Vec2{20, 10});
  return out;
}

TEST(WireDrawing, LaterHorizontalWireHopsOverTheCrossing) {
  const Rgba vertical_color{0, 0, 200, 255}, horizontal_color{0, 150, 0, 255};
  test::SheetFixture f = wires_only();
  // Added first, so this wire stays straight. The one added later has to hop.
  f.add_wire({{10, 0}, {10, 20}}, 1, vertical_color);
  f.add_wire({{0, 10}, {20, 10}}, 2, horizontal_color);
  drive_all(f);
  RecordingPainter p = plain();
  f.draw(p, 1);

  EXPECT_EQ(segments_in(p, vertical_color).size(), 1u);  // the earlier wire is straight
  EXPECT_EQ(count(p, Kind::Polyline), 2u);                // each wire one path, hops and all
  EXPECT_EQ(count(p, Kind::Line), 0u);
  const auto hopped = segments_in(p, horizontal_color);
  // Start, the hop's 17 points from x = 8 to x = 12, end: 18 segments.
  ASSERT_EQ(hopped.size(), 18u);
  EXPECT_EQ(hopped.front().first, (Vec2{0, 10}));
  EXPECT_EQ(hopped.front().second, (Vec2{8, 10}));
  EXPECT_EQ(hopped.back().first, (Vec2{12, 10}));
  EXPECT_EQ(hopped.back().second, (Vec2{20, 10}));
  // Point k of the path is hopped[k].first, so this visits the first 16 hop points, and the 17th
  // is hopped.back().first, checked above. A smaller y is higher on screen, and the growing x
  // shows that the arc never turns back.
  for (std::size_t k = 1; k < 17; ++k) {
    const Vec2 h = hopped[k].first;  // hop point k − 1 … on a semicircle of 2 mm above the wire
    EXPECT_NEAR(distance(h, {10, 10}), 2, 1e-5) << k;
    EXPECT_LE(h.y, 10) << k;
    EXPECT_LT(hopped[k].first.x, hopped[k].second.x) << k;
  }
  // Hop points are numbers 1 to 17 of the path, so the middle one is number 9, the end of segment
  // 8: 2 mm above the crossing at (10, 10).
  EXPECT_EQ(hopped[8].second, (Vec2{10, 8}));  // the apex
  // Screen points stay the wire's own vertices.
  EXPECT_EQ(f.sheet.connections[1].drawn_points, (std::vector<Vec2>{{20, 20}, {40, 20}}));
  EXPECT_EQ(count(p, Kind::Circle), 0u);  // a crossing is no junction

  // Travelling left the hops come right to left and draw the same shape.
  test::SheetFixture left = wires_only();
  left.add_wire({{10, 0}, {10, 20}}, 1, vertical_color);
  left.add_wire({{20, 10}, {0, 10}}, 2, horizontal_color);
  drive_all(left);
  RecordingPainter q = plain();
  left.draw(q, 1);
  auto reversed = segments_in(q, horizontal_color);
  // Reversing the list and swapping the ends of each segment turns the leftward path into a
  // rightward one. The two must then be equal exactly, not just within a tolerance.
  std::reverse(reversed.begin(), reversed.end());
  for (auto& [a, b] : reversed) std::swap(a, b);
  EXPECT_EQ(reversed, hopped);
}

TEST(WireDrawing, HopsFollowTheDirectionOfTravel) {
  // One horizontal wire crossed by three earlier vertical ones.
  const Rgba color{0, 150, 0, 255};
  for (const bool rightwards : {true, false}) {
    test::SheetFixture f = wires_only();
    // The crossings are added at x = 30, 20 and 10. Travelling right meets them in the opposite
    // order, so hops drawn in the order of adding would fail that case.
    for (std::uint64_t i = 0; i < 3; ++i) f.add_wire({{30.0f - 10 * i, 0}, {30.0f - 10 * i, 20}}, i + 1);
    f.add_wire(rightwards ? std::vector<Vec2>{{0, 10}, {40, 10}} : std::vector<Vec2>{{40, 10}, {0, 10}}, 9, color);
    drive_all(f);
    RecordingPainter p = plain();
    f.draw(p, 1);
    const auto s = segments_in(p, color);
    // Start, three hops of 17 points and the end make 53 points, hence 52 segments.
    ASSERT_EQ(s.size(), 1u + 3 * 17) << rightwards;
    // The first hop starts 2 mm before the nearest crossing in the direction of travel.
    EXPECT_EQ(s[0].second, (rightwards ? Vec2{8, 10} : Vec2{32, 10}));
    // Segment 17 is the straight piece between the first two hops. It ends 2 mm before the
    // crossing at x = 20, which is 18 when travelling right and 22 when travelling left.
    EXPECT_EQ(s[17].second, (rightwards ? Vec2{18, 10} : Vec2{22, 10}));
  }
}

TEST(WireDrawing, ColourAndWidthByState) {
  const Rgba grey{64, 64, 64, 255};
  // The rows fix the precedence: selected, then highlighted, then error, then unconnected, then
  // the wire's own colour. Only black is exchanged for the theme's line colour, and selection or
  // highlighting also makes the line half as wide again.
  const struct {
    const char* label;
    bool selected, highlighted;
    SignalSource source;
    Rgba stroke;
    Rgba expected;
    float width;  // painter units at scale 2
  } cases[] = {
      {"black follows the theme", false, false, SignalSource::driven("y", ObjectId{1}), k_black, {230, 230, 230, 255}, 1},
      {"dark grey keeps its colour", false, false, SignalSource::driven("y", ObjectId{1}), grey, grey, 1},
      {"unconnected", false, false, SignalSource::unconnected(), grey, k_unconnected_grey, 1},
      {"conflicting source", false, false, SignalSource::error("two drivers"), grey, k_red, 1},
      {"highlighted over error", false, true, SignalSource::error("two drivers"), grey, k_highlight_orange, 1.5f},
      {"selected over highlighted", true, true, SignalSource::error("x"), grey, k_selection_blue, 1.5f},
  };
  for (const auto& c : cases) {
    test::SheetFixture f = wires_only();
    Connection& w = f.add_wire({{0, 0}, {10, 0}}, 5, c.stroke);
    w.source = c.source;
    // A selection consists of a sheet name and ids, so the name is set along with them.
    f.selection.sheet = "Untitled";
    if (c.selected) f.selection.connections = {ObjectId{5}};
    if (c.highlighted) f.highlights = {ObjectId{5}};
    RecordingPainter p = plain({.line = {230, 230, 230, 255}});
    f.draw(p, 2);
    const std::vector<PaintOp> lines = ops_of(p, Kind::Polyline);
    ASSERT_EQ(lines.size(), 1u) << c.label;
    EXPECT_EQ(lines[0].color, c.expected) << c.label;
    EXPECT_EQ(lines[0].width, c.width) << c.label;
    // Drawing notes in the wire whether it is selected. Highlighting alone does not set the mark.
    EXPECT_EQ(f.sheet.connections[0].marked, c.selected) << c.label;
  }
}

TEST(WireDrawing, SelectedWireHasHandlesAtItsVertices) {
  test::SheetFixture f = wires_only();
  f.add_wire({{0, 0}, {10, 0}, {10, 5}}, 5);
  f.selection.sheet = "Untitled";
  f.selection.connections = {ObjectId{5}};
  RecordingPainter p = plain();
  f.draw(p, 2);
  const std::vector<PaintOp> fills = ops_of(p, Kind::RectFilled), strokes = ops_of(p, Kind::RectStroke);
  ASSERT_EQ(fills.size(), 3u);
  // Because of the border, the outline of handle i is strokes[i + 1], which is why fills[1] is
  // compared with strokes[2] below.
  ASSERT_EQ(strokes.size(), 1u + 3);  // the area border, then one per handle
  // At scale 2 the area starts at (40, 20) and 10 mm become 20 units.
  const Vec2 corner{40 + 20, 20};     // the vertex (10, 0) on screen
  EXPECT_EQ(fills[1].points, (std::vector<Vec2>{corner - Vec2{2, 2}, corner + Vec2{2, 2}}));
  EXPECT_EQ(fills[1].color, k_selection_blue);
  EXPECT_EQ(strokes[2].points, fills[1].points);
  EXPECT_EQ(strokes[2].color, (Rgba{255, 255, 255, 255}));
  EXPECT_FLOAT_EQ(strokes[2].width, 0.6f);
}

TEST(WireDrawing, JunctionsWhereWireEndsMeetOtherWires) {
  const Rgba first{200, 0, 0, 255}, second{0, 200, 0, 255}, bus{0, 0, 200, 255};
  // The single point at (30, 30) only fills the second colour slot and, meeting nothing, gets no
  // dot. An end at y = 8.8 is 1.2 mm from the wire at y = 10 and counts, one at 8.7 does not. In
  // the oblique row the ends are 1 mm apart on each axis but about 1.41 mm in a straight line, and
  // still count as meeting, with a dot at each.
  const struct {
    const char* label;
    std::vector<std::vector<Vec2>> wires;  // coloured first, second, bus, then black
    std::vector<Vec2> dots;                // mm
    std::vector<Rgba> colors;
  } cases[] = {
      {"T-joint: one dot in the first wire's colour",
       {{{10, 0}, {10, 10}}, {{10, 20}, {10, 10}}, {{0, 10}, {30, 10}}},
       {{10, 10}},
       {first}},
      {"end within 1.25 mm of a segment", {{{10, 0}, {10, 8.8f}}, {{30, 30}}, {{0, 10}, {30, 10}}}, {{10, 8.8f}}, {first}},
      {"end 1.3 mm away", {{{10, 0}, {10, 8.7f}}, {{30, 30}}, {{0, 10}, {30, 10}}}, {}, {}},
      {"end near a vertex of an oblique segment",
       {{{0, 0}, {4, 4}}, {{5, 5}, {15, 15}}},
       {{4, 4}, {5, 5}},
       {first, second}},
      {"one-point wire on another: one dot", {{{5, 0}}, {{0, 0}, {10, 0}}}, {{5, 0}}, {first}},
      {"plain crossing: no dot", {{{10, 0}, {10, 20}}, {{0, 10}, {20, 10}}}, {}, {}},
  };
  for (const auto& c : cases) {
    test::SheetFixture f = wires_only();
    const Rgba colors[] = {first, second, bus};
    // The colour table has three entries, so the test on i keeps a fourth wire from reading past
    // its end.
    for (std::size_t i = 0; i < c.wires.size(); ++i) f.add_wire(c.wires[i], i + 1, i < 3 ? colors[i] : k_black);
    drive_all(f);
    RecordingPainter p = plain();
    f.draw(p, 2);
    const std::vector<PaintOp> dots = ops_of(p, Kind::Circle);
    ASSERT_EQ(dots.size(), c.dots.size()) << c.label;
    for (std::size_t i = 0; i < dots.size(); ++i) {
      EXPECT_EQ(dots[i].points[0], (Vec2{40, 20} + c.dots[i] * 2)) << c.label;
      EXPECT_EQ(dots[i].radius, 2) << c.label;
      EXPECT_EQ(dots[i].color, c.colors[i]) << c.label;
    }
  }
}

TEST(WireDrawing, JunctionColourIgnoresHighlighting) {
  // The dot takes its colour from the wire whose end makes the joint. Unlike the wire itself, it
  // skips highlighting: a highlighted wire in error has an orange line but a red dot.
  const struct {
    const char* label;
    bool selected, highlighted;
    SignalSource source;
    Rgba expected;
  } cases[] = {
      {"own colour", false, false, SignalSource::driven("y", ObjectId{9}), {0, 150, 0, 255}},
      {"highlighting does not colour it", false, true, SignalSource::driven("y", ObjectId{9}), {0, 150, 0, 255}},
      {"error", false, true, SignalSource::error("x"), k_red},
      {"unconnected", false, false, SignalSource::unconnected(), k_unconnected_grey},
      {"selected", true, false, SignalSource::error("x"), k_selection_blue},
  };
  for (const auto& c : cases) {
    test::SheetFixture f = wires_only();
    f.add_wire({{10, 0}, {10, 10}}, 1, {0, 150, 0, 255}).source = c.source;
    // The end of wire 1 lies on this wire, whose own ends are 10 mm away from the joint. That
    // gives exactly one dot, and since this source never changes, any change of colour comes from
    // wire 1.
    f.add_wire({{0, 10}, {20, 10}}, 2).source = SignalSource::driven("y", ObjectId{9});
    f.selection.sheet = "Untitled";
    if (c.selected) f.selection.connections = {ObjectId{1}};
    if (c.highlighted) f.highlights = {ObjectId{1}};
    RecordingPainter p = plain();
    f.draw(p, 1);
    const std::vector<PaintOp> dots = ops_of(p, Kind::Circle);
    ASSERT_EQ(dots.size(), 1u) << c.label;
    EXPECT_EQ(dots[0].color, c.expected) << c.label;
  }
}

TEST(DataLabelDrawing, NamePlacedByOrientationOnABox) {
  // The anchor is the side of the text that faces the dot, so the name grows away from it. The gap
  // of 2.5 units is 1.25 mm at scale 2.
  const struct {
    const char* label;
    Direction orientation;
    TextAnchor anchor;
    Vec2 offset;  // of the text position from the dot, painter units at scale 2
  } cases[] = {
      {"up", Direction::Up, {HAlign::Center, VAlign::Bottom}, {0, -2.5f}},
      {"down", Direction::Down, {HAlign::Center, VAlign::Top}, {0, 2.5f}},
      {"left", Direction::Left, {HAlign::Right, VAlign::Center}, {-2.5f, 0}},
      {"right", Direction::Right, {HAlign::Left, VAlign::Center}, {2.5f, 0}},
  };
  for (const auto& c : cases) {
    test::SheetFixture f = wires_only();
    f.add_label("speed", {10, 20}, c.orientation, 7);
    RecordingPainter p = plain({.background = {30, 30, 30, 255}});
    f.draw(p, 2);
    // The label's position (10, 20) on screen: 20 and 40 units from the area's start at (40, 20),
    // which gives (60, 60).
    const Vec2 q{40 + 20, 20 + 40};
    // The box is painted before the name, because a filled box drawn later would cover the text.
    // The indices below rely on this order.
    ASSERT_EQ(p.ops.size(), 2u + 3) << c.label;  // page, border; dot, box, name
    const PaintOp& dot = p.ops[2];
    EXPECT_EQ(dot.kind, Kind::Circle);
    EXPECT_EQ(dot.points[0], q) << c.label;
    EXPECT_EQ(dot.radius, 2) << c.label;
    const PaintOp& name = p.ops[4];
    EXPECT_EQ(name.text, "speed");
    EXPECT_EQ(name.anchor, c.anchor) << c.label;
    EXPECT_EQ(name.points[0], q + c.offset) << c.label;
    EXPECT_EQ(name.font.size, 6) << c.label;
    EXPECT_EQ(name.color, k_black) << c.label;
    // The box is the name's rectangle grown by 0.25 mm; the label's bounds take the dot too.
    const Rect text = anchored_text_rect(q + c.offset, c.anchor, p.text_size("speed", name.font));
    const PaintOp& box = p.ops[3];
    EXPECT_EQ(box.points, (std::vector<Vec2>{text.min - Vec2{0.5f, 0.5f}, text.max + Vec2{0.5f, 0.5f}})) << c.label;
    EXPECT_EQ(box.radius, 2.6f) << c.label;
    EXPECT_EQ(box.color, (Rgba{30, 30, 30, 255})) << c.label;
    // The dot's square reaches 2 units to each side of the position. The union with the grown text
    // rectangle also spans the gap between them.
    EXPECT_EQ(f.sheet.data_labels[0].screen_bounds, Rect({q - Vec2{2, 2}, q + Vec2{2, 2}}).united(text.expanded(0.5f)))
        << c.label;
  }
}

TEST(DataLabelDrawing, ColourByState) {
  // Unlike a wire, an unconnected label does not turn grey but takes the theme's line colour. The
  // order of the other states is the same as for wires.
  const struct {
    const char* label;
    bool selected, highlighted;
    SignalSource source;
    Rgba expected;
  } cases[] = {
      {"plain: the theme's line colour", false, false, SignalSource::unconnected(), {240, 240, 240, 255}},
      {"error", false, false, SignalSource::error("x"), k_red},
      {"highlighted over error", false, true, SignalSource::error("x"), k_highlight_orange},
      {"selected over highlighted", true, true, SignalSource::error("x"), k_selection_blue},
  };
  for (const auto& c : cases) {
    test::SheetFixture f = wires_only();
    f.add_label("n", {10, 20}, Direction::Right, 7).source = c.source;
    f.selection.sheet = "Untitled";
    if (c.selected) f.selection.data_labels = {ObjectId{7}};
    if (c.highlighted) f.highlights = {ObjectId{7}};
    RecordingPainter p = plain({.line = {240, 240, 240, 255}});
    f.draw(p, 1);
    // The sheet has no wires and so no junctions, which makes the first circle the label's dot.
    // Dot and name must always agree in colour.
    EXPECT_EQ(ops_of(p, Kind::Circle)[0].color, c.expected) << c.label;
    EXPECT_EQ(ops_of(p, Kind::Text)[0].color, c.expected) << c.label;
  }
}

}  // namespace
}  // namespace qv
