/*
 * Draws one primitive at a time into a recording painter and checks the recorded paint operations
 * and the returned bounds. Most primitives are parsed from JSON, then rendered with the block at
 * (100, 100) and scale 2, so an offset of (5, 0) mm lands at (110, 100). Many tests pick
 * operations by index, so the order in which a primitive paints its parts is checked too. Each
 * draw starts with a fresh painter, so no operations carry over between calls.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/json.h"
#include "model/primitives/recording_painter.h"
#include "model/primitives/render_primitive.h"

namespace qv {
namespace {

constexpr Rgba k_dark{30, 30, 30, 255};

// Parses a primitive and reports a bad text as a test failure. The checks are EXPECT because
// gtest's ASSERT macros return without a value and so do not compile in a function that returns
// one.
PrimitiveKind prim(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok());
  auto p = read_primitive(*v);
  EXPECT_TRUE(p.ok()) << p.error();
  return *p;
}

struct Draw {
  RecordingPainter painter;
  Rect bounds;
};

// The scale goes both to the painter and to the renderer, and the two must agree. The defaults
// stand for an upright block that is neither selected nor faulty and has no parameters.
Draw draw(const PrimitiveKind& p, BlockTransform t = {}, ParameterMap params = {}, bool selected = false,
          bool error = false, PainterColors colors = {}, float scale = 2) {
  Draw d{RecordingPainter(scale, colors), {}};
  d.bounds = render_primitive(p, d.painter, selected, error, std::nullopt, params, {100, 100}, scale, t, false);
  return d;
}

TEST(RenderPrimitive, InputUnderRotation) {
  auto in = prim(R"({"type": "Input", "center_offset": [-10, 0], "name": "u", "name_visible": false})");
  // A quarter turn takes the offset (-10, 0) to (0, -10), so the port lies 20 units above the
  // block's origin, at (100, 80). The tip is 4.75 mm further down, at y = 89.5.
  auto d = draw(in, {Rotation::Ninety, false, false});
  ASSERT_GE(d.painter.ops.size(), 2u);
  const PaintOp& arrow = d.painter.ops[0];
  ASSERT_EQ(arrow.kind, PaintOp::Kind::Polygon);
  EXPECT_EQ(arrow.points[0], (Vec2{100, 100 - 20 + 4.75f * 2}));  // tip below the port: pointing Down
  const PaintOp& shaft = d.painter.ops[1];
  EXPECT_EQ(shaft.points[0], (Vec2{100, 80}));  // port at (0, -10) mm × scale 2
  EXPECT_EQ(transform_direction({Rotation::Ninety, false, false}, Direction::Right), Direction::Down);
  EXPECT_EQ(transform_direction({Rotation::Zero, true, false}, Direction::Right), Direction::Left);
}

// With both the arrow and the name hidden nothing is painted, but the bounds must still cover some
// area.
TEST(RenderPrimitive, InputWithoutArrowStillHasBounds) {
  auto in = prim(R"({"type": "Input", "center_offset": [0, 0], "name": "u", "name_visible": false, "show_arrow": false})");
  auto d = draw(in);
  EXPECT_TRUE(d.painter.ops.empty());
  EXPECT_FALSE(d.bounds.is_empty());
}

// On a dark background a near-white fill becomes the background itself, and a coloured one keeps a
// fifth of its distance from it: red goes from 200 to 30 + (200 - 30) / 5 = 64. On white the
// coloured fill stays as it is and the near-white one becomes pure white. A fill with zero alpha
// is returned untouched.
TEST(RenderPrimitive, FillAdaptation) {
  const struct {
    Rgba fill, background, expected;
  } cases[] = {
      {{250, 250, 250, 255}, k_dark, k_dark},
      {{200, 100, 50, 255}, k_dark, {64, 44, 34, 255}},
      {{200, 100, 50, 255}, {255, 255, 255, 255}, {200, 100, 50, 255}},
      {{250, 250, 250, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}},
      {{250, 250, 250, 0}, k_dark, {250, 250, 250, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(adapt_fill(c.fill, c.background), c.expected);
}

// The height parameter replaces the primitive's own height only when it holds a number: 12 gives
// 24 units at scale 2. A string, a bool or a missing parameter falls back to 4 mm, which is 8
// units.
TEST(RenderPrimitive, RectLooksAndHeightParameter) {
  auto rect = prim(R"({"type": "Rect", "center_offset": [0, 0], "width": 10, "height": 4, "height_parameter": "h"})");
  const struct {
    const char* label;
    ParameterMap params;
    float height_mm;
  } heights[] = {
      {"no number", {{"h", ParameterValue::string_value("tall")}}, 4},
      {"int", {{"h", ParameterValue::int_value(12)}}, 12},
      {"bool", {{"h", ParameterValue::bool_value(true)}}, 4},
      {"missing", {}, 4},
  };
  for (const auto& c : heights) {
    auto d = draw(rect, {}, c.params);
    EXPECT_FLOAT_EQ(d.bounds.height(), c.height_mm * 2) << c.label;
  }
  // Selected and faulty at once: the stroke takes the selection colour, not the error red.
  // Operation 0 is the fill and operation 1 the stroke.
  auto selected_faulty = draw(rect, {}, {}, true, true);
  const PaintOp& stroke = selected_faulty.painter.ops[1];
  EXPECT_EQ(stroke.color, (Rgba{0, 119, 204, 255}));
  EXPECT_FLOAT_EQ(stroke.width, 0.75f * 2);
  auto faulty = draw(rect, {}, {}, false, true);
  EXPECT_EQ(faulty.painter.ops[0].color, k_error_fill);
  EXPECT_EQ(faulty.painter.ops[1].color, k_error_red);
  // Turned by 270 degrees, the 10 by 4 mm rectangle swaps its sides, so its width on screen is 4 *
  // 2 = 8.
  auto turned = draw(rect, {Rotation::TwoSeventy, false, false});
  EXPECT_FLOAT_EQ(turned.bounds.width(), 4 * 2);
}

TEST(RenderPrimitive, LineWidths) {
  auto plain = prim(R"({"type": "Line", "start_offset": [0, 0], "end_offset": [5, 0]})");
  // Selecting a line thickens it relative to its own stroke: 0.3 mm becomes 0.3 + 0.25 = 0.55 mm,
  // not the 0.75 mm of the selected plain line.
  auto thin = prim(R"({"type": "Line", "start_offset": [0, 0], "end_offset": [5, 0], "stroke_width": 0.3})");
  EXPECT_FLOAT_EQ(draw(plain, {}, {}, true).painter.ops[0].width, 0.75f * 2);
  EXPECT_FLOAT_EQ(draw(thin, {}, {}, true).painter.ops[0].width, 0.55f * 2);
  EXPECT_FLOAT_EQ(draw(thin).painter.ops[0].width, 0.3f * 2);
  // The array form gives the fields by position, with null for those left out; the closing true
  // makes the line dashed.
  auto dashed = prim(R"(["Line", [0, 0], [5, 0], null, null, true])");
  EXPECT_EQ(draw(dashed).painter.ops[0].kind, PaintOp::Kind::DashedLine);
}

// The counts fit one segment per 15 degrees, 360 / 15 = 24 and 90 / 15 = 6, and the 2 degree arc
// still gets one.
TEST(RenderPrimitive, ArcSegmentsAndFill) {
  const struct {
    float start, end;
    std::size_t segments;
  } cases[] = {{0, 360, 24}, {-90, 0, 6}, {10, 12, 1}};
  for (const auto& c : cases) {
    PrimitiveKind arc = ArcPrimitive{{0, 0}, 5, c.start, c.end, std::nullopt, std::nullopt, std::nullopt};
    auto d = draw(arc, {}, {}, true);
    EXPECT_EQ(d.painter.ops.size(), c.segments) << c.start << ".." << c.end;  // unfilled even when selected
    // The span test limits this check to the 2 degree arc. The box of a full circle contains the
    // centre anyway, and a quarter arc has it at a corner of its box.
    EXPECT_FALSE(d.bounds.contains({100, 100}) && c.end - c.start < 90) << "centre not included";
  }
  // The same short arc with a fill: the fan triangle starts at the centre, so the bounds must now
  // reach it.
  PrimitiveKind filled = ArcPrimitive{{0, 0}, 5, 10, 12, std::nullopt, std::nullopt, Rgba{10, 10, 10, 255}};
  auto d = draw(filled);
  EXPECT_EQ(d.painter.ops.size(), 2u);  // one fan triangle, one segment
  EXPECT_TRUE(d.bounds.contains({100, 100}));
}

TEST(RenderPrimitive, PolygonEdgeCases) {
  auto empty = draw(prim(R"({"type": "Polygon", "points": [], "fill_color": [1, 2, 3, 255]})"));
  EXPECT_TRUE(empty.painter.ops.empty());
  EXPECT_TRUE(empty.bounds.is_empty());
  // More than one rectangle could count as empty, so this also pins the exact value that stands
  // for no bounds.
  EXPECT_EQ(empty.bounds, Rect::empty());
  auto two = draw(prim(R"({"type": "Polygon", "points": [[0, 0], [1, 0]], "fill_color": [1, 2, 3, 255]})"));
  ASSERT_EQ(two.painter.ops.size(), 2u);  // there and back, no fill
  EXPECT_EQ(two.painter.ops[0].kind, PaintOp::Kind::Line);
  // A y offset parameter that is not set shifts nothing: the first point stays at the block's
  // origin.
  auto offset = draw(prim(R"({"type": "Polygon", "points": [[0, 0], [1, 0], [0, 1]], "y_offset_parameter": "missing"})"));
  EXPECT_EQ(offset.painter.ops[0].points[0], (Vec2{100, 100}));
}

TEST(RenderPrimitive, TableRowsAndColumns) {
  auto table = [](const char* ratios) {
    return prim((std::string(R"({"type": "Table", "center_offset": [0, 0], "width": 40, "headers": ["H1", "H2", "H3"], "column_ratios": )") +
                 ratios + R"(, "data_source": "rows"})").c_str());
  };
  // Newlines separate rows and bars separate cells. The empty line and the line of spaces are
  // dropped, which leaves two rows, A with B and C alone.
  const ParameterMap rows{{"rows", ParameterValue::string_value("A|B\n\n  \nC")}};
  auto texts = [](const Draw& d) {
    std::vector<std::string> t;
    for (const auto& o : d.painter.ops)
      if (o.kind == PaintOp::Kind::Text) t.push_back(o.text);
    return t;
  };
  auto two = draw(table("[0.5, 0.5]"), {}, rows);
  EXPECT_EQ(texts(two), (std::vector<std::string>{"H1", "H2", "H3", "A", "B", "C"}));
  // The header takes 6 mm and each row 5 mm, so two rows give (6 + 10) * 2 = 32.
  EXPECT_FLOAT_EQ(two.bounds.height(), 2 * (6 + 5 * 2));
  // The third header has no ratio: it is centred across the whole width.
  const PaintOp* h3 = nullptr;
  for (const auto& o : two.painter.ops)
    if (o.text == "H3") h3 = &o;
  ASSERT_NE(h3, nullptr);
  EXPECT_FLOAT_EQ(h3->points[0].x, 100 + 40);
  // With a single ratio there is one data column, so cell B is dropped, while all three headers
  // are still painted.
  auto one = draw(table("[1.0]"), {}, rows);
  EXPECT_EQ(texts(one), (std::vector<std::string>{"H1", "H2", "H3", "A", "C"}));
  // An integer is not read as table data, so only the 6 mm header remains.
  auto none = draw(table("[1.0]"), {}, {{"rows", ParameterValue::int_value(3)}});
  EXPECT_FLOAT_EQ(none.bounds.height(), 2 * 6);
}

TEST(RenderPrimitive, TextAlignmentAndTurn) {
  // The align parameter overrides the fixed align only when it is present. A present but unknown
  // word gives Center, not the Left written in the primitive.
  auto text = prim(R"({"type": "Text", "center_offset": [0, 0], "content": "$label", "align_parameter": "a", "align": "Left"})");
  const struct {
    const char* label;
    ParameterMap params;
    HAlign h;
  } cases[] = {
      {"RIGHT", {{"a", ParameterValue::string_value("RIGHT")}}, HAlign::Right},
      {"Left", {{"a", ParameterValue::string_value("Left")}}, HAlign::Left},
      {"other", {{"a", ParameterValue::string_value("middle")}}, HAlign::Center},
      {"missing keeps align", {}, HAlign::Left},
  };
  for (const auto& c : cases) EXPECT_EQ(draw(text, {}, c.params).painter.ops[0].anchor.h, c.h) << c.label;
  // Only the second of the two flips turns the text, by half a turn; the first leaves its angle at
  // 0.
  EXPECT_FLOAT_EQ(draw(text, {Rotation::Zero, false, true}).painter.ops[0].angle, static_cast<float>(M_PI));
  EXPECT_FLOAT_EQ(draw(text, {Rotation::Zero, true, false}).painter.ops[0].angle, 0);
  auto label = draw(text, {}, {{"label", ParameterValue::string_value("abc")}});
  EXPECT_EQ(label.painter.ops[0].text, "abc");
  EXPECT_FLOAT_EQ(label.painter.ops[0].font.size, 4.0f * 2);
}

}  // namespace
}  // namespace qv
