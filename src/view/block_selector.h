// The Add Block window ("Add Block", 300 points wide at the top right; its frame step
// show_block_selector is in view/frame_hooks.h): every frame while it is open, the
// palette of the active sheet (model/block_palette.h) in the panel of
// view/block_palette.h, and the acting on the user's choice: the new blocks wait in
// App::pending_placement for the canvas click that places them.
#pragma once

#include "model/block_palette.h"

namespace qv {

struct App;

// Acts on the frame's choice: builds what it asks for (adding the sheets it needs),
// leaves the result as the pending placement, clears the selection, takes the
// Selector tool and closes the window. A close request without a choice only closes.
void act_on_palette_selection(App& app, const PaletteSelection& selection, PaletteData& data);

}  // namespace qv
