#include "model/render/sheet_extras.h"

namespace qv {

void draw_frame_and_title_block(SheetPainter&, const Sheet&, const Rect&, float, SheetNumbering) {}

void draw_block_marks(SheetPainter&, const Sheet&, const Block&, const RenderContext&, const Rect&, float,
                      OutputTiming) {}

void draw_access_legend(SheetPainter&, const Sheet&, const Rect&, OutputTiming) {}

void draw_junctions_and_labels(SheetPainter&, Sheet&, const RenderContext&, const Rect&, float) {}

}  // namespace qv
