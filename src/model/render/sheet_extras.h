// The parts of a sheet drawing around the symbols, each called by the renderer at its
// place in the drawing order: the ISO 5457 frame and ISO 7200 title block, the marks of
// blocks (callouts, highlight outline, access tags or execution order, signal types,
// ids) with the access legend, and the wires (state colours, crossing hops, handles)
// with their junction dots and the data labels.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "model/output_timing.h"
#include "model/primitives/sheet_painter.h"
#include "model/project.h"
#include "model/render/sheet_renderer.h"
#include "model/sheet.h"
#include "model/topology/sheet_analysis.h"

namespace qv {

// Fixed colours of the sheet drawing, the same on every theme and in PDF.
inline constexpr Rgba k_selection_blue{0, 119, 204, 255};
inline constexpr Rgba k_highlight_orange{255, 165, 0, 255};
inline constexpr Rgba k_unconnected_grey{160, 160, 160, 255};
inline constexpr Rgba k_warning_amber{200, 110, 0, 255};  // callouts that warn without refusing

// ---- Frame and title block (after the drawing-area border `area`, before the blocks) ----

// The zoned border when the sheet shows it, then the title block in the area's
// bottom-right corner. Zone marks are left out when the area's width or height is
// not a length of 0 … 10,000 mm. A value too wide for its cell is set smaller, down
// to a legible least size, then cut with an ellipsis; each such change adds a line
// to `notes` when it is given.
void draw_frame_and_title_block(SheetPainter& painter, const Sheet& sheet, const Rect& area, float scale,
                                SheetNumbering numbering, std::vector<std::string>* notes);

// ---- Block marks and access legend ----

// Hardware access tags by block, as assign_io_access_order gives them.
using AccessTags = std::unordered_map<ObjectId, std::vector<AccessTag>>;

// Whether `background` counts as dark (luminance below 128): picks the mark colours.
bool is_dark_background(Rgba background);

// After each drawn block: its validation callouts, highlight outline, access tags (when
// `tags` is given and holds the block) or else its execution-order badge, the signal
// types of its ports and its id, as the sheet's view flags ask. `tags` is null when
// the sheet does not show execution order.
void draw_block_marks(SheetPainter& painter, const Sheet& sheet, const Block& block, const RenderContext& context,
                      const AccessTags* tags, const Rect& area, float scale);

// After all blocks, when some block has tags: the key of the tag colours under a note
// on the output timing, in the area's top-left corner.
void draw_access_legend(SheetPainter& painter, const AccessTags& tags, const Rect& area, OutputTiming timing,
                        float scale);

// ---- Wires, junctions and data labels (after the analysis refresh) ----

// Every wire in sheet order, then the junction dots where a wire end meets another
// wire, then the data labels. Writes each wire's `marked` and `drawn_points` (its own
// vertices, no hop points) and each label's `screen_bounds`.
void draw_wires_junctions_and_labels(SheetPainter& painter, Sheet& sheet, const RenderContext& context,
                                     const Rect& area, float scale);

}  // namespace qv
