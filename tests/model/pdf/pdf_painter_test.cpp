#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "base/number_format.h"

#include "model/pdf/pdf_painter.h"
#include "model/pdf/pdf_fixture.h"

namespace qv {
namespace {

using test::k_page_height;
using test::ops_text;
using test::RoundPainter;
using test::tags;
using Tag = PdfOpTag;

constexpr Rgba k_pure_red{255, 0, 0, 255};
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
      {"polygon empty", [&](PdfPainter& p) { p.convex_polygon({}, k_pure_red); }},
      {"rect_stroke alpha 0", [&](PdfPainter& p) { p.rect_stroke(r, 0, 1, k_clear_red, StrokePlacement::Centred); }},
      {"rect_stroke width 0", [&](PdfPainter& p) { p.rect_stroke(r, 0, 0, k_pure_red, StrokePlacement::Centred); }},
      {"line width 0", [&](PdfPainter& p) { p.line_segment({0, 0}, {1, 1}, 0, k_pure_red); }},
      {"line alpha 0", [&](PdfPainter& p) { p.line_segment({0, 0}, {1, 1}, 1, k_clear_red); }},
      {"dashed width 0", [&](PdfPainter& p) { p.dashed_line_segment({0, 0}, {1, 1}, 0, k_pure_red); }},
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
  p.painter.rect_stroke({{0, 0}, {40, 20}}, 100, 2, k_pure_red, StrokePlacement::Centred);
  ASSERT_EQ(tags(p.ops), (std::vector<Tag>{Tag::SetStrokeColor, Tag::SetLineWidth, Tag::MoveTo, Tag::CurveTo,
                                           Tag::LineTo, Tag::CurveTo, Tag::LineTo, Tag::CurveTo, Tag::LineTo,
                                           Tag::CurveTo, Tag::ClosePath, Tag::Stroke}));
  // Radius 10. Each quarter circle runs between the ends of two straight edges, its
  // control points on the edges' lines, kappa · r = 5.5228 from its ends.
  const float k = 0.5522847f * 10;
  const struct {
    std::size_t curve;
    Vec2 start, c1, c2, end;  // top-down points
  } corners[] = {
      {3, {0, 10}, {0, 10 - k}, {10 - k, 0}, {10, 0}},
      {5, {30, 0}, {30 + k, 0}, {40, 10 - k}, {40, 10}},
      {7, {40, 10}, {40, 10 + k}, {30 + k, 20}, {30, 20}},
      {9, {10, 20}, {10 - k, 20}, {0, 10 + k}, {0, 10}},
  };
  auto near = [](Vec2 pdf, Vec2 top_down) {
    return std::abs(pdf.x - top_down.x) < 1e-4f && std::abs(pdf.y - (k_page_height - top_down.y)) < 1e-4f;
  };
  for (const auto& c : corners) {
    const PdfOp& before = p.ops[c.curve - 1];
    const Vec2 start = c.curve == 3 ? Vec2{std::get<pdf_op::MoveTo>(before).x, std::get<pdf_op::MoveTo>(before).y}
                                    : Vec2{std::get<pdf_op::LineTo>(before).x, std::get<pdf_op::LineTo>(before).y};
    const auto& curve = std::get<pdf_op::CurveTo>(p.ops[c.curve]);
    EXPECT_TRUE(near(start, c.start)) << c.curve;
    EXPECT_TRUE(near({curve.x1, curve.y1}, c.c1)) << c.curve;
    EXPECT_TRUE(near({curve.x2, curve.y2}, c.c2)) << c.curve;
    EXPECT_TRUE(near({curve.x3, curve.y3}, c.end)) << c.curve;
  }
}

// Colours, line widths and fonts are set when they differ from those in force, and
// only then; fill and stroke colours are separate.
TEST(PdfPainter, StateIsSetOnlyWhenItChanges) {
  RoundPainter p;
  const Vec2 tri[3] = {{0, 0}, {10, 0}, {0, 10}};
  p.painter.line_segment({0, 0}, {10, 0}, 1, k_pure_red);
  p.painter.line_segment({0, 5}, {10, 5}, 1, k_pure_red);
  p.painter.line_segment({0, 5}, {10, 5}, 2, k_pure_red);
  p.painter.dashed_line_segment({0, 0}, {10, 0}, 2, k_pure_red);
  p.painter.convex_polygon(tri, k_pure_red);
  p.painter.convex_polygon(tri, {255, 0, 0, 128});  // alpha aside, the same colour
  p.painter.line_segment({0, 0}, {10, 0}, 2, {0, 0, 0, 255});
  const std::string top = "0 841.8911", five = "0 " + flipped(5), ten_top = "10 841.8911", ten_five = "10 " + flipped(5);
  const std::string triangle = top + " m\n" + ten_top + " l\n0 " + flipped(10) + " l\nh\nf\n";
  EXPECT_EQ(ops_text(p.ops), "1 0 0 RG\n1 w\n" + top + " m\n" + ten_top + " l\nS\n" +  //
                                 five + " m\n" + ten_five + " l\nS\n" +                   //
                                 "2 w\n" + five + " m\n" + ten_five + " l\nS\n" +        //
                                 "[2.8347 2.8347] 0 d\n" + top + " m\n" + ten_top + " l\nS\n[] 0 d\n" +
                                 "1 0 0 rg\n" + triangle + triangle +  //
                                 "0 0 0 RG\n" + top + " m\n" + ten_top + " l\nS\n");
}

// A rectangle stroked right after it was filled is painted by one fill-and-stroke,
// the stroke state set before its path; anything else keeps fill and stroke apart.
TEST(PdfPainter, FilledThenStrokedRectangleIsOneFillAndStroke) {
  const Rect r{{10, 20}, {30, 50}};
  const std::string path = "10 " + flipped(50) + " m\n30 " + flipped(50) + " l\n30 " + flipped(20) + " l\n10 " +
                           flipped(20) + " l\nh\n";
  const std::string other_path = "10 " + flipped(60) + " m\n30 " + flipped(60) + " l\n30 " + flipped(20) +
                                 " l\n10 " + flipped(20) + " l\nh\n";
  const struct {
    const char* label;
    std::function<void(PdfPainter&)> paint;
    std::string expected;
  } cases[] = {
      {"same rectangle",
       [&](PdfPainter& p) {
         p.rect_filled(r, 0, {0, 255, 0, 255});
         p.rect_stroke(r, 0, 1, {0, 0, 0, 255}, StrokePlacement::Centred);
       },
       "0 1 0 rg\n0 0 0 RG\n1 w\n" + path + "B\n"},
      {"stroke state already in force",
       [&](PdfPainter& p) {
         p.line_segment({0, 0}, {1, 0}, 1, {0, 0, 0, 255});
         p.rect_filled(r, 0, {0, 255, 0, 255});
         p.rect_stroke(r, 0, 1, {0, 0, 0, 255}, StrokePlacement::Centred);
       },
       "0 0 0 RG\n1 w\n0 841.8911 m\n1 841.8911 l\nS\n0 1 0 rg\n" + path + "B\n"},
      {"another rectangle",
       [&](PdfPainter& p) {
         p.rect_filled(r, 0, {0, 255, 0, 255});
         p.rect_stroke({{10, 20}, {30, 60}}, 0, 1, {0, 0, 0, 255}, StrokePlacement::Centred);
       },
       "0 1 0 rg\n" + path + "f\n0 0 0 RG\n1 w\n" + other_path + "S\n"},
      {"another radius",
       [&](PdfPainter& p) {
         p.rect_filled(r, 0, {0, 255, 0, 255});
         p.rect_stroke(r, -1, 1, {0, 0, 0, 255}, StrokePlacement::Centred);
       },
       "0 1 0 rg\n" + path + "f\n0 0 0 RG\n1 w\n" + path + "S\n"},
      {"something painted between",
       [&](PdfPainter& p) {
         p.rect_filled(r, 0, {0, 255, 0, 255});
         p.convex_polygon(std::vector<Vec2>{{0, 0}, {1, 0}, {0, 1}}, {0, 255, 0, 255});
         p.rect_stroke(r, 0, 1, {0, 0, 0, 255}, StrokePlacement::Centred);
       },
       "0 1 0 rg\n" + path + "f\n0 841.8911 m\n1 841.8911 l\n0 " + flipped(1) + " l\nh\nf\n0 0 0 RG\n1 w\n" +
           path + "S\n"},
  };
  for (const auto& c : cases) {
    RoundPainter p;
    c.paint(p.painter);
    EXPECT_EQ(ops_text(p.ops), c.expected) << c.label;
  }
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
      {"unmapped counts the missing glyph's advance", "AQ", {10, 10}},
      {"mapped without advance counts 0", "AZ", {5, 10}},
      {"a multi-byte character is one character", "\xC3\xA9", {5, 10}},
      {"widest line, all lines high", "A\nBB", {15, 20}},
      {"trailing line feed adds an empty line", "A\n", {5, 20}},
      {"carriage return takes no room", "A\r", {5, 10}},
      {"tab takes four characters' room", "A\tA", {30, 10}},  // four missing glyphs
  };
  for (const auto& c : cases) EXPECT_EQ(p.painter.text_size(c.text, f), c.size) << c.label;
}

