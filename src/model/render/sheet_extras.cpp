/*
 * Draws a block's validation callouts, one for each of the sheet's findings that carries the
 * block's id, placed from the bounds its symbol left on the screen.
 */
#include "model/render/sheet_extras.h"

namespace qv {

void draw_frame_and_title_block(SheetPainter&, const Sheet&, const Rect&, float, SheetNumbering) {}

void draw_block_marks(SheetPainter& painter, const Sheet& sheet, const Block& block, const RenderContext&,
                      const Rect&, float scale, OutputTiming) {
  // Validation callouts, pointing at the top centre of the drawn symbol.
  const Rect& bounds = block.screen_bounds;
  // Without bounds there is no top edge to point at, so the findings are not drawn.
  if (bounds.is_empty()) return;
  for (const ValidationIssue& issue : sheet.issues)
    if (issue.block_id == block.id)
      painter.issue_callout(issue.message, painter.error_color(), {(bounds.min.x + bounds.max.x) / 2, bounds.min.y},
                            scale);
}

void draw_access_legend(SheetPainter&, const Sheet&, const Rect&, OutputTiming) {}

void draw_junctions_and_labels(SheetPainter&, Sheet&, const RenderContext&, const Rect&, float) {}

}  // namespace qv
