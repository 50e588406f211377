#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/sheet_render_fixture.h"

namespace qv {
namespace {

using test::Kind;
using test::ops_of;

// The frame's zone marks: texts and the short tick lines in the band around the area.
struct ZoneMarks {
  std::vector<std::string> column_labels, row_labels;  // one side each (every label is drawn twice)
  std::size_t column_ticks = 0, row_ticks = 0;        // one side each
};

ZoneMarks zone_marks(const RecordingPainter& p) {
  ZoneMarks m;
  const std::vector<PaintOp> texts = ops_of(p, Kind::Text);
  for (std::size_t i = 0; i < texts.size(); i += 2) {  // each label's first side
    if (texts[i].font.size != 8) continue;  // 4 mm at the test scale; the title block is smaller
    auto& labels = std::isdigit(static_cast<unsigned char>(texts[i].text[0])) ? m.column_labels : m.row_labels;
    labels.push_back(texts[i].text);
  }
  for (const PaintOp& o : ops_of(p, Kind::Line)) (o.points[0].x == o.points[1].x ? m.column_ticks : m.row_ticks)++;
  m.column_ticks /= 2;
  m.row_ticks /= 2;
  return m;
}

// A sheet with only the frame; its drawing area is `width` × `height` mm.
test::SheetFixture frame_only(float width, float height) {
  test::SheetFixture f;
  f.sheet.show_iso_5457 = true;
  f.sheet.area = {{0, 0}, {width + 30, height + 20}};
  f.sheet.needs_analysis = false;
  return f;
}

RecordingPainter no_grid() {
  RecordingPainter p;
  p.grid = GridStyle::None;
  return p;
}

TEST(SheetFrame, ZoneCountsFollowTheDrawingArea) {
  const struct {
    const char* label;
    float width, height;
    std::size_t columns, column_ticks, rows, row_ticks;
  } cases[] = {
      {"A3 landscape", 390, 277, 8, 7, 5, 5},
      {"28 mm: no label", 28, 28, 0, 0, 0, 0},
      {"29 mm: one label", 29, 29, 1, 0, 1, 0},
      {"ticks only at full zones", 100, 79, 2, 2, 2, 1},
      {"exactly one zone", 50, 50, 1, 1, 1, 1},
      {"five zones", 250, 250, 5, 5, 5, 5},
  };
  for (const auto& c : cases) {
    test::SheetFixture f = frame_only(c.width, c.height);
    RecordingPainter p = no_grid();
    f.draw(p, 2);
    const ZoneMarks m = zone_marks(p);
    EXPECT_EQ(m.column_labels.size(), c.columns) << c.label;
    EXPECT_EQ(m.column_ticks, c.column_ticks) << c.label;
    EXPECT_EQ(m.row_labels.size(), c.rows) << c.label;
    EXPECT_EQ(m.row_ticks, c.row_ticks) << c.label;
    // The counts come from millimetres: at this zoom and offset, counted in painter
    // units, the full zones of 50 and 250 mm would lose their last tick.
    RecordingPainter zoomed = no_grid();
    f.draw(zoomed, 0.137f, {100, 100});
    EXPECT_EQ(ops_of(zoomed, Kind::Text).size(), 2 * (c.columns + c.rows)) << c.label;
    EXPECT_EQ(ops_of(zoomed, Kind::Line).size(), 2 * (c.column_ticks + c.row_ticks)) << c.label;
  }
}

TEST(SheetFrame, DefaultSheetIsZonedOneToEightAndAToE) {
  test::SheetFixture f;
  f.sheet = Sheet{};
  f.sheet.needs_analysis = false;
  f.sheet.show_iso_7200 = false;
  RecordingPainter p = no_grid();
  f.draw(p, 2, {100, 50});
  const ZoneMarks m = zone_marks(p);
  EXPECT_EQ(m.column_labels, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(m.row_labels, (std::vector<std::string>{"A", "B", "C", "D", "E"}));

  // The drawing area runs from (140, 70) to (920, 624): the outer border 4 mm outside it,
  // labels centred in zone and band, ticks across the band at zone boundaries.
  const std::vector<PaintOp> strokes = ops_of(p, Kind::RectStroke);
  ASSERT_EQ(strokes.size(), 2u);
  EXPECT_EQ(strokes[1].points, (std::vector<Vec2>{{132, 62}, {928, 632}}));
  EXPECT_EQ(strokes[1].width, 0.5f);  // 0.25 mm
  const std::vector<PaintOp> texts = ops_of(p, Kind::Text);
  EXPECT_EQ(texts[0].points[0], (Vec2{140 + 50, 66}));
  EXPECT_EQ(texts[1].points[0], (Vec2{140 + 50, 628}));
  EXPECT_EQ(texts[0].anchor, (TextAnchor{HAlign::Center, VAlign::Center}));
  EXPECT_EQ(texts[0].font.family, FontFamily::Monospace);
  const PaintOp& row_a = texts[16];
  EXPECT_EQ(row_a.text, "A");
  EXPECT_EQ(row_a.points[0], (Vec2{136, 70 + 50}));
  const std::vector<PaintOp> ticks = ops_of(p, Kind::Line);
  EXPECT_EQ(ticks[0].points, (std::vector<Vec2>{{240, 62}, {240, 70}}));
  EXPECT_EQ(ticks[1].points, (std::vector<Vec2>{{240, 624}, {240, 632}}));
  EXPECT_EQ(ticks.back().points, (std::vector<Vec2>{{920, 570}, {928, 570}}));
}

TEST(SheetFrame, OutlandishAreasKeepBorderAndTitleBlockButNoZones) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* label;
    float margin_left;
    Rect area;
  } cases[] = {
      {"NaN margin", nan, {{0, 0}, {420, 297}}},
      {"margin of -1e30", -1e30f, {{0, 0}, {420, 297}}},
      {"margin wider than the sheet", 500, {{0, 0}, {420, 297}}},
      {"infinite area", 20, {{0, 0}, {inf, 297}}},
      {"area just over 10,000 mm", 20, {{0, 0}, {10031, 297}}},
  };
  for (const auto& c : cases) {
    test::SheetFixture f;
    f.sheet.show_iso_5457 = f.sheet.show_iso_7200 = true;
    f.sheet.margin_left_mm = c.margin_left;
    f.sheet.area = c.area;
    f.sheet.needs_analysis = false;
    RecordingPainter p = no_grid();
    f.draw(p, 1);
    const ZoneMarks m = zone_marks(p);
    EXPECT_TRUE(m.column_labels.empty() && m.row_labels.empty()) << c.label;
    EXPECT_EQ(ops_of(p, Kind::Line).size(), 0u) << c.label;
    EXPECT_EQ(ops_of(p, Kind::RectStroke).size(), 2u + 1 + 16) << c.label;  // area, frame, title block, cells
  }
  // 10,000 mm still has its 200 zones.
  test::SheetFixture f = frame_only(10000, 100);
  RecordingPainter p = no_grid();
  f.draw(p, 1);
  EXPECT_EQ(zone_marks(p).column_ticks, 200u);
}

TEST(TitleBlock, SixteenCellsWithLabelsAndValues) {
  test::SheetFixture f;
  f.sheet.show_iso_7200 = true;
  f.sheet.needs_analysis = false;
  f.sheet.sheet_name = "Motor loop";
  Iso7200Data& d = f.sheet.iso_data;
  d = {"Owner", "ID-7", "2024-03-01", "B", "9", "9", "Title text", "not shown", "Dept", "Ann", "Bob", "Type",
       "Status", "1:2", "A3", "de"};
  f.numbering = {2, 5};
  RecordingPainter p(1, {.line = {10, 20, 30, 255}, .background = {240, 240, 230, 255}});
  p.grid = GridStyle::None;
  const float z = 2;
  f.draw(p, z);

  // Area (40, 20) … (820, 574): the block's top-left corner is 180 × 27 mm up and left.
  const Vec2 t{820 - 360, 574 - 54};
  const struct {
    const char* label;
    Rect cell;  // mm from the block's corner
    const char* value;
    float value_size;
  } cells[] = {
      {"Responsible dep.", {{0, 0}, {36, 7}}, "Dept", 2.5f},
      {"Technical reference", {{36, 0}, {72, 7}}, nullptr, 0},
      {"Creator", {{72, 0}, {108, 7}}, "Ann", 2.5f},
      {"Approval person", {{108, 0}, {144, 7}}, "Bob", 2.5f},
      {"Scale", {{144, 0}, {156, 7}}, "1:2", 2.5f},
      {"Size", {{156, 0}, {168, 7}}, "A3", 2.5f},
      {"Lang", {{168, 0}, {180, 7}}, "de", 2.5f},
      {"Legal owner", {{0, 7}, {50, 27}}, "Owner", 3.5f},
      {"Document type", {{50, 7}, {95, 17}}, "Type", 3.5f},
      {"Document status", {{95, 7}, {140, 17}}, "Status", 3.5f},
      {"Title", {{50, 17}, {108.5f, 27}}, "Title text", 4},
      {"Supplementary title", {{108.5f, 17}, {140, 27}}, "Motor loop", 3.5f},
      {"Identification number", {{140, 7}, {180, 17}}, "ID-7", 4},
      {"Rev.", {{140, 17}, {148, 27}}, "B", 2.5f},
      {"Date of issue", {{148, 17}, {172, 27}}, "2024-03-01", 2.5f},
      {"Sheet", {{172, 17}, {180, 27}}, "2/5", 2.5f},
  };
  // After page and area border: the block's fill and outline, then per cell its outline,
  // label and value.
  auto op = p.ops.begin() + 2;
  ASSERT_EQ(op->kind, Kind::RectFilled);
  EXPECT_EQ(op->points, (std::vector<Vec2>{t, {820, 574}}));
  EXPECT_EQ(op->color, (Rgba{240, 240, 230, 255}));
  ++op;
  EXPECT_EQ(op->kind, Kind::RectStroke);
  EXPECT_EQ(op->width, 0.5f * z);
  for (const auto& c : cells) {
    ASSERT_LT(op + 1, p.ops.end()) << c.label;
    ++op;
    EXPECT_EQ(op->kind, Kind::RectStroke) << c.label;
    EXPECT_EQ(op->points, (std::vector<Vec2>{t + c.cell.min * z, t + c.cell.max * z})) << c.label;
    EXPECT_EQ(op->width, 0.25f * z) << c.label;
    ++op;
    EXPECT_EQ(op->text, c.label);
    EXPECT_EQ(op->points[0], (t + c.cell.min * z + Vec2{z, z})) << c.label;
    EXPECT_EQ(op->anchor, (TextAnchor{HAlign::Left, VAlign::Top})) << c.label;
    EXPECT_EQ(op->font.size, 2 * z) << c.label;
    EXPECT_EQ(op->color, (Rgba{10, 20, 30, 255})) << c.label;
    if (!c.value) continue;  // Technical reference shows only its label
    ++op;
    EXPECT_EQ(op->text, c.value) << c.label;
    const Vec2 centre = (t + c.cell.min * z + (t + c.cell.max * z)) / 2;
    EXPECT_EQ(op->points[0], (centre + Vec2{0, z})) << c.label;
    EXPECT_EQ(op->anchor, (TextAnchor{HAlign::Center, VAlign::Center})) << c.label;
    EXPECT_EQ(op->font.size, c.value_size * z) << c.label;
    EXPECT_EQ(op->font.family, FontFamily::Monospace) << c.label;
  }
  EXPECT_EQ(op + 1, p.ops.end());
}

// A cell is one line high: line breaks in a value become spaces, on the screen and on
// paper alike, so that a second line never lands on the cell's border.
TEST(TitleBlock, ValuesStayOnOneLine) {
  const struct {
    const char* title;
    const char* shown;  // null: no value drawn
  } cases[] = {
      {"Heat\nexchanger", "Heat exchanger"},
      {"Heat\r\nexchanger\r\n", "Heat exchanger"},
      {"A\n\n\nB\rC", "A B C"},
      {"\n", nullptr},
      {"one line", "one line"},
  };
  for (const auto& c : cases) {
    test::SheetFixture f;
    f.sheet.show_iso_7200 = true;
    f.sheet.needs_analysis = false;
    f.sheet.iso_data.title = c.title;
    RecordingPainter p = no_grid();
    f.draw(p, 1);
    std::vector<std::string> texts;
    for (const PaintOp& o : ops_of(p, Kind::Text)) texts.push_back(o.text);
    const auto title = std::find(texts.begin(), texts.end(), "Title");
    ASSERT_NE(title, texts.end()) << c.title;
    if (c.shown)
      EXPECT_EQ(*(title + 1), c.shown) << c.title;
    else
      EXPECT_EQ(*(title + 1), "Supplementary title") << c.title;
  }
}

// A value too wide for its cell is set smaller, down to the labels' 2 mm, then cut
// with an ellipsis to fit; each change is noted. The recording painter measures 0.6 ×
// the size per character, and the Scale cell leaves 12 − 2 = 10 mm for its value.
TEST(TitleBlock, ValuesFitTheirCells) {
  const struct {
    const char* label;
    const char* scale;
    const char* shown;
    float size;  // mm
    const char* note;  // none: nothing noted
  } cases[] = {
      {"fits at 2.5 mm", "1:20", "1:20", 2.5f, nullptr},
      {"set smaller", "1:10000", "1:10000", 2.5f * 10 / 10.5f,
       "# Title block: Scale set at 2.4 mm instead of 2.5 mm to fit its cell."},
      {"cut at 2 mm", "1:1000000000", "1:10000\u2026", 2,
       "# Title block: Scale \"1:1000000000\" does not fit its cell; shown as \"1:10000\u2026\"."},
  };
  for (const auto& c : cases) {
    test::SheetFixture f;
    f.sheet.show_iso_7200 = true;
    f.sheet.needs_analysis = false;
    f.sheet.iso_data.scale = c.scale;
    std::vector<std::string> notes;
    RecordingPainter p = no_grid();
    const float z = 2;
    f.draw(p, z, &notes);
    const std::vector<PaintOp> texts = ops_of(p, Kind::Text);
    const auto label = std::find_if(texts.begin(), texts.end(), [](const PaintOp& o) { return o.text == "Scale"; });
    ASSERT_NE(label, texts.end()) << c.label;
    const PaintOp& value = *(label + 1);
    EXPECT_EQ(value.text, c.shown) << c.label;
    EXPECT_NEAR(value.font.size, c.size * z, 1e-4f) << c.label;
    EXPECT_LE(p.text_size(value.text, value.font).x, 10 * z + 1e-3f) << c.label;
    std::vector<std::string> scale_notes;
    std::copy_if(notes.begin(), notes.end(), std::back_inserter(scale_notes),
                 [](const std::string& n) { return n.starts_with("# Title block: Scale "); });
    if (c.note)
      EXPECT_EQ(scale_notes, std::vector<std::string>{c.note}) << c.label;
    else
      EXPECT_TRUE(scale_notes.empty()) << c.label;
  }
}

// A block cut by the page edge is named as every other message names a block.
TEST(SheetFrame, ABlockPastThePageEdgeIsNamedByTypeNameSheetAndId) {
  test::SheetFixture f;
  f.sheet.sheet_name = "Main";
  f.add_block(*f.catalogue.find_block_type("Gain"), {405, 100}, 0xA20C);  // the page ends at 400 mm
  std::vector<std::string> notes;
  RecordingPainter p = no_grid();
  f.draw(p, 2, &notes);  // records the block's bounds
  notes.clear();
  f.draw(p, 2, &notes);
  EXPECT_EQ(notes, std::vector<std::string>{"# Block Gain 'Gain_A20C' on Main (ID A20C) reaches past the page edge, "
                                            "which cuts it."});
}

}  // namespace
}  // namespace qv
