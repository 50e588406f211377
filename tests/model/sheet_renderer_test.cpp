#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "model/primitives/render_primitive.h"
#include "model/sheet_render_fixture.h"

namespace qv {
namespace {

using test::count;
using test::Kind;
using Fixture = test::SheetFixture;

TEST(SheetRenderer, PageGridAndBorderOfAnEmptySheet) {
  // A3 landscape with margins 20/10/10/10: the drawing area is 390 × 277 mm.
  Fixture f;
  RecordingPainter painter;
  painter.grid = GridStyle::Lines;
  f.draw(painter, 2, {100, 50});
  ASSERT_GE(painter.ops.size(), 2u);
  const PaintOp& page = painter.ops.front();
  EXPECT_EQ(page.kind, Kind::FillPage);
  EXPECT_EQ(page.points[0], (Vec2{100, 50}));
  EXPECT_EQ(page.points[1], (Vec2{100 + 840, 50 + 594}));
  EXPECT_EQ(page.radius, 20);
  // 2.5 mm at 2 points per mm is 5 points: drawn. Columns 1…155 and rows 1…110, none on the border.
  EXPECT_EQ(count(painter, Kind::Line), 155u + 110u);
  const PaintOp& first_column = painter.ops[1];
  EXPECT_EQ(first_column.points[0], (Vec2{140 + 5, 70}));
  EXPECT_EQ(first_column.points[1], (Vec2{140 + 5, 70 + 554}));
  EXPECT_EQ(first_column.width, 1);
  EXPECT_EQ(first_column.color, (Rgba{220, 220, 220, 255}));
  const PaintOp& border = painter.ops.back();
  EXPECT_EQ(border.kind, Kind::RectStroke);
  EXPECT_EQ(border.points[0], (Vec2{140, 70}));
  EXPECT_EQ(border.points[1], (Vec2{140 + 780, 70 + 554}));
  EXPECT_EQ(border.width, 1);  // 0.5 mm
  EXPECT_EQ(border.radius, 0);
}

TEST(SheetRenderer, GridStyleAndSpacing) {
  const struct {
    const char* label;
    GridStyle style;
    float scale;
    std::size_t lines, circles;
  } cases[] = {
      {"lines at exactly 5 points", GridStyle::Lines, 2.0f, 265, 0},
      {"lines below 5 points", GridStyle::Lines, 1.99f, 0, 0},
      {"dots", GridStyle::Dots, 2.0f, 0, 155 * 110},
      {"none", GridStyle::None, 4.0f, 0, 0},
  };
  for (const auto& c : cases) {
    Fixture f;
    RecordingPainter painter;
    painter.grid = c.style;
    f.draw(painter, c.scale);
    EXPECT_EQ(count(painter, Kind::Line), c.lines) << c.label;
    EXPECT_EQ(count(painter, Kind::Circle), c.circles) << c.label;
  }
}

TEST(SheetRenderer, GridRangeKeepsToTheVisiblePart) {
  const Rect area{{0, 0}, {100, 100}};
  const GridRange all = grid_range(area, {{-1e9f, -1e9f}, {1e9f, 1e9f}}, 10);
  EXPECT_EQ(all.first_column, 1);
  EXPECT_EQ(all.last_column, 9);  // 100 is the border
  const GridRange part = grid_range(area, {{35, 0}, {62, 20}}, 10);
  EXPECT_EQ(part.first_column, 3);
  EXPECT_EQ(part.last_column, 7);
  EXPECT_EQ(part.first_row, 1);
  EXPECT_EQ(part.last_row, 2);
  EXPECT_EQ(part.region, (Rect{{35, 0}, {62, 20}}));
  const GridRange outside = grid_range(area, {{200, 200}, {300, 300}}, 10);
  EXPECT_GT(outside.first_column, outside.last_column);
  EXPECT_GT(outside.first_row, outside.last_row);
}

TEST(SheetRenderer, BlocksAreCulledByAllThatTheLastDrawingInked) {
  Fixture f;
  f.add_block(0, {50, 50}, 1);
  // The visible canvas shows the top-left 100 × 100 points of a page at 1 point per mm.
  RecordingPainter painter(1, {}, {{0, 0}, {100, 100}});
  painter.grid = GridStyle::None;

  // Seen for the first time: drawn although it lies outside, and its bounds recorded:
  // those of its primitives, and all it inked, the input's pin line left of its
  // arrowhead included.
  Block& block = f.sheet.blocks[0];
  block.custom_primitives = std::vector<PrimitiveKind>{test::rect(0, 10), test::in_port("u", {-20, 0})};
  block.pos_mm = {300, 200};
  f.draw(painter, 1);
  EXPECT_EQ(count(painter, Kind::RectFilled), 1u);
  const Rect recorded = block.bounds_mm, inked = block.ink_bounds_mm;
  EXPECT_LT(recorded.min.x, 300);
  EXPECT_GT(recorded.max.x, 300);
  EXPECT_FALSE(block.screen_bounds.is_empty());
  EXPECT_LT(inked.min.x, recorded.min.x - 1);
  EXPECT_EQ(inked.united(recorded), inked);

  // From then on it is skipped while entirely outside; its records stay.
  f.draw(painter, 1);
  EXPECT_EQ(count(painter, Kind::RectFilled), 0u);
  EXPECT_EQ(block.bounds_mm, recorded);
  EXPECT_EQ(block.ink_bounds_mm, inked);
  EXPECT_TRUE(block.screen_bounds.is_empty());

  // Only its pin line reaching into view, it is drawn: the clip's edge x = 100 lies
  // between the line's start and the primitives' rectangles (records count from the
  // drawing area's corner, the left margin from the page's).
  const Vec2 shift{100 - f.sheet.margin_left_mm - (inked.min.x + recorded.min.x) / 2, -150};
  block.pos_mm += shift;
  block.bounds_mm = recorded.translated(shift);
  block.ink_bounds_mm = inked.translated(shift);
  ASSERT_GT(block.bounds_mm.min.x + f.sheet.margin_left_mm, 100);
  f.draw(painter, 1);
  EXPECT_EQ(count(painter, Kind::RectFilled), 1u);
  EXPECT_EQ(std::count_if(painter.ops.begin(), painter.ops.end(),
                          [](const PaintOp& op) { return op.kind == Kind::Line && op.points[0].x < 100; }),
            1)
      << "the pin line";

  // Back in view (bounds touching the clip count as overlap), it is drawn again.
  block.pos_mm = {10, 10};
  block.ink_bounds_mm = {{-20, -20}, {-19.99f, -19.99f}};  // a stale record still culls
  f.draw(painter, 1);
  EXPECT_EQ(count(painter, Kind::RectFilled), 0u);
  block.ink_bounds_mm = {{-100, -50}, {-20, 0}};  // touches the clip at x = 0
  f.draw(painter, 1);
  EXPECT_EQ(count(painter, Kind::RectFilled), 1u);
  // On an unbounded painter (PDF) nothing is culled.
  RecordingPainter pdf;
  pdf.grid = GridStyle::None;
  block.pos_mm = {5000, 5000};
  f.draw(pdf, 1);
  f.draw(pdf, 1);
  EXPECT_EQ(count(pdf, Kind::RectFilled), 1u);
}

TEST(SheetRenderer, BlockWithoutTypeIsReportedAndSkipped) {
  Fixture f;
  Block& b = f.add_block(0, {10, 10}, 1);
  b.block_type_index = f.catalogue.block_types.size() + 3;
  RecordingPainter painter;
  painter.grid = GridStyle::None;
  ::testing::internal::CaptureStdout();
  f.draw(painter, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Block type index " + std::to_string(b.block_type_index) + " out of bounds\n");
  EXPECT_EQ(painter.ops.size(), 2u);  // page and border
  EXPECT_TRUE(f.sheet.blocks[0].screen_bounds.is_empty());

  // A custom symbol needs no catalogue entry.
  f.sheet.blocks[0].custom_primitives = std::vector<PrimitiveKind>{test::rect(0, 4)};
  ::testing::internal::CaptureStdout();
  f.draw(painter, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(count(painter, Kind::RectFilled), 1u);
}

TEST(SheetRenderer, TextEditedInPlaceIsDrawnEmpty) {
  Fixture f;
  Block& note = f.add_block(4, {10, 10}, 9);
  note.parameter_values.insert_or_assign("text", ParameterValue::string_value("Hello"));
  RecordingPainter painter;
  painter.grid = GridStyle::None;
  auto drawn_text = [&] {
    for (const PaintOp& o : painter.ops)
      if (o.kind == Kind::Text) return o.text;
    return std::string("<none>");
  };
  f.draw(painter, 1);
  EXPECT_EQ(drawn_text(), "Hello");
  f.editing = ObjectId{9};
  f.draw(painter, 1);
  EXPECT_EQ(drawn_text(), "");
  EXPECT_EQ(*f.sheet.blocks[0].string_parameter("text"), "Hello");
}

TEST(SheetRenderer, SelectionAndErrorStyles) {
  const struct {
    const char* label;
    std::optional<std::string> selection_sheet;
    bool select_block;
    std::optional<IssueSeverity> issue;
    Rgba outline;
  } cases[] = {
      {"plain", std::nullopt, false, std::nullopt, {0, 0, 0, 255}},
      {"selected on this sheet", "Untitled", true, std::nullopt, {0, 119, 204, 255}},
      {"selection of another sheet", "Other", true, std::nullopt, {0, 0, 0, 255}},
      {"an error finding", std::nullopt, false, IssueSeverity::Error, k_error_red},
      {"a warning looks like an error", std::nullopt, false, IssueSeverity::Warning, k_error_red},
      {"selection wins over the error", "Untitled", true, IssueSeverity::Error, {0, 119, 204, 255}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.add_block(0, {10, 10}, 3);
    f.selection.sheet = c.selection_sheet;
    if (c.select_block) f.selection.blocks.insert(ObjectId{3});
    if (c.issue) f.sheet.issues.push_back({"gain", "bad", ObjectId{3}, *c.issue});
    RecordingPainter painter;
    painter.grid = GridStyle::None;
    f.draw(painter, 1);
    const auto stroke = std::find_if(painter.ops.begin() + 2, painter.ops.end(),
                                     [](const PaintOp& o) { return o.kind == Kind::RectStroke; });
    ASSERT_NE(stroke, painter.ops.end()) << c.label;
    EXPECT_EQ(stroke->color, c.outline) << c.label;
  }
}

TEST(SheetRenderer, InputPortTakesTheErrorOfItsSource) {
  Fixture f;
  Block& b = f.add_block(0, {10, 10}, 3);
  b.input_sources["u"] = SignalSource::error("two drivers");
  RecordingPainter painter;
  painter.grid = GridStyle::None;
  f.draw(painter, 4);
  // The block itself is in its error style, and the input gets a callout with the message.
  ASSERT_EQ(count(painter, Kind::Callout), 1u);
  const auto callout = std::find_if(painter.ops.begin(), painter.ops.end(), [](const PaintOp& o) { return o.kind == Kind::Callout; });
  EXPECT_EQ(callout->text, "two drivers");
}

TEST(SheetRenderer, AnalysisRequestIsTakenWhenDrawn) {
  Fixture f;
  ASSERT_TRUE(f.sheet.needs_analysis);
  RecordingPainter painter;
  f.draw(painter, 1);
  EXPECT_FALSE(f.sheet.needs_analysis);
}

TEST(SheetRenderer, FindingsAreCalledOutAtTheTopCentreOfTheirBlock) {
  Fixture f;
  f.add_block(0, {50, 50}, 1);
  f.add_block(0, {100, 50}, 2);
  f.sheet.needs_analysis = false;
  f.sheet.issues = {{"gain", "first", ObjectId{1}, IssueSeverity::Error},
                    {"", "second", ObjectId{1}, IssueSeverity::Warning}};
  RecordingPainter painter;
  f.draw(painter, 2);
  std::vector<PaintOp> callouts;
  for (const PaintOp& o : painter.ops)
    if (o.kind == Kind::Callout) callouts.push_back(o);
  ASSERT_EQ(callouts.size(), 2u);
  const Rect& bounds = f.sheet.blocks[0].screen_bounds;
  EXPECT_EQ(callouts[0].text, "first");
  EXPECT_EQ(callouts[1].text, "second");
  EXPECT_EQ(callouts[0].points[0], (Vec2{(bounds.min.x + bounds.max.x) / 2, bounds.min.y}));
  EXPECT_EQ(callouts[0].color, painter.error_color());
}

// The transfer-function and gain faces of the compiled-in catalogue, drawn: every
// coefficient that is not zero shows, however small (a derivative filter's 1e-7 s²
// included), in the number printer's compact form (an exponent below 1e-4 and from 1e7
// up, as a field shows it), with its sign as the minus before it; a zero of either sign
// is left out, the constant as much as a term of s.
TEST(SheetRenderer, TransferFunctionFacesDrawEveryCoefficientThatIsNotZero) {
  const auto F = [](float v) { return ParameterValue::float_value(v); };
  const struct {
    const char* type;
    ParameterMap parameters;
    std::vector<std::string> texts;  // as drawn, top to bottom
  } cases[] = {
      {"SecondOrderTransferFunction", {{"a2", F(1e-7f)}, {"a1", F(1)}, {"a0", F(0)}}, {"1", "1e-7·s² + 1·s"}},
      {"SecondOrderTransferFunction", {{"a2", F(-1e-7f)}, {"a1", F(1)}, {"a0", F(0)}}, {"1", "\u22121e-7·s² + 1·s"}},
      {"SecondOrderTransferFunction",
       {{"b2", F(5e-7f)}, {"b1", F(-3e-7f)}, {"b0", F(2.5e-8f)}, {"a2", F(1)}, {"a1", F(9.99e-7f)}, {"a0", F(1)}},
       {"5e-7·s² \u2212 3e-7·s + 2.5e-8", "1·s² + 9.99e-7·s + 1"}},
      {"SecondOrderTransferFunction",
       {{"b2", F(-0.0f)}, {"b1", F(0)}, {"b0", F(1)}, {"a2", F(1)}, {"a1", F(-0.0f)}, {"a0", F(1e-6f)}},
       {"1", "1·s² + 1e-6"}},
      {"SecondOrderTransferFunction", {{"b1", F(1e-6f)}, {"a2", F(1e-6f)}, {"a1", F(1)}, {"a0", F(1)}},
       {"1e-6·s + 1", "1e-6·s² + 1·s + 1"}},
      // A derivative filter 1e15 times faster than its loop, and negative coefficients
      // after the first: each with its minus, none as "+ -".
      {"SecondOrderTransferFunction",
       {{"b2", F(1)}, {"b1", F(-2e-7f)}, {"b0", F(-1)}, {"a2", F(1e-30f)}, {"a1", F(2e-15f)}, {"a0", F(1)}},
       {"1·s² \u2212 2e-7·s \u2212 1", "1e-30·s² + 2e-15·s + 1"}},
      {"SecondOrderTransferFunction", {{"b1", F(-0.5f)}, {"b0", F(2.5e7f)}, {"a2", F(1)}, {"a1", F(1.414f)}},
       {"\u22120.5·s + 2.5e7", "1·s² + 1.414·s + 1"}},
      // A constant of zero is left out as a term of s is.
      {"SecondOrderTransferFunction", {{"b0", F(0)}, {"a2", F(1)}, {"a1", F(2)}, {"a0", F(-0.0f)}}, {"0", "1·s² + 2·s"}},
      // A gain in the same form, with its minus as the sign before it.
      {"Gain", {{"gain", F(1e-30f)}}, {"k", "1e-30"}},
      {"Gain", {{"gain", F(-2e-7f)}}, {"k", "\u22122e-7"}},
      {"Gain", {{"gain", F(-0.5f)}}, {"k", "\u22120.5"}},
      {"Gain", {{"gain", F(0)}}, {"k", "0"}},
      {"GainProbe", {{"gain", F(2.5e7f)}}, {"K", "2.5e7", "Gain Probe"}},
      {"FirstOrderLowPass", {{"time_constant", F(0.001f)}}, {"1", "1+0.001·s"}},
      {"FirstOrderHighPass", {{"time_constant", F(0.001f)}}, {"0.001·s", "1+0.001·s"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.catalogue = load_block_registry();
    const std::optional<std::size_t> type = f.catalogue.find_block_type(c.type);
    ASSERT_TRUE(type) << c.type;
    Block& b = f.add_block(*type, {50, 50}, 1);
    for (const auto& [name, value] : c.parameters) b.parameter_values.insert_or_assign(name, value);
    RecordingPainter painter;
    f.draw(painter, 1);
    std::vector<std::string> texts;
    for (const PaintOp& o : painter.ops)
      if (o.kind == Kind::Text) texts.push_back(o.text);
    EXPECT_EQ(texts, c.texts) << c.type;
  }
}

TEST(SheetNumbering, SheetsSharingTheirTitleBlock) {
  Project project;
  Sheet other;
  other.iso_data.title = "Other";
  Sheet same;
  same.sheet_name = "Second";
  project.add_sheet(other);                    // id 1
  const SheetId second = project.add_sheet(same);  // id 2
  EXPECT_EQ(project.sheet_numbering(SheetId{0}), (SheetNumbering{1, 2}));
  EXPECT_EQ(project.sheet_numbering(second), (SheetNumbering{2, 2}));
  EXPECT_EQ(project.sheet_numbering(SheetId{1}), (SheetNumbering{1, 1}));
  EXPECT_DEATH(project.sheet_numbering(SheetId{7}), "SheetId SheetId\\(7\\) not found in project");
}

}  // namespace
}  // namespace qv
