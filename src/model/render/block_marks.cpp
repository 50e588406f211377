// The marks drawn over a block after its symbol, and the key to the access tags, sized
// in millimetres (sheet_sizes.h) like the drawing they annotate.
#include <array>
#include <string>
#include <string_view>

#include "model/ports.h"
#include "model/render/sheet_extras.h"
#include "model/render/sheet_sizes.h"

namespace qv {

namespace {

// Text colour of the badges with a solid fill: execution order, id and the access tags that are
// not outlined.
constexpr Rgba k_white{255, 255, 255, 255};
constexpr Rgba k_id_badge_color{200, 100, 0, 255};

// One colour on a dark and on a light background.
struct ThemedColor {
  // Initialisers give the dark-background colour first and the light one second; swapping the two
  // fields would silently swap every pair in the tables below.
  Rgba dark, light;
  Rgba on(bool dark_background) const { return dark_background ? dark : light; }
};

struct AccessKindStyle {
  // Start of a tag's text; draw_access_tags appends the sequence number, so a read with sequence 3
  // shows as "R3".
  std::string_view short_name;
  std::string_view legend_line;  // short name, em dash, full name
  // Shared by the tags on the blocks and the legend swatches, which is what lets the legend
  // explain the tags.
  ThemedColor color;
};

// By AccessKind: Read, Write, Read-modify-write, Poll.
constexpr std::array<AccessKindStyle, 4> k_access_styles{{
    {"R", "R \u2014 Read", {{57, 135, 229, 255}, {42, 120, 214, 255}}},
    {"W", "W \u2014 Write", {{201, 133, 0, 255}, {237, 161, 0, 255}}},
    {"RW", "RW \u2014 Read-modify-write", {{230, 103, 103, 255}, {227, 73, 72, 255}}},
    {"P", "P \u2014 Poll (async result)", {{144, 133, 233, 255}, {74, 58, 167, 255}}},
}};

constexpr ThemedColor k_signal_type_grey{{150, 150, 150, 255}, {110, 110, 110, 255}};
constexpr ThemedColor k_legend_text{{195, 194, 183, 255}, {82, 81, 78, 255}};

// The kind's numeric value is the index into k_access_styles, so the table must keep the
// enumerators' order. A value past the table gives null, which the caller has to test.
const AccessKindStyle* style_of(AccessTag tag) {
  const auto kind = static_cast<std::size_t>(access_kind(tag));
  return kind < k_access_styles.size() ? &k_access_styles[kind] : nullptr;
}

// The views point at string literals, so they stay valid after the return. The switch has no
// default; a value matching no case falls through to the empty text.
std::string_view timing_note(OutputTiming timing) {
  switch (timing) {
    case OutputTiming::Immediate: return "Immediate: W inline (mid-compute) \u2192 order jitters";
    case OutputTiming::ImmediateGrouped: return "Immediate (grouped): W flushed at cycle end (outlined)";
    case OutputTiming::Deferred: return "Deferred: W flushed at next edge (outlined) \u2192 R \u2192 P";
  }
  return "";
}

// Gives the short text written beside a port; as in timing_note, a value that matches no case gets
// an empty text.
std::string_view signal_type_label(SignalType type) {
  switch (type) {
    case SignalType::Integer: return "i32";
    case SignalType::Float: return "f32";
    case SignalType::Logic: return "Logic";
    case SignalType::Q31: return "Q1.31";
    case SignalType::Any: return "Any";
  }
  return "";
}

// A badge: a text on a filled rounded box, `padding` around the text on every side,
// the box's top-right corner at `top_right`; an outline of `outline_width` inside the
// box when that is above 0.
struct Badge {
  FontKind font;
  float padding, radius;
  Rgba fill, text;
  // Left at 0 by callers that want a plain filled badge; draw_badge then never reads `outline`.
  float outline_width = 0;
  Rgba outline{};
};

// The measured text plus padding sets the box, which grows left and down from `top_right`. A text
// of 10 by 4 with padding 1 gives a box of 12 by 6; with `top_right` at (100, 50) it spans (88,
// 50) to (100, 56) and the text starts at (89, 51).
void draw_badge(SheetPainter& painter, std::string_view text, Vec2 top_right, const Badge& b) {
  const Vec2 size = painter.text_size(text, b.font) + Vec2{2 * b.padding, 2 * b.padding};
  const Rect box{{top_right.x - size.x, top_right.y}, {top_right.x, top_right.y + size.y}};
  painter.rect_filled(box, b.radius, b.fill);
  // Drawn after the fill, which would otherwise cover an outline lying inside the box.
  if (b.outline_width > 0) painter.rect_stroke(box, b.radius, b.outline_width, b.outline, StrokePlacement::Inside);
  painter.text(box.min + Vec2{b.padding, b.padding}, {HAlign::Left, VAlign::Top}, text, b.font, b.text);
}

// Tags stack upwards from the bounds' bottom-right corner.
void draw_access_tags(SheetPainter& painter, const std::vector<AccessTag>& tags, const Rect& bounds, bool dark,
                      float z) {
  using namespace sheet_mm;
  const FontKind font{FontFamily::Monospace, k_tag_text * z};
  // This height comes from the font size, while draw_badge measures the text itself. The two agree
  // as long as the painter reports a line as high as its font size; the stacking below relies on
  // that.
  const float padding = k_tag_padding * z, height = font.size + 2 * padding;
  // Lower edge of the next tag, moved up after each one drawn. With a height of 3, a gap of 1 and
  // a start at 100, the tags' tops lie at 97, 93 and 89.
  float bottom = bounds.max.y;
  for (AccessTag tag : tags) {
    const AccessKindStyle* style = style_of(tag);
    // Skipping before `bottom` moves means an unknown kind leaves no hole in the stack.
    if (!style) continue;
    const Rgba color = style->color.on(dark);
    const std::string text = std::string(style->short_name) + std::to_string(access_sequence(tag));
    const Vec2 top_right{bounds.max.x, bottom - height};
    // An outlined tag takes the page background as fill and the kind's colour for both text and
    // outline; the others are white on the kind's colour.
    if (access_outlined(tag))
      draw_badge(painter, text, top_right,
                 {font, padding, k_badge_radius * z, painter.background_color(), color, k_tag_outline * z, color});
    else
      draw_badge(painter, text, top_right, {font, padding, k_badge_radius * z, color, k_white});
    bottom -= height + k_tag_gap * z;
  }
}

// Uses the same bottom-right corner as the first access tag, so a block may get one or the other
// but not both; draw_block_marks makes that choice.
void draw_execution_badge(SheetPainter& painter, std::size_t order, const Rect& bounds, float z) {
  using namespace sheet_mm;
  const FontKind font{FontFamily::Monospace, k_order_text * z};
  const float padding = k_order_padding * z;
  draw_badge(painter, std::to_string(order), {bounds.max.x, bounds.max.y - font.size - 2 * padding},
             {font, padding, k_badge_radius * z, painter.selected_color(), k_white});
}

// Vertical ports get their type to the right, horizontal ones above.
bool is_vertical_port(Direction direction, const BlockTransform& transform) {
  // The port's direction as drawn, after the block's rotation or mirroring. The 0.5 thresholds
  // absorb rounding in the transform, and x is tested before y: (0, -1) passes the first three
  // tests and is found vertical by the fourth.
  const Vec2 d = apply_transform(transform, direction_vector(direction));
  if (d.x > 0.5f) return false;
  if (d.y > 0.5f) return true;
  if (d.x < -0.5f) return false;
  if (d.y < -0.5f) return true;
  // Reached when neither component exceeds 0.5 in size; the untransformed direction then decides.
  return direction == Direction::Up || direction == Direction::Down;
}

void draw_signal_types(SheetPainter& painter, const Block& block, const std::vector<PrimitiveKind>& primitives,
                       const Rect& area, float scale, bool dark) {
  const FontKind font{FontFamily::Monospace, 1.9f * scale};
  const Rgba grey = k_signal_type_grey.on(dark);
  const Vec2 position = area.min + block.pos_mm * scale;
  // The offset is transformed in millimetres and then scaled, so the label follows its port when
  // the block is turned, while the gap of 1.3 mm is added afterwards and stays to the right or
  // above on the page.
  auto label = [&](Vec2 offset, Direction direction, SignalType type) {
    const Vec2 p = position + apply_transform(block.transform, offset) * scale;
    if (is_vertical_port(direction, block.transform))
      painter.text({p.x + 1.3f * scale, p.y}, {HAlign::Left, VAlign::Center}, signal_type_label(type), font, grey);
    else
      painter.text({p.x, p.y - 1.3f * scale}, {HAlign::Center, VAlign::Bottom}, signal_type_label(type), font, grey);
  };
  // Only inputs and outputs carry a signal type; the symbol's other primitives are passed over.
  for (const PrimitiveKind& primitive : primitives) {
    if (const auto* in = std::get_if<InputPrimitive>(&primitive))
      label(in->center_offset, in->direction, in->signal_type);
    else if (const auto* out = std::get_if<OutputPrimitive>(&primitive))
      label(out->center_offset, out->direction, out->signal_type);
  }
}

// In the bounds' top-left corner.
void draw_id_badge(SheetPainter& painter, ObjectId id, const Rect& bounds, float z) {
  using namespace sheet_mm;
  const std::string text = format_object_id(id);
  const FontKind font{FontFamily::Monospace, k_id_text * z};
  const float padding = k_id_padding * z;
  // draw_badge anchors at the right edge, so the width is worked out here first, with the same
  // padding on both sides, to make the left edge land on the bounds' left side.
  const float width = painter.text_size(text, font).x + 2 * padding;
  draw_badge(painter, text, {bounds.min.x + width, bounds.min.y},
             {font, padding, k_badge_radius * z, k_id_badge_color, k_white});
}

}  // namespace

bool is_dark_background(Rgba background) {
  // Weighted brightness on a scale of 0 to 255, alpha ignored. For (200, 100, 0) it is 59.8 + 58.7
  // + 0 = 118.5, which counts as dark.
  return 0.299 * background.r + 0.587 * background.g + 0.114 * background.b < 128;
}

// Must run after the symbol is drawn, since each mark is placed from `screen_bounds` or the
// block's position. Later marks lie over earlier ones.
void draw_block_marks(SheetPainter& painter, const Sheet& sheet, const Block& block, const RenderContext& context,
                      const AccessTags* tags, const Rect& area, float scale) {
  // A symbol that drew nothing has no place for marks.
  const Rect& bounds = block.screen_bounds;
  if (bounds.is_empty()) return;

  // Validation callouts, pointing at the top centre of the drawn symbol.
  for (const ValidationIssue& issue : sheet.issues)
    if (issue.block_id == block.id)
      painter.issue_callout(issue.message, painter.error_color(), {(bounds.min.x + bounds.max.x) / 2, bounds.min.y},
                            scale);

  if (context.highlights.contains(block.id) && bounds.max.x > bounds.min.x)
    painter.rect_stroke(bounds.expanded(sheet_mm::k_highlight_gap * scale), sheet_mm::k_highlight_radius * scale,
                        sheet_mm::k_highlight_line * scale, k_highlight_orange, StrokePlacement::Outside);

  const bool dark = is_dark_background(painter.background_color());
  if (sheet.show_execution_order) {
    const std::vector<AccessTag>* block_tags = nullptr;
    // A block found in the map counts as tagged even if its list is empty, and then shows no
    // execution-order badge either.
    if (tags)
      if (const auto it = tags->find(block.id); it != tags->end()) block_tags = &it->second;
    if (block_tags)
      draw_access_tags(painter, *block_tags, bounds, dark, scale);
    else if (block.execution_order)
      draw_execution_badge(painter, *block.execution_order, bounds, scale);
  }

  // The port positions come from the symbol's primitives, so a block without a symbol in the
  // catalogue gets no type labels.
  if (sheet.show_signal_types)
    if (const std::vector<PrimitiveKind>* primitives = block_symbol(block, context.catalogue))
      draw_signal_types(painter, block, *primitives, area, scale, dark);

  if (sheet.show_block_ids) draw_id_badge(painter, block.id, bounds, scale);
}

void draw_access_legend(SheetPainter& painter, const AccessTags& tags, const Rect& area, OutputTiming timing,
                        float z) {
  using namespace sheet_mm;
  if (tags.empty()) return;
  const bool dark = is_dark_background(painter.background_color());
  const Rgba text_color = k_legend_text.on(dark);
  const FontKind font{FontFamily::Monospace, k_legend_text_size * z};
  const std::string_view note = timing_note(timing);

  // The box is as wide as the longer of the note and the widest row, where a row also needs the
  // swatch column. Only the width follows the content: the height is a fixed size, so another
  // access kind needs a larger k_legend_height.
  float width = painter.text_size(note, font).x;
  for (const AccessKindStyle& style : k_access_styles)
    width = std::max(width, painter.text_size(style.legend_line, font).x + k_legend_swatch_column * z);
  const float padding = k_legend_padding * z;
  const Rect box = Rect::from_min_size(area.min + Vec2{k_legend_inset, k_legend_inset} * z,
                                       {width + 2 * padding, k_legend_height * z});
  painter.rect_filled(box, k_legend_radius * z, painter.background_color());
  painter.rect_stroke(box, k_legend_radius * z, k_thin_line * z, painter.grid_color(), StrokePlacement::Inside);
  painter.text(box.min + Vec2{padding, padding}, {HAlign::Left, VAlign::Top}, note, font, text_color);
  for (std::size_t r = 0; r < k_access_styles.size(); ++r) {
    // Rows are evenly spaced down from the box's top, in table order: row 0 at the first-row
    // offset, row 2 two pitches lower.
    const float y = box.min.y + (k_legend_first_row + k_legend_row_pitch * static_cast<float>(r)) * z;
    const Rect swatch = Rect::from_min_size({box.min.x + padding, y}, {k_legend_swatch * z, k_legend_swatch * z});
    painter.rect_filled(swatch, k_badge_radius * z, k_access_styles[r].color.on(dark));
    painter.text({box.min.x + k_legend_text_x * z, y}, {HAlign::Left, VAlign::Top}, k_access_styles[r].legend_line,
                 font, text_color);
  }
}

}  // namespace qv
