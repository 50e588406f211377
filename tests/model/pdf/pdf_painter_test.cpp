#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "base/number_format.h"

#include "model/pdf/pdf_painter.h"
#include "pdf_fixture.h"

namespace qv {
namespace {

using test::k_page_height;
using test::ops_text;
using test::RoundPainter;
using test::tags;
using Tag = PdfOpTag;

constexpr Rgba k_red{255, 0, 0, 255};
constexpr Rgba k_clear_red{255, 0, 0, 0};

// The y a top-down point y lands on, as content-stream text.
std::string flipped(float y) {
  std::string s;
  append_pdf_number(s, k_page_height - y);
  return s;
}

TEST(PdfPainter, QueriesAreThePdfConstants) {
  RoundPainter p;
  EXPECT_EQ(p.painter.line_color(), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(p.painter.selected_color(), (Rgba{0, 119, 204, 255}));
  EXPECT_EQ(p.painter.background_color(), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(p.painter.grid_color(), (Rgba{220, 220, 220, 255}));
  EXPECT_EQ(p.painter.error_color(), (Rgba{200, 0, 0, 255}));
  EXPECT_EQ(p.painter.annotation_color(), (Rgba{128, 128, 128, 255}));
  EXPECT_EQ(p.painter.grid_style(), GridStyle::None);
  EXPECT_TRUE(p.painter.clip_rect().contains({-1e30f, 1e30f}));
}

// What appends nothing: invisible fills and strokes, strokes of width 0, the page fill.
TEST(PdfPainter, InvisibleOperationsAppendNothing) {
  const Rect r{{10, 10}, {20, 20}};
  const Vec2 tri[3] = {{0, 0}, {10, 0}, {0, 10}};
  const struct {
    const char* label;
    std::function<void(PdfPainter&)> paint;
  } cases[] = {
      {"fill_page", [&](PdfPainter& p) { p.fill_page(r, 5); }},
      {"rect_filled alpha 0", [&](PdfPainter& p) { p.rect_filled(r, 0, k_clear_red); }},
      {"circle alpha 0", [&](PdfPainter& p) { p.circle_filled({5, 5}, 2, k_clear_red); }},
      {"polygon alpha 0", [&](PdfPainter& p) { p.convex_polygon(tri, k_clear_red); }},
      {"polygon empty", [&](PdfPainter& p) { p.convex_polygon({}, k_red); }},
      {"rect_stroke alpha 0", [&](PdfPainter& p) { p.rect_stroke(r, 0, 1, k_clear_red, StrokePlacement::Centred); }},
      {"rect_stroke width 0", [&](PdfPainter& p) { p.rect_stroke(r, 0, 0, k_red, StrokePlacement::Centred); }},
      {"line width 0", [&](PdfPainter& p) { p.line_segment({0, 0}, {1, 1}, 0, k_red); }},
      {"line alpha 0", [&](PdfPainter& p) { p.line_segment({0, 0}, {1, 1}, 1, k_clear_red); }},
      {"dashed width 0", [&](PdfPainter& p) { p.dashed_line_segment({0, 0}, {1, 1}, 0, k_red); }},
      {"dashed alpha 0", [&](PdfPainter& p) { p.dashed_line_segment({0, 0}, {1, 1}, 1, k_clear_red); }},
  };
  for (const auto& c : cases) {
    RoundPainter p;
    c.paint(p.painter);
    EXPECT_TRUE(p.ops.empty()) << c.label;
  }
}

TEST(PdfPainter, SquareCornersGiveFourFlippedPoints) {
  RoundPainter p;
  p.painter.rect_filled({{10, 20}, {30, 50}}, 0, {255, 0, 0, 128});
  EXPECT_EQ(ops_text(p.ops), "1 0 0 rg\n10 " + flipped(50) + " m\n30 " + flipped(50) + " l\n30 " + flipped(20) +
                                 " l\n10 " + flipped(20) + " l\nh\nf\n");
}

TEST(PdfPainter, LargeRadiusIsClampedToAPill) {
  RoundPainter p;
  p.painter.rect_stroke({{0, 0}, {40, 20}}, 100, 2, k_red, StrokePlacement::Inside);  // placement ignored
  ASSERT_EQ(p.ops.size(), 2 + 132 + 2u);
  EXPECT_EQ(tags(p.ops).front(), Tag::SetStrokeColor);
  const auto& first = std::get<pdf_op::MoveTo>(p.ops[2]);
  EXPECT_NEAR(first.x, 0, 1e-4);  // arc 1 starts at angle π: the left end, radius 10 down
  EXPECT_NEAR(first.y, k_page_height - 10, 1e-4);
  const auto& top = std::get<pdf_op::LineTo>(p.ops[2 + 32]);  // end of arc 1: the top edge
  EXPECT_NEAR(top.x, 10, 1e-4);
  EXPECT_NEAR(top.y, k_page_height, 1e-4);
  EXPECT_EQ(tags(p.ops)[2 + 132], Tag::ClosePath);
  EXPECT_EQ(tags(p.ops).back(), Tag::Stroke);
}

TEST(PdfPainter, LinesAndDashes) {
  RoundPainter p;
  p.painter.line_segment({1, 2}, {3, 4}, 0.5f, {0, 0, 255, 255});
  EXPECT_EQ(ops_text(p.ops), "0 0 1 RG\n0.5 w\n1 " + flipped(2) + " m\n3 " + flipped(4) + " l\nS\n");
  p.ops.clear();
  p.painter.dashed_line_segment({0, 0}, {10, 0}, 1, {0, 0, 0, 255});
  EXPECT_EQ(ops_text(p.ops), "0 0 0 RG\n1 w\n[2.8347 2.8347] 0 d\n0 841.8911 m\n10 841.8911 l\nS\n[] 0 d\n");
}

TEST(PdfPainter, CircleIsASixteenGon) {
  RoundPainter p;
  p.painter.circle_filled({100, 50}, k_points_per_mm, {0, 0, 0, 255});
  ASSERT_EQ(tags(p.ops), (std::vector<Tag>{Tag::SetFillColor, Tag::MoveTo, Tag::LineTo, Tag::LineTo, Tag::LineTo,
                                           Tag::LineTo, Tag::LineTo, Tag::LineTo, Tag::LineTo, Tag::LineTo,
                                           Tag::LineTo, Tag::LineTo, Tag::LineTo, Tag::LineTo, Tag::LineTo,
                                           Tag::LineTo, Tag::LineTo, Tag::ClosePath, Tag::Fill}));
  const auto& v0 = std::get<pdf_op::MoveTo>(p.ops[1]);
  EXPECT_EQ(v0.x, 100 + k_points_per_mm);
  EXPECT_EQ(v0.y, k_page_height - 50);
  const auto& v4 = std::get<pdf_op::LineTo>(p.ops[5]);  // a quarter turn: downwards on the page
  EXPECT_NEAR(v4.x, 100, 1e-4);
  EXPECT_NEAR(v4.y, k_page_height - 50 - k_points_per_mm, 1e-4);
}

TEST(PdfPainter, PolygonFollowsItsPointsWithoutOutline) {
  RoundPainter p;
  const Vec2 tri[3] = {{0, 0}, {10, 0}, {0, 10}};
  p.painter.convex_polygon(tri, {0, 255, 0, 255});
  EXPECT_EQ(ops_text(p.ops), "0 1 0 rg\n0 841.8911 m\n10 841.8911 l\n0 " + flipped(10) + " l\nh\nf\n");
}

TEST(PdfPainter, MeasuringText) {
  RoundPainter p;
  const FontKind f{FontFamily::Proportional, 10};
  const struct {
    const char* label;
    const char* text;
    Vec2 size;
  } cases[] = {
      {"empty", "", {0, 10}},
      {"mapped", "AB", {12.5f, 10}},
      {"unmapped counts half an em", "AQ", {10, 10}},
      {"mapped without advance counts 0", "AZ", {5, 10}},
      {"a multi-byte character is one character", "\xC3\xA9", {5, 10}},
      {"widest line, all lines high", "A\nBB", {15, 20}},
      {"trailing line feed adds an empty line", "A\n", {5, 20}},
      {"carriage return stays in the line", "A\r", {10, 10}},
  };
  for (const auto& c : cases) EXPECT_EQ(p.painter.text_size(c.text, f), c.size) << c.label;
}

TEST(PdfPainter, EmptyText) {
  RoundPainter p;
  const Rect r = p.painter.text({100, 50}, {}, "", {FontFamily::Monospace, 10}, {0, 0, 0, 255}, 0);
  EXPECT_EQ(ops_text(p.ops), "BT\n0 0 0 rg\n/F2 10 Tf\n1 0 0 1 100 " + flipped(57.5f) + " Tm\n<> Tj\nET\n");
  EXPECT_EQ(r, (Rect{{100, 50}, {100, 60}}));
}

TEST(PdfPainter, LeftTopBaselineIsTheAscentBelowTheAnchor) {
  RoundPainter p;
  p.painter.text({100, 50}, {HAlign::Left, VAlign::Top}, "AB", {FontFamily::Proportional, 10}, {0, 0, 0, 0}, 0);
  ASSERT_EQ(p.ops.size(), 6u);  // emitted although fully transparent
  EXPECT_EQ(ops_text(p.ops), "BT\n0 0 0 rg\n/F1 10 Tf\n1 0 0 1 100 " + flipped(57.5f) + " Tm\n<00000000> Tj\nET\n");
  EXPECT_EQ(std::get<pdf_op::ShowText>(p.ops[4]).text, "AB");
}

TEST(PdfPainter, LinesAlignOneByOneHorizontallyAndAsAGroupVertically) {
  RoundPainter p;
  const Rect r =
      p.painter.text({100, 50}, {HAlign::Center, VAlign::Center}, "A\nBB", {FontFamily::Proportional, 10}, k_red, 0);
  // Height 20: the first baseline 7.5 − 10 below the anchor, the second 10 further.
  EXPECT_EQ(ops_text(p.ops), "BT\n1 0 0 rg\n/F1 10 Tf\n1 0 0 1 97.5 " + flipped(47.5f) + " Tm\n<0000> Tj\n1 0 0 1 92.5 " +
                                 flipped(57.5f) + " Tm\n<00000000> Tj\nET\n");
  EXPECT_EQ(r, (Rect{{92.5f, 40}, {107.5f, 60}}));

  p.ops.clear();
  p.painter.text({100, 50}, {HAlign::Right, VAlign::Bottom}, "A\nBB", {FontFamily::Proportional, 10}, k_red, 0);
  EXPECT_EQ(std::get<pdf_op::SetTextMatrix>(p.ops[3]).e, 95.0f);
  EXPECT_EQ(std::get<pdf_op::SetTextMatrix>(p.ops[3]).f, k_page_height - 50 - (7.5f - 20));
  EXPECT_EQ(std::get<pdf_op::SetTextMatrix>(p.ops[5]).e, 85.0f);
}

TEST(PdfPainter, RotatedTextTurnsClockwiseAboutTheAnchor) {
  RoundPainter p;
  const float quarter = std::numbers::pi_v<float> / 2;
  const Rect r = p.painter.text({100, 50}, {}, "A", {FontFamily::Proportional, 10}, k_red, quarter);
  // The text's x axis points down the page; the first baseline lies 7.5 to the left.
  EXPECT_EQ(ops_text(p.ops), "BT\n1 0 0 rg\n/F1 10 Tf\n-0 -1 1 -0 92.5 " + flipped(50) + " Tm\n<0000> Tj\nET\n");
  EXPECT_EQ(r, (Rect{{100, 50}, {105, 60}}));  // the unturned box
}

TEST(PdfPainter, CalloutIsARedBoxAboveTheTarget) {
  RoundPainter p;
  p.painter.issue_callout("AB", {0, 255, 0, 255}, {100, 50}, 7);  // colour and scale unused
  // Monospace 8: the message is 10 × 8; the box 12 × 10, from y 39 to 49.
  const std::vector<Tag> t = tags(p.ops);
  ASSERT_EQ(t.size(), 1 + 1 + 131 + 2 + 6u);
  EXPECT_EQ(ops_text({p.ops.front()}), "0.7843 0 0 rg\n");
  const auto& start = std::get<pdf_op::MoveTo>(p.ops[1]);
  EXPECT_EQ(start.x, 94.0f);
  EXPECT_EQ(start.y, k_page_height - 39.5f);
  const std::vector<PdfOp> text(p.ops.end() - 6, p.ops.end());
  EXPECT_EQ(ops_text(text), "BT\n1 1 1 rg\n/F2 8 Tf\n1 0 0 1 95 " + flipped(46) + " Tm\n<00000000> Tj\nET\n");
}

}  // namespace
}  // namespace qv
