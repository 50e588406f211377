// The parts of a sheet drawing that arrive with their own features: the ISO 5457
// frame and ISO 7200 title block, the marks of blocks (callouts, highlight outline,
// access tags, execution order, signal types, ids) with the access legend, and the
// finished wire drawing (crossing hops, junction dots, data labels). The renderer
// calls them at their places in the drawing order. Of all these only the validation
// callouts are drawn so far; the others draw nothing yet.
#pragma once

#include "codegen/output_timing.h"
#include "model/primitives/sheet_painter.h"
#include "model/project.h"
#include "model/render/sheet_renderer.h"
#include "model/sheet.h"

namespace qv {

// After the drawing-area border (`area`), before the blocks.
void draw_frame_and_title_block(SheetPainter& painter, const Sheet& sheet, const Rect& area, float scale,
                                SheetNumbering numbering);

// After each drawn block.
void draw_block_marks(SheetPainter& painter, const Sheet& sheet, const Block& block, const RenderContext& context,
                      const Rect& area, float scale, OutputTiming timing);

// After all blocks.
void draw_access_legend(SheetPainter& painter, const Sheet& sheet, const Rect& area, OutputTiming timing);

// After the wires: junction dots, then the data labels (which record their screen
// rectangles).
void draw_junctions_and_labels(SheetPainter& painter, Sheet& sheet, const RenderContext& context, const Rect& area,
                               float scale);

}  // namespace qv
