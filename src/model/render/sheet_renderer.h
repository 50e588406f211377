// The sheet renderer: draws one sheet (page, grid, drawing-area border, frame and title
// block, blocks with their marks, wires, junctions and data labels) onto any
// SheetPainter, the same code for the canvas and for PDF pages. While drawing it
// records the on-screen geometry that the canvas hit-tests in the next frame, and it
// runs the sheet's pending analysis.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"
#include "hardware/hardware_registry.h"
#include "model/block_registry.h"
#include "model/output_timing.h"
#include "model/primitives/sheet_painter.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/sheet.h"

namespace qv {

// A callout at input `port` of `block` saying `text`, drawn while nothing drives that
// input (the inputs a run read as 0).
struct InputCallout {
  ObjectId block;
  std::string_view port;
  std::string_view text;
};

// A callout of a refusal (a flat-model error that stopped a run) at a block of this
// sheet, in the error colour as the sheet's own conflicts are: at its input `port`,
// which is drawn in error, unless that input shows an error of its own; above the block
// when `port` is empty or names no input of the block.
struct ErrorCallout {
  ObjectId block;
  std::string_view port;
  std::string_view text;
};

// What the renderer reads of the editor besides the sheet.
struct RenderContext {
  const BlockRegistry& catalogue;
  const HardwareRegistry& hardware;   // for the validation run by the analysis refresh
  const Selection& selection;         // applies when its sheet is this sheet's runtime name
  const std::set<ObjectId>& highlights;  // drawn highlighted on whatever sheet they are
  std::optional<ObjectId> text_edit_block;  // block whose text is being edited in place
  std::span<const InputCallout> input_callouts = {};  // of this sheet's blocks
  std::span<const ErrorCallout> error_callouts = {};  // of this sheet's blocks
  // When given, receives a line ("# …") for each change the drawing makes to fit the
  // page: title-block values set smaller or cut, blocks and labels the page edge cuts.
  std::vector<std::string>* notes = nullptr;
};

// Where the page lies in painter units: its top-left corner and the painter units per
// millimetre (with the inverse, which the caller has at hand).
struct PagePlacement {
  Vec2 origin;
  float scale = 1;
  float inverse_scale = 1;
};

// The page and the drawing area (the page inside the margins), in painter units.
Rect page_rect(const Sheet& sheet, Vec2 origin, float scale);
Rect drawing_area_rect(const Sheet& sheet, Vec2 origin, float scale);

// Draws `sheet`. Besides drawing it writes each drawn block's screen bounds and
// recorded bounds (millimetres, for culling in the next drawing), each wire's screen
// points and selected mark, and runs the analysis when the sheet asks for it.
void render_sheet(SheetPainter& painter, Sheet& sheet, const RenderContext& context, SheetNumbering numbering,
                  OutputTiming timing, const PagePlacement& placement);

// The grid of a drawing area `area` (painter units) with spacing `spacing`: the part
// of the area inside `clip` and the index range of the lines or dots there, none on
// the border. Empty (first > last) when nothing is visible.
struct GridRange {
  Rect region;
  int first_column = 1, last_column = 0;
  int first_row = 1, last_row = 0;
};
GridRange grid_range(const Rect& area, const Rect& clip, float spacing);

}  // namespace qv
