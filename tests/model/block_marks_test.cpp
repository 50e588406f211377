/*
 * Records the paint operations for the marks laid over a block (access tags, execution order and
 * id badges, signal types, issue callouts, highlights) and for the access legend, then checks
 * their order, place, size and colour. Some tests call the drawing function directly on a block
 * with fixed screen bounds; others draw a whole sheet, so that the tags follow from block type and
 * output timing. Sizes are millimetres times the scale, and y grows downwards. Most checks index
 * into the recorded list, so the order and number of operations are part of what is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "model/render/sheet_extras.h"
#include "model/render/sheet_sizes.h"
#include "model/sheet_render_fixture.h"

namespace qv {
namespace {

using test::Kind;
using test::ops_of;

constexpr Rgba k_white{255, 255, 255, 255};
// Mark colours depend on the canvas behind them, so the tests draw on this background as well as
// on white.
constexpr Rgba k_dark_background{30, 30, 30, 255};

// Packs a tag as the drawing code expects it: the sequence number in the low 16 bits, the kind
// from bit 16 upwards, and the outline flag on top. A Write with sequence 2 is the Write value
// times 65536, plus 2, and is shown as "W2".
AccessTag tag(AccessKind kind, std::uint16_t sequence, bool outlined = false) {
  return (static_cast<AccessTag>(kind) << 16) | sequence | (outlined ? k_access_outlined : 0);
}

// One block whose symbol drew the rectangle (100, 50) … (160, 90), with the marks asked for.
struct Marked {
  // The block pointer set in the constructor refers to a block of this fixture. A copied Marked
  // would still point at the original's block, so the tests build a new one for each case.
  test::SheetFixture f;
  Block* block;
  Marked() {
    f.sheet.show_execution_order = true;
    block = &f.add_block(0, {10, 10}, 0x00A5);
    // Set by hand because no symbol is drawn before draw_block_marks is called. Badges, tags and
    // the highlight outline take their place from this rectangle.
    block->screen_bounds = {{100, 50}, {160, 90}};
  }
  // Each call records into a new painter, so the result holds this call's operations alone. Null
  // tags stand for a sheet without access tags, in which case the execution order badge may
  // appear.
  std::vector<PaintOp> draw(const AccessTags* tags, PainterColors colors = {}) {
    RecordingPainter p(1, colors);
    draw_block_marks(p, f.sheet, *block, f.context(), tags, {{0, 0}, {400, 300}}, 2);
    return p.ops;
  }
};

// Whether a recorded rectangle's corners lie within a hundred-thousandth of `r`'s.
::testing::AssertionResult same_box(const PaintOp& op, const Rect& r) {
  // at() throws on an operation with fewer than two points, so a wrong kind of operation fails the
  // test instead of reading past the end.
  const Rect got{op.points.at(0), op.points.at(1)};
  const bool near = std::abs(got.min.x - r.min.x) < 1e-4f && std::abs(got.min.y - r.min.y) < 1e-4f &&
                    std::abs(got.max.x - r.max.x) < 1e-4f && std::abs(got.max.y - r.max.y) < 1e-4f;
  if (near) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << got.min.x << ", " << got.min.y << ") … (" << got.max.x << ", "
                                       << got.max.y << ") instead of (" << r.min.x << ", " << r.min.y << ") … ("
                                       << r.max.x << ", " << r.max.y << ")";
}

// The recording painter's width of `text` at `size`: 0.6 × size per character.
float recorded_width(std::string_view text, float size) { return 0.6f * size * static_cast<float>(text.size()); }

// Keeps drawing order and drops the boxes and outlines, for tests that care about what is written
// and not where.
std::vector<std::string> texts(const std::vector<PaintOp>& ops) {
  std::vector<std::string> out;
  for (const PaintOp& o : ops)
    if (o.kind == Kind::Text) out.push_back(o.text);
  return out;
}

// Marks take millimetres times the scale (2 here): a tag is its text (2.9 mm) padded
// 0.8 mm all round, and tags stack 0.5 mm apart.
TEST(BlockMarks, AccessTagsStackUpwardsFromTheBottomRightCorner) {
  using namespace sheet_mm;
  Marked m;
  const AccessTags tags{{m.block->id, {tag(AccessKind::Read, 1), tag(AccessKind::Write, 2)}}};
  const std::vector<PaintOp> ops = m.draw(&tags);
  // Two operations for each tag: the filled box, then its text.
  ASSERT_EQ(ops.size(), 4u);
  // With text of 5.8 and padding of 1.6 the box is 9 high, and "R1" makes it 6.96 + 3.2 = 10.16
  // wide. The first tag thus covers x 149.84 to 160 and y 81 to 90. The second ends a gap of 1
  // higher, at y 80, and begins at y 71.
  const float size = k_tag_text * 2, padding = k_tag_padding * 2, height = size + 2 * padding;
  const float width = recorded_width("R1", size) + 2 * padding;
  EXPECT_EQ(ops[0].kind, Kind::RectFilled);
  EXPECT_TRUE(same_box(ops[0], {{160 - width, 90 - height}, {160, 90}}));
  EXPECT_EQ(ops[0].radius, k_badge_radius * 2);
  EXPECT_EQ(ops[0].color, (Rgba{42, 120, 214, 255}));  // Read on a light background
  EXPECT_EQ(ops[1].text, "R1");
  // The text is anchored at its top left, so its point is the corner of the box moved inwards by
  // the padding.
  EXPECT_NEAR(ops[1].points[0].x, 160 - width + padding, 1e-4f);
  EXPECT_NEAR(ops[1].points[0].y, 90 - height + padding, 1e-4f);
  EXPECT_EQ(ops[1].anchor, (TextAnchor{HAlign::Left, VAlign::Top}));
  EXPECT_EQ(ops[1].font.size, size);
  EXPECT_EQ(ops[1].color, k_white);
  // W2 a tag and a gap higher, right-aligned too.
  const float above = 90 - height - k_tag_gap * 2;
  EXPECT_TRUE(same_box(ops[2], {{160 - width, above - height}, {160, above}}));
  EXPECT_EQ(ops[2].color, (Rgba{237, 161, 0, 255}));
  EXPECT_EQ(ops[3].text, "W2");
}

// Draws a whole sheet, so the outline flag comes from the output timing and is not set by the
// test. Immediate writes give a filled tag with white text. The grouped and deferred timings give
// a tag filled with the background, with outline and text in the write colour, which is darker on
// a dark canvas.
TEST(BlockMarks, WritesFlushedLaterAreOutlined) {
  const struct {
    const char* label;
    OutputTiming timing;
    bool outlined;
    Rgba background;
    Rgba write_color;
  } cases[] = {
      {"immediate: filled", OutputTiming::Immediate, false, k_white, {237, 161, 0, 255}},
      {"grouped: outlined", OutputTiming::ImmediateGrouped, true, k_white, {237, 161, 0, 255}},
      {"deferred: outlined", OutputTiming::Deferred, true, k_white, {237, 161, 0, 255}},
      {"deferred on a dark canvas", OutputTiming::Deferred, true, k_dark_background, {201, 133, 0, 255}},
  };
  for (const auto& c : cases) {
    test::SheetFixture f;
    f.sheet.needs_analysis = false;
    f.sheet.show_execution_order = true;
    f.add_block(0, {50, 50}, 1).block_type_id = "DigitalOut";
    f.timing = c.timing;
    RecordingPainter p(1, {.background = c.background});
    p.grid = GridStyle::None;
    f.draw(p, 2);
    // Read after the draw and not fixed beforehand as in Marked, since the tag must sit in the
    // corner of what was really drawn.
    const Rect& bounds = f.sheet.blocks[0].screen_bounds;
    const float size = sheet_mm::k_tag_text * 2, padding = sheet_mm::k_tag_padding * 2;
    const Rect box{{bounds.max.x - recorded_width("W1", size) - 2 * padding, bounds.max.y - size - 2 * padding},
                   bounds.max};
    // The symbol's own operations come first and their number is not fixed here, so the tag is
    // found by its text. The assertion must precede the steps back from this position.
    const auto text = std::find_if(p.ops.begin(), p.ops.end(), [](const PaintOp& o) { return o.text == "W1"; });
    ASSERT_NE(text, p.ops.end()) << c.label;
    if (c.outlined) {
      // An outlined tag is recorded as fill, outline, text, so its fill lies two places before the
      // text. A filled tag has no outline, and there the fill is the direct neighbour.
      const PaintOp& fill = *(text - 2);
      const PaintOp& outline = *(text - 1);
      EXPECT_TRUE(same_box(fill, box)) << c.label;
      EXPECT_EQ(fill.color, c.background) << c.label;
      EXPECT_EQ(outline.kind, Kind::RectStroke) << c.label;
      // Outline and fill share their corners and the stroke runs inside them, so an outlined tag
      // takes no more room than a filled one.
      EXPECT_EQ(outline.points, fill.points) << c.label;
      EXPECT_EQ(outline.width, sheet_mm::k_tag_outline * 2) << c.label;
      EXPECT_EQ(outline.placement, StrokePlacement::Inside) << c.label;
      EXPECT_EQ(outline.color, c.write_color) << c.label;
      EXPECT_EQ(text->color, c.write_color) << c.label;
    } else {
      const PaintOp& fill = *(text - 1);
      EXPECT_TRUE(same_box(fill, box)) << c.label;
      EXPECT_EQ(fill.color, c.write_color) << c.label;
      EXPECT_EQ(text->color, k_white) << c.label;
    }
  }
}

// The badge and the tags share the bottom right corner, so at most one of them is drawn. What
// decides is whether the block has an entry in the tag map, not whether that entry holds anything.
TEST(BlockMarks, ExecutionOrderBadgeUnlessTheBlockHasTags) {
  const struct {
    const char* label;
    bool show;
    // No value means that the map has no entry for the block, which leaves room for the badge. An
    // empty vector is an entry without tags and suppresses the badge as well.
    std::optional<std::vector<AccessTag>> tags;
    std::optional<std::size_t> order;
    std::vector<std::string> texts;
  } cases[] = {
      {"badge", true, std::nullopt, 12, {"12"}},
      {"a tag entry suppresses the badge", true, std::vector{tag(AccessKind::Poll, 4)}, 3, {"P4"}},
      {"an empty tag entry draws nothing", true, std::vector<AccessTag>{}, 3, {}},
      {"no tags and no order", true, std::nullopt, std::nullopt, {}},
      {"execution order not shown", false, std::vector{tag(AccessKind::Poll, 4)}, 3, {}},
  };
  for (const auto& c : cases) {
    Marked m;
    m.f.sheet.show_execution_order = c.show;
    m.block->execution_order = c.order;
    AccessTags tags;
    if (c.tags) tags[m.block->id] = *c.tags;
    // With execution order switched off no tags are passed either. The block still has order 3, so
    // the empty result shows that the switch alone keeps the badge away.
    const std::vector<PaintOp> ops = m.draw(c.show ? &tags : nullptr);
    EXPECT_EQ(texts(ops), c.texts) << c.label;
  }
  Marked m;
  m.block->execution_order = 12;
  const std::vector<PaintOp> ops = m.draw(nullptr);
  ASSERT_EQ(ops.size(), 2u);
  const float size = sheet_mm::k_order_text * 2, padding = sheet_mm::k_order_padding * 2;
  const float width = recorded_width("12", size) + 2 * padding, height = size + 2 * padding;
  // The badge starts from the same corner as the lowest tag and grows to the left and upwards, but
  // with a text size and padding of its own.
  EXPECT_TRUE(same_box(ops[0], {{160 - width, 90 - height}, {160, 90}}));
  EXPECT_EQ(ops[0].color, (Rgba{0, 119, 204, 255}));  // the painter's selected colour
  EXPECT_NEAR(ops[1].points[0].x, 160 - width + padding, 1e-4f);
  EXPECT_NEAR(ops[1].points[0].y, 90 - height + padding, 1e-4f);
  EXPECT_EQ(ops[1].font.size, size);
  EXPECT_EQ(ops[1].color, k_white);
}

// The number is padded to four digits, so 0x00A5 keeps its zeros, and higher bits are cut off:
// 0x73C4D shows as 3C4D. Two blocks whose ids differ only above bit 15 would therefore show the
// same badge.
TEST(BlockMarks, IdBadgeShowsTheLowSixteenBitsInHex) {
  const struct {
    std::uint64_t id;
    const char* text;
  } cases[] = {{0x00A5, "00A5"}, {0x7'3C4D, "3C4D"}};
  for (const auto& c : cases) {
    Marked m;
    // With the execution order off, the two recorded operations can only be the id badge's box and
    // text.
    m.f.sheet.show_execution_order = false;
    m.f.sheet.show_block_ids = true;
    m.block->id = ObjectId{c.id};
    const std::vector<PaintOp> ops = m.draw(nullptr);
    ASSERT_EQ(ops.size(), 2u) << c.text;
    const float size = sheet_mm::k_id_text * 2, padding = sheet_mm::k_id_padding * 2;
    // Fixed to the top left corner and growing right and down, away from the tags and the order
    // badge at the bottom right.
    EXPECT_TRUE(same_box(ops[0], {{100, 50}, {100 + recorded_width(c.text, size) + 2 * padding, 50 + size + 2 * padding}}))
        << c.text;
    EXPECT_EQ(ops[0].color, (Rgba{200, 100, 0, 255})) << c.text;
    EXPECT_EQ(ops[1].text, c.text);
    EXPECT_NEAR(ops[1].points[0].x, 100 + padding, 1e-4f) << c.text;
    EXPECT_NEAR(ops[1].points[0].y, 50 + padding, 1e-4f) << c.text;
    EXPECT_EQ(ops[1].font.size, size) << c.text;
  }
}

// The side of a label follows the port's direction after the block's rotation, not the direction
// stored in the primitive. A Left port on a block turned by Ninety points Up, so its label goes to
// the right of it, as for an unturned Up port.
TEST(BlockMarks, SignalTypesBesideTheTurnedPorts) {
  const struct {
    const char* label;
    Direction direction;
    Rotation rotation;
    bool beside;  // to the right of a vertical port; else above a horizontal one
  } cases[] = {
      {"Right, unturned", Direction::Right, Rotation::Zero, false},
      {"Up, unturned", Direction::Up, Rotation::Zero, true},
      {"Left on a Ninety block points Up", Direction::Left, Rotation::Ninety, true},
      {"Down on a Ninety block points Left", Direction::Down, Rotation::Ninety, false},
  };
  for (const auto& c : cases) {
    for (const bool dark : {false, true}) {
      Marked m;
      m.f.sheet.show_execution_order = false;
      m.f.sheet.show_signal_types = true;
      InputPrimitive in;
      in.center_offset = {-5, 0};
      in.direction = c.direction;
      in.signal_type = SignalType::Integer;
      // Replaces the block's symbol by a rectangle and a single input, so exactly one label is
      // expected. The rectangle has no signal type and adds no operation.
      m.block->custom_primitives = std::vector<PrimitiveKind>{test::rect(0, 4), in};
      m.block->transform.rotation = c.rotation;
      const std::vector<PaintOp> ops = m.draw(nullptr, {.background = dark ? k_dark_background : k_white});
      ASSERT_EQ(ops.size(), 1u) << c.label;
      const PaintOp& label = ops[0];
      EXPECT_EQ(label.text, "i32") << c.label;
      // The block at (10, 10) mm of an area at (0, 0), scale 2; the port 5 mm from it.
      const Vec2 port = Vec2{20, 20} + apply_transform(m.block->transform, {-5, 0}) * 2;
      if (c.beside) {
        EXPECT_EQ(label.points[0], (Vec2{port.x + 2.6f, port.y})) << c.label;
        EXPECT_EQ(label.anchor, (TextAnchor{HAlign::Left, VAlign::Center})) << c.label;
      } else {
        EXPECT_EQ(label.points[0], (Vec2{port.x, port.y - 2.6f})) << c.label;
        EXPECT_EQ(label.anchor, (TextAnchor{HAlign::Center, VAlign::Bottom})) << c.label;
      }
      EXPECT_FLOAT_EQ(label.font.size, 3.8f) << c.label;
      EXPECT_EQ(label.color, dark ? (Rgba{150, 150, 150, 255}) : (Rgba{110, 110, 110, 255})) << c.label;
    }
  }
}

// Turns on every kind of mark except access tags for one block. The order matters because later
// operations cover earlier ones where they overlap: the outline comes before the badges, and the
// id badge comes last.
TEST(BlockMarks, MarksInTheirOrderAndTheHighlightOutline) {
  Marked m;
  m.f.sheet.show_block_ids = m.f.sheet.show_signal_types = true;
  // The issue names the block by its id, and this is what gives the block its callout.
  m.f.sheet.issues = {{"", "check me", m.block->id, IssueSeverity::Warning}};
  m.f.highlights = {m.block->id};
  m.block->execution_order = 1;
  const std::vector<PaintOp> ops = m.draw(nullptr);
  std::vector<Kind> kinds;
  for (const PaintOp& o : ops) kinds.push_back(o.kind);
  // Callout, outline, badge, the Gain's two port types, id badge.
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Callout, Kind::RectStroke, Kind::RectFilled, Kind::Text, Kind::Text,
                                      Kind::Text, Kind::RectFilled, Kind::Text}));
  const PaintOp& outline = ops[1];
  EXPECT_EQ(outline.points, (std::vector<Vec2>{{99, 49}, {161, 91}}));  // 0.5 mm out, at scale 2
  EXPECT_EQ(outline.radius, sheet_mm::k_highlight_radius * 2);
  EXPECT_EQ(outline.width, sheet_mm::k_highlight_line * 2);
  EXPECT_EQ(outline.color, k_highlight_orange);
  EXPECT_EQ(outline.placement, StrokePlacement::Outside);

  // A symbol that drew nothing carries no marks.
  m.block->screen_bounds = Rect::empty();
  // The switches, the issue and the highlight are still in place, so the empty bounds alone must
  // stop the drawing.
  EXPECT_TRUE(m.draw(nullptr).empty());
}

// Checks the legend's frame, the note that depends on the timing, and one of the four rows in
// full. The note stands above the rows and is often the widest line, so the box changes its width
// with the timing.
TEST(AccessLegend, KeyUnderTheOutputTimingNote) {
  using namespace sheet_mm;
  const struct {
    OutputTiming timing;
    const char* note;
  } cases[] = {
      {OutputTiming::Immediate, "Immediate: W inline (mid-compute) \u2192 order jitters"},
      {OutputTiming::ImmediateGrouped, "Immediate (grouped): W flushed at cycle end (outlined)"},
      {OutputTiming::Deferred, "Deferred: W flushed at next edge (outlined) \u2192 R \u2192 P"},
  };
  // A single Read is enough for the complete key: the rows for the other kinds are expected too.
  const AccessTags tags{{ObjectId{1}, {tag(AccessKind::Read, 1)}}};
  const float z = 2;
  for (const auto& c : cases) {
    RecordingPainter p(1, {.background = k_dark_background, .grid = {60, 60, 60, 255}});
    draw_access_legend(p, tags, {{20, 10}, {400, 300}}, c.timing, z);
    const FontKind font{FontFamily::Monospace, k_legend_text_size * z};
    // The box is as wide as its widest line. The rows need the swatch column in addition to their
    // text, while the note starts at the padding, so it is measured without that column.
    float width = p.text_size(c.note, font).x;
    for (const char* line : {"R \u2014 Read", "W \u2014 Write", "RW \u2014 Read-modify-write", "P \u2014 Poll (async result)"})
      width = std::max(width, p.text_size(line, font).x + k_legend_swatch_column * z);
    // Background, border and note, then a swatch and a line for each of the four kinds. Row i,
    // counted from 0, starts at operation 3 + 2 * i, so the Read-modify-write row is at 7 and 8.
    ASSERT_EQ(p.ops.size(), 3u + 4 * 2) << c.note;
    // The legend hangs from the top left of the visible area, which starts at (20, 10) here, so a
    // position that ignored the area's origin would be noticed.
    const Vec2 corner = Vec2{20, 10} + Vec2{k_legend_inset, k_legend_inset} * z;
    const Rect box{corner, corner + Vec2{width + 2 * k_legend_padding * z, k_legend_height * z}};
    EXPECT_TRUE(same_box(p.ops[0], box)) << c.note;
    EXPECT_EQ(p.ops[0].color, k_dark_background) << c.note;
    EXPECT_EQ(p.ops[0].radius, k_legend_radius * z) << c.note;
    EXPECT_EQ(p.ops[1].kind, Kind::RectStroke) << c.note;
    EXPECT_EQ(p.ops[1].color, (Rgba{60, 60, 60, 255})) << c.note;
    EXPECT_EQ(p.ops[1].placement, StrokePlacement::Inside) << c.note;
    EXPECT_EQ(p.ops[2].text, c.note);
    EXPECT_EQ(p.ops[2].points[0], (corner + Vec2{k_legend_padding, k_legend_padding} * z)) << c.note;
    EXPECT_EQ(p.ops[2].color, (Rgba{195, 194, 183, 255})) << c.note;
    // Row 2 (Read-modify-write): swatch and line two row pitches below the first row.
    const float y = corner.y + (k_legend_first_row + 2 * k_legend_row_pitch) * z;
    EXPECT_TRUE(same_box(p.ops[7], {{corner.x + k_legend_padding * z, y},
                                    {corner.x + (k_legend_padding + k_legend_swatch) * z, y + k_legend_swatch * z}}))
        << c.note;
    EXPECT_EQ(p.ops[7].color, (Rgba{230, 103, 103, 255})) << c.note;
    EXPECT_EQ(p.ops[8].text, "RW \u2014 Read-modify-write");
    EXPECT_NEAR(p.ops[8].points[0].x, corner.x + k_legend_text_x * z, 1e-4f) << c.note;
    EXPECT_NEAR(p.ops[8].points[0].y, y, 1e-4f) << c.note;
  }
}

// Draws whole sheets, so the tags have to come from the block types: DigitalIn gives a read, while
// Gain gives none and so no legend. Switching off the execution order hides the legend even though
// the hardware block is still there.
TEST(AccessLegend, OnlyWhenSomeBlockAccessesHardware) {
  const struct {
    const char* label;
    const char* type;
    bool show;
    bool legend;
  } cases[] = {
      {"no hardware block", "Gain", true, false},
      {"a read", "DigitalIn", true, true},
      {"execution order not shown", "DigitalIn", false, false},
  };
  for (const auto& c : cases) {
    test::SheetFixture f;
    f.sheet.needs_analysis = false;
    f.sheet.show_execution_order = c.show;
    f.add_block(0, {50, 50}, 1).block_type_id = c.type;
    RecordingPainter p;
    p.grid = GridStyle::None;
    f.draw(p, 1);
    const std::vector<std::string> drawn = texts(p.ops);
    // Counts the exact line instead of looking for it, so a legend drawn twice fails as well.
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), "R \u2014 Read"), c.legend ? 1 : 0) << c.label;
  }
}

}  // namespace
}  // namespace qv