// A size is the height of a line, ascender to descender, as on the screen: a font 1.2 em
// from ascender to descender is set at 10 for a text of size 12, and measures at that em.
TEST(PdfPainter, TextSizeIsTheLineHeight) {
  const PdfFont tall{{{U'A', 0.5f}}, 0.9f, -0.3f, 0.25f};
  const SheetFonts fonts = test::single_fonts(tall);
  std::vector<PdfOp> ops;
  PdfPainter painter(ops, fonts);
  const FontKind f{FontFamily::Proportional, 12};
  EXPECT_EQ(painter.text_size("AA\nA", f), (Vec2{10, 24}));
  EXPECT_EQ(painter.text_size("A\xE2\x9C\x93", f), (Vec2{7.5f, 12}));  // ✓ is missing: a quarter em
  painter.text({100, 50}, {HAlign::Left, VAlign::Top}, "A", f, {0, 0, 0, 255}, 0);
  // The first baseline lies the ascender, 9, below the top.
  EXPECT_EQ(ops_text(ops), "BT\n0 0 0 rg\n/F1 10 Tf\n1 0 0 1 100 " + flipped(59) + " Tm\n<0000> Tj\nET\n");
}

TEST(PdfPainter, EmptyText) {
  RoundPainter p;
  const Rect r = p.painter.text({100, 50}, {}, "", {FontFamily::Monospace, 10}, {0, 0, 0, 255}, 0);
  EXPECT_EQ(ops_text(p.ops), "BT\n0 0 0 rg\nET\n");  // no characters, nothing shown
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
  {
    RoundPainter p;
    const Rect r =
        p.painter.text({100, 50}, {HAlign::Center, VAlign::Center}, "A\nBB", {FontFamily::Proportional, 10}, k_pure_red, 0);
    // Height 20: the first baseline 7.5 − 10 below the anchor, the second 10 further.
    EXPECT_EQ(ops_text(p.ops), "BT\n1 0 0 rg\n/F1 10 Tf\n1 0 0 1 97.5 " + flipped(47.5f) +
                                   " Tm\n<0000> Tj\n1 0 0 1 92.5 " + flipped(57.5f) + " Tm\n<00000000> Tj\nET\n");
    EXPECT_EQ(r, (Rect{{92.5f, 40}, {107.5f, 60}}));
  }
  RoundPainter p;
  p.painter.text({100, 50}, {HAlign::Right, VAlign::Bottom}, "A\nBB", {FontFamily::Proportional, 10}, k_pure_red, 0);
  EXPECT_EQ(std::get<pdf_op::SetTextMatrix>(p.ops[3]).e, 95.0f);
  EXPECT_EQ(std::get<pdf_op::SetTextMatrix>(p.ops[3]).f, k_page_height - 50 - (7.5f - 20));
  EXPECT_EQ(std::get<pdf_op::SetTextMatrix>(p.ops[5]).e, 85.0f);
}

