// The in-place editor of an annotation block's text, shown over the canvas while
// `App::edit_active` is set (a double click on the annotation starts it).
#pragma once

#include "base/geometry.h"
#include "model/sheet.h"

namespace qv {

struct App;

// Shows the editor centred on the edited block, `drawing_area` being the sheet's
// drawing area on screen at `scale` points per millimetre: monospace text 4 mm high
// in the annotation colour of the GUI's colour set, the field at least 8 × 4 mm. It
// takes the keyboard when it opens; Enter starts a new line, Shift+Enter or leaving
// the field keeps the text (one undo step), Escape drops it. A block that is gone
// ends the edit.
void show_inline_text_editor(App& app, Sheet& sheet, const Rect& drawing_area, float scale);

}  // namespace qv
