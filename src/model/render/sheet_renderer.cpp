/*
 * Draws one sheet through a SheetPainter: page, grid, frame, blocks with their marks, access
 * legend, then wires and labels. Model lengths are millimetres from the drawing area's corner,
 * turned into painter units by the placement's scale and back by its inverse. Drawing also writes
 * to the sheet: each block's bounds are recorded, and the recorded ink decides in the next drawing
 * whether the block can be skipped. The order of steps matters, because later ones paint over
 * earlier ones and the closing notes read bounds that the drawing has just set.
 */
#include "model/render/sheet_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "model/block_reference.h"
#include "model/grid.h"
#include "model/ports.h"
#include "model/primitives/render_primitive.h"
#include "model/render/sheet_extras.h"
#include "model/render/sheet_sizes.h"
#include "model/topology/sheet_analysis.h"

namespace qv {

namespace {

constexpr float k_min_grid_spacing = 5.0f;  // painter units; a finer grid is not drawn

// Recorded bounds exist once a drawing produced something: max > min on both axes.
bool has_extent(const Rect& r) { return r.max.x > r.min.x && r.max.y > r.min.y; }

void draw_grid(SheetPainter& painter, const Rect& area, float spacing, Rgba color) {
  const GridStyle style = painter.grid_style();
  // Written as a negated comparison so that a NaN spacing also ends here, before it is used as a
  // divisor.
  if (style == GridStyle::None || !(spacing >= k_min_grid_spacing)) return;
  const GridRange g = grid_range(area, painter.clip_rect(), spacing);
  const Rect& region = g.region;
  if (style == GridStyle::Lines) {
    for (int i = g.first_column; i <= g.last_column; ++i) {
      // Each position is computed from its index rather than by adding up spacings, so rounding
      // does not build up across the page.
      const float x = area.min.x + static_cast<float>(i) * spacing;
      painter.line_segment({x, region.min.y}, {x, region.max.y}, 1, color);
    }
    for (int j = g.first_row; j <= g.last_row; ++j) {
      const float y = area.min.y + static_cast<float>(j) * spacing;
      painter.line_segment({region.min.x, y}, {region.max.x, y}, 1, color);
    }
    return;
  }
  for (int j = g.first_row; j <= g.last_row; ++j)
    for (int i = g.first_column; i <= g.last_column; ++i)
      painter.circle_filled({area.min.x + static_cast<float>(i) * spacing, area.min.y + static_cast<float>(j) * spacing},
                            1, color);
}

// Ids of the blocks that some validation finding names, sorted for lookup.
std::vector<ObjectId> blocks_with_issues(const Sheet& sheet) {
  std::vector<ObjectId> ids;
  ids.reserve(sheet.issues.size());
  for (const ValidationIssue& issue : sheet.issues) ids.push_back(issue.block_id);
  // draw_block looks ids up by binary search, which needs this order. A block with several
  // findings appears several times, which does no harm.
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool any_input_in_error(const Block& block) {
  return std::any_of(block.input_sources.begin(), block.input_sources.end(),
                     [](const auto& entry) { return entry.second.is_error(); });
}

// The callout at the input `port` of `block` while nothing drives that input.
const InputCallout* input_callout(const RenderContext& context, const Block& block, std::string_view port) {
  // The first callout for this block and port decides; later ones for the same port are not looked
  // at.
  for (const InputCallout& callout : context.input_callouts) {
    if (callout.block != block.id || callout.port != port) continue;
    const auto source = block.input_sources.find(std::string(port));
    // An input without any recorded source counts as undriven, just like one recorded as
    // unconnected.
    return source == block.input_sources.end() || source->second.is_unconnected() ? &callout : nullptr;
  }
  return nullptr;
}

bool has_error_callout(const RenderContext& context, const Block& block) {
  return std::any_of(context.error_callouts.begin(), context.error_callouts.end(),
                     [&](const ErrorCallout& c) { return c.block == block.id; });
}

// Passes a block's drawing on to the painter and gathers the extent of all it inks,
// which culling needs: the rectangles that primitives return leave out pin lines, port
// names, marks and callouts.
class InkExtent final : public ForwardingPainter {
 public:
  using ForwardingPainter::ForwardingPainter;
  // Painter units, growing with each call below; draw_block reads it once the block and its marks
  // are done.
  Rect extent = Rect::empty();

  void fill_page(const Rect& page, float radius) override {
    inner_.fill_page(page, radius);
    extent = extent.united(page);
  }
  void rect_filled(const Rect& r, float radius, Rgba color) override {
    inner_.rect_filled(r, radius, color);
    extent = extent.united(r);
  }
  void rect_stroke(const Rect& r, float radius, float width, Rgba color, StrokePlacement placement) override {
    inner_.rect_stroke(r, radius, width, color, placement);
    // The stroke's path depends on its placement, and the ink reaches half the line width beyond
    // that path on each side.
    extent = extent.united(stroke_path_rect(r, width, placement).expanded(width / 2));
  }
  void line_segment(Vec2 a, Vec2 b, float width, Rgba color) override {
    inner_.line_segment(a, b, width, color);
    extent = extent.united(Rect::from_points(a, b).expanded(width / 2));
  }
  void polyline(std::span<const Vec2> points, float width, Rgba color) override {
    inner_.polyline(points, width, color);
    Rect box = Rect::empty();
    for (Vec2 p : points) box.include(p);
    extent = extent.united(box.expanded(width));  // mitred corners reach past half the width
  }
  void dashed_line_segment(Vec2 a, Vec2 b, float width, Rgba color) override {
    inner_.dashed_line_segment(a, b, width, color);
    extent = extent.united(Rect::from_points(a, b).expanded(width / 2));
  }
  void circle_filled(Vec2 center, float radius, Rgba color) override {
    inner_.circle_filled(center, radius, color);
    extent = extent.united(Rect{center, center}.expanded(radius));
  }
  void convex_polygon(std::span<const Vec2> points, Rgba color) override {
    inner_.convex_polygon(points, color);
    for (Vec2 p : points) extent.include(p);
  }
  Rect text(Vec2 pos, TextAnchor anchor, std::string_view text, FontKind font, Rgba color, float angle) override {
    const Rect box = inner_.text(pos, anchor, text, font, color, angle);
    if (angle == 0) {
      extent = extent.united(box);
    } else {
      // The box turned about the anchor position.
      const float c = std::cos(angle), s = std::sin(angle);
      for (Vec2 corner : {box.min, box.max, Vec2{box.min.x, box.max.y}, Vec2{box.max.x, box.min.y}}) {
        const Vec2 d = corner - pos;
        // Rotation of the corner's offset from the anchor: at a quarter turn (c = 0, s = 1) the
        // offset (10, 0) becomes (0, 10). All four corners are needed, as any of them can end up
        // outermost.
        extent.include(pos + Vec2{c * d.x - s * d.y, s * d.x + c * d.y});
      }
    }
    // The caller gets the inner painter's box unturned; only `extent` takes the turned corners.
    return box;
  }
  void issue_callout(std::string_view message, Rgba color, Vec2 target, float scale) override {
    inner_.issue_callout(message, color, target, scale);
    // The target is included separately because the callout's box may lie away from the point it
    // refers to.
    extent = extent.united(issue_callout_box(inner_, message, target, scale)).include(target);
  }
};

// State of one drawing shared by the block and wire steps.
struct Drawing {
  SheetPainter& painter;
  Sheet& sheet;
  const RenderContext& context;
  const PagePlacement& placement;
  const AccessTags* tags;  // when the sheet shows execution order
  Rect area;  // drawing area, painter units
  // The painter's clip once the page clip is in force, used to cull blocks.
  Rect clip;
  bool selection_applies;
  // Sorted, as binary_search in draw_block requires.
  std::vector<ObjectId> faulty_blocks;
};

// Draws one block and records three rectangles: `screen_bounds` in painter units, and `bounds_mm`
// and `ink_bounds_mm` in millimetres. A culled block returns early with empty `screen_bounds` but
// keeps both millimetre rectangles, so it can be tested again when the view moves.
void draw_block(Drawing& d, Block& block) {
  const float scale = d.placement.scale;
  const float inverse = d.placement.inverse_scale;
  const bool selected = d.selection_applies && !d.context.selection.blocks.empty() &&
                        d.context.selection.blocks.contains(block.id);
  block.screen_bounds = Rect::empty();
  // Error state for the block as a whole, used for every primitive except the inputs, which are
  // judged one by one in the loop.
  const bool has_error = any_input_in_error(block) ||
                         std::binary_search(d.faulty_blocks.begin(), d.faulty_blocks.end(), block.id) ||
                         has_error_callout(d.context, block);

  // Culling by all that an earlier drawing inked; a block never drawn is drawn.
  if (has_extent(block.ink_bounds_mm)) {
    // Kept in millimetres, the ink stays usable after zooming or scrolling: ink from 10 to 30 mm,
    // with the area at 100 and a scale of 2, lies at 120 to 160 now.
    const Rect on_page{d.area.min + block.ink_bounds_mm.min * scale, d.area.min + block.ink_bounds_mm.max * scale};
    if (!d.clip.intersects(on_page)) return;
  }

  const std::vector<PrimitiveKind>* primitives = block_symbol(block, d.context.catalogue);
  if (!primitives) {
    std::printf("Block type index %zu out of bounds\n", block.block_type_index);
    return;
  }

  // The text being edited in place is drawn by the editor, not twice.
  const ParameterMap* parameters = &block.parameter_values;
  // Declared outside the branch because `parameters` may point to it throughout the loop. The
  // block's own values are left unchanged.
  ParameterMap edited;
  if (d.context.text_edit_block == block.id) {
    edited = block.parameter_values;
    edited.insert_or_assign("text", ParameterValue::string_value(""));
    parameters = &edited;
  }

  const bool annotation = block.block_type_id == "Annotation";
  const Vec2 position = d.area.min + block.pos_mm * scale;
  InkExtent painter(d.painter);
  // Addresses of elements in the context's list, which therefore must not change while the block
  // is drawn.
  std::vector<const ErrorCallout*> placed_callouts;  // those drawn at an input
  for (const PrimitiveKind& primitive : *primitives) {
    bool error = has_error;
    std::optional<std::string_view> message;
    if (const auto* input = std::get_if<InputPrimitive>(&primitive)) {
      // An input starts without error, so a fault on one port does not mark its neighbours.
      error = false;
      if (!block.input_sources.empty())
        if (auto it = block.input_sources.find(input->name); it != block.input_sources.end())
          if (const auto* fault = std::get_if<SignalSource::Error>(&it->second.value)) {
            error = true;
            if (fault->message) message = *fault->message;
          }
      for (const ErrorCallout& callout : d.context.error_callouts) {
        // Callouts without a port are left for the block-level step after the loop.
        if (callout.block != block.id || callout.port.empty() || callout.port != input->name) continue;
        placed_callouts.push_back(&callout);
        // A fault recorded in the input's source keeps its own message; otherwise the first
        // matching callout supplies the text.
        if (!error) error = true, message = callout.text;
      }
    }
    const Rect drawn = render_primitive(primitive, painter, selected, error, message, *parameters, position, scale,
                                        block.transform, annotation);
    block.screen_bounds = block.screen_bounds.united(drawn);
    // The undriven-input warning gives way to an error at the same port. Its target is the port's
    // centre after the block's transform.
    if (const auto* input = std::get_if<InputPrimitive>(&primitive); input && !error)
      if (const InputCallout* callout = input_callout(d.context, block, input->name))
        painter.issue_callout(callout->text, k_warning_amber,
                              position + apply_transform(block.transform, input->center_offset) * scale, scale);
  }
  // Undoes the conversion to painter units: with the area at 100 and an inverse scale of 0.5, an
  // edge at 160 is recorded as 30 mm.
  block.bounds_mm = {(block.screen_bounds.min - d.area.min) * inverse, (block.screen_bounds.max - d.area.min) * inverse};
  // The rest are callouts that name no port, or one that matched none of the symbol's inputs. They
  // point at the symbol's top centre, and comparing addresses keeps two callouts with equal text
  // apart.
  if (!block.screen_bounds.is_empty())
    for (const ErrorCallout& callout : d.context.error_callouts)
      if (callout.block == block.id &&
          std::find(placed_callouts.begin(), placed_callouts.end(), &callout) == placed_callouts.end())
        painter.issue_callout(callout.text, painter.error_color(),
                              {(block.screen_bounds.min.x + block.screen_bounds.max.x) / 2, block.screen_bounds.min.y},
                              scale);

  // Goes through the extent-gathering painter, so marks count as ink: a block whose symbol is off
  // screen is still drawn while a mark of it shows. Hence `extent` is read only after this call.
  draw_block_marks(painter, d.sheet, block, d.context, d.tags, d.area, scale);
  const Rect ink = painter.extent.united(block.screen_bounds);
  block.ink_bounds_mm = ink.is_empty() ? Rect::empty() : Rect{(ink.min - d.area.min) * inverse, (ink.max - d.area.min) * inverse};
}

// The page in model millimetres (from the drawing area's corner).
Rect page_mm(const Sheet& sheet) {
  // The origin is the drawing area's corner, so the page starts at minus the margins: a 420 by 297
  // page with margins of 20 left and 10 top spans (-20, -10) to (400, 287).
  const Vec2 corner{-sheet.margin_left_mm, -sheet.margin_top_mm};
  return {corner, corner + sheet.area.size()};
}

// Whether `r` (millimetres) reaches past `page` by more than a hundredth of a millimetre.
bool past_page(const Rect& r, const Rect& page) {
  // Without this slack, rounding in the conversion to painter units and back could report a block
  // that lies exactly on the edge.
  constexpr float k_slack_mm = 0.01f;
  return r.min.x < page.min.x - k_slack_mm || r.min.y < page.min.y - k_slack_mm ||
         r.max.x > page.max.x + k_slack_mm || r.max.y > page.max.y + k_slack_mm;
}

// A note for each block and label that reaches past the page edge, which cuts it on
// the canvas and on paper alike. Blocks are judged by their recorded bounds, which
// stay while a block is culled, so the notes do not change as the canvas scrolls.
void note_cut_at_page_edge(const Sheet& sheet, const BlockRegistry& catalogue, const Rect& area, float inverse_scale,
                           std::vector<std::string>& notes) {
  const Rect page = page_mm(sheet);
  for (const Block& block : sheet.blocks)
    if (has_extent(block.bounds_mm) && past_page(block.bounds_mm, page))
      notes.push_back("# Block " + block_reference(catalogue, block, sheet.sheet_name, block.id) +
                      " reaches past the page edge, which cuts it.");
  for (const DataLabel& label : sheet.data_labels) {
    if (label.screen_bounds.is_empty()) continue;
    // `area` and `inverse_scale` must belong to the drawing that set these label bounds, or the
    // millimetres come out wrong.
    const Rect mm{(label.screen_bounds.min - area.min) * inverse_scale,
                  (label.screen_bounds.max - area.min) * inverse_scale};
    if (past_page(mm, page))
      notes.push_back("# Label \"" + label.name + "\" reaches past the page edge, which cuts it.");
  }
}

}  // namespace

Rect page_rect(const Sheet& sheet, Vec2 origin, float scale) {
  return {origin, origin + sheet.area.size() * scale};
}

// With the origin at (0, 0), a scale of 2, a 100 mm wide page and side margins of 10 and 5, the
// area runs from x = 20 to x = 190.
Rect drawing_area_rect(const Sheet& sheet, Vec2 origin, float scale) {
  const Vec2 size = sheet.area.size();
  return {origin + Vec2{sheet.margin_left_mm, sheet.margin_top_mm} * scale,
          origin + Vec2{size.x - sheet.margin_right_mm, size.y - sheet.margin_bottom_mm} * scale};
}

GridRange grid_range(const Rect& area, const Rect& clip, float spacing) {
  const Rect region{{std::max(area.min.x, clip.min.x), std::max(area.min.y, clip.min.y)},
                    {std::min(area.max.x, clip.max.x), std::min(area.max.y, clip.max.y)}};
  GridRange g;
  g.region = region;
  if (region.min.x > region.max.x || region.min.y > region.max.y) return g;
  // Clip rectangles can be far larger than the page; keep the indices in range.
  auto index = [](float v) { return static_cast<int>(std::clamp(v, -1e9f, 1e9f)); };
  // Index 0 would fall on the area's own edge, which the border already covers, so counting starts
  // at 1. Rounding down may include one line just before the visible region.
  g.first_column = std::max(1, index(std::floor((region.min.x - area.min.x) / spacing)));
  // The 0.1 leaves out a line that would fall on the far border: a width of 100 at spacing 10
  // gives floor(9.99) = 9, not 10.
  g.last_column = std::min(index(std::floor((area.width() - 0.1f) / spacing)),
                           index(std::ceil((region.max.x - area.min.x) / spacing)));
  g.first_row = std::max(1, index(std::floor((region.min.y - area.min.y) / spacing)));
  g.last_row = std::min(index(std::floor((area.height() - 0.1f) / spacing)),
                        index(std::ceil((region.max.y - area.min.y) / spacing)));
  return g;
}

void render_sheet(SheetPainter& painter, Sheet& sheet, const RenderContext& context, SheetNumbering numbering,
                  OutputTiming timing, const PagePlacement& placement) {
  const float scale = placement.scale;
  const Rect area = drawing_area_rect(sheet, placement.origin, scale);

  const Rect page = page_rect(sheet, placement.origin, scale);
  // Filled before the clip begins, so the fill itself is not cut to the page.
  painter.fill_page(page, 10 * scale);
  // The page edge cuts the drawing, on the screen as on paper.
  painter.begin_clip(page);
  draw_grid(painter, area, k_grid_mm * scale, painter.grid_color());
  painter.rect_stroke(area, 0, sheet_mm::k_wide_line * scale, painter.line_color(), StrokePlacement::Centred);
  draw_frame_and_title_block(painter, sheet, area, scale, numbering, context.notes);

  AccessTags tags;
  // Left empty when the order is not shown, which also keeps draw_access_legend from drawing.
  if (sheet.show_execution_order) tags = assign_io_access_order(sheet.blocks, timing);
  const bool selection_applies = context.selection.belongs_to(sheet.file_path);
  // Holds references and a pointer to `tags`, so it must not outlive this call. The clip is read
  // here, after begin_clip.
  Drawing d{painter, sheet, context, placement, sheet.show_execution_order ? &tags : nullptr, area,
            painter.clip_rect(), selection_applies, blocks_with_issues(sheet)};
  for (Block& block : sheet.blocks) draw_block(d, block);
  draw_access_legend(painter, tags, area, timing, scale);

  // Blocks above show the previous analysis; the wires and labels below the fresh one.
  if (sheet.needs_analysis) refresh_sheet_analysis(sheet, context.catalogue, context.hardware);

  // Sets the labels' `screen_bounds`, so it has to come before the page-edge notes.
  draw_wires_junctions_and_labels(painter, sheet, context, area, scale);
  painter.end_clip();
  if (context.notes) note_cut_at_page_edge(sheet, context.catalogue, area, placement.inverse_scale, *context.notes);
}

}  // namespace qv