// Texts in a row share one text object; the font is set again when it or its size
// changes, and a new text object opens after other painting.
TEST(PdfPainter, TextsInARowShareOneTextObject) {
  RoundPainter p;
  const FontKind f1{FontFamily::Proportional, 10}, f2{FontFamily::Monospace, 10};
  p.painter.text({0, 0}, {}, "A", f1, k_pure_red, 0);
  p.painter.text({0, 10}, {}, "A", f1, k_pure_red, 0);
  p.painter.text({0, 20}, {}, "A", {FontFamily::Proportional, 8}, k_pure_red, 0);
  p.painter.text({0, 30}, {}, "A", f2, {0, 0, 0, 255}, 0);
  p.painter.line_segment({0, 0}, {1, 0}, 1, k_pure_red);
  p.painter.text({0, 40}, {}, "A", f2, {0, 0, 0, 255}, 0);
  EXPECT_EQ(tags(p.ops), (std::vector<Tag>{Tag::BeginText, Tag::SetFillColor, Tag::SetFont, Tag::SetTextMatrix,
                                           Tag::ShowText, Tag::SetTextMatrix, Tag::ShowText, Tag::SetFont,
                                           Tag::SetTextMatrix, Tag::ShowText, Tag::SetFillColor, Tag::SetFont,
                                           Tag::SetTextMatrix, Tag::ShowText, Tag::EndText, Tag::SetStrokeColor,
                                           Tag::SetLineWidth, Tag::MoveTo, Tag::LineTo, Tag::Stroke, Tag::BeginText,
                                           Tag::SetTextMatrix, Tag::ShowText, Tag::EndText}));
  EXPECT_EQ(ops_text({p.ops[7], p.ops[11]}), "/F1 8 Tf\n/F2 10 Tf\n");
}

