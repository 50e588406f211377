// The body of the "Label Properties" window: a data label's name and direction.
#pragma once

#include <cstddef>

#include "model/sheet.h"

namespace qv {

struct App;

// Typing renames the label at once, after one undo snapshot taken when the name field
// takes the keyboard; choosing another direction records one snapshot and turns it.
// Either change asks for the sheet's analysis again.
void show_label_properties(App& app, Sheet& sheet, std::size_t label_index);

}  // namespace qv