TEST(PdfPainter, RotatedTextTurnsClockwiseAboutTheAnchor) {
  RoundPainter p;
  const float quarter = std::numbers::pi_v<float> / 2;
  const Rect r = p.painter.text({100, 50}, {}, "A", {FontFamily::Proportional, 10}, k_pure_red, quarter);
  // The text's x axis points down the page; the first baseline lies 7.5 to the left.
  EXPECT_EQ(ops_text(p.ops), "BT\n1 0 0 rg\n/F1 10 Tf\n-0 -1 1 -0 92.5 " + flipped(50) + " Tm\n<0000> Tj\nET\n");
  EXPECT_EQ(r, (Rect{{100, 50}, {105, 60}}));  // the unturned box
}

// The outline of Inside and Outside lies half the width within or beyond the edge.
TEST(PdfPainter, OutlinePlacement) {
  const struct {
    StrokePlacement placement;
    float x0, y1;  // the path's first point, top-down
  } cases[] = {{StrokePlacement::Centred, 10, 50}, {StrokePlacement::Inside, 11, 49}, {StrokePlacement::Outside, 9, 51}};
  for (const auto& c : cases) {
    RoundPainter p;
    p.painter.rect_stroke({{10, 20}, {30, 50}}, 0, 2, k_pure_red, c.placement);
    const auto& start = std::get<pdf_op::MoveTo>(p.ops[2]);
    EXPECT_EQ(start.x, c.x0);
    EXPECT_EQ(start.y, k_page_height - c.y1);
  }
}

// The callout of the canvas: a box of the given colour 2 mm beyond the text on every
// side and 2 mm above the target, the text in white Monospace 3 mm at its padding, a
// pointer down to the target.
TEST(PdfPainter, CalloutIsTheCanvasCallout) {
  RoundPainter p;
  p.painter.issue_callout("AB", {0, 255, 0, 255}, {100, 50}, 2);  // 2 points per millimetre
  // Monospace 6 with em 6: "AB" is 7.5 wide; the box 15.5 × 14, from y 32 to 46.
  EXPECT_EQ(ops_text({p.ops.front()}), "0 1 0 rg\n");
  ASSERT_EQ(tags(p.ops).back(), Tag::Fill);
  const std::vector<PdfOp> pointer(p.ops.end() - 6, p.ops.end());
  EXPECT_EQ(ops_text(pointer), "0 1 0 rg\n96 " + flipped(46) + " m\n104 " + flipped(46) + " l\n100 " + flipped(50) +
                                   " l\nh\nf\n");
  const auto text = std::find_if(p.ops.begin(), p.ops.end(), [](const PdfOp& op) { return tag_of(op) == Tag::BeginText; });
  ASSERT_NE(text, p.ops.end());
  EXPECT_EQ(ops_text({text, text + 6}),
            "BT\n1 1 1 rg\n/F2 6 Tf\n1 0 0 1 96.25 " + flipped(32 + 4 + 4.5f) + " Tm\n<00000000> Tj\nET\n");
}

}  // namespace
}  // namespace qv
