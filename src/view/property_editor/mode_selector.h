// The editor of a ModeSelector block's "subsystem_sheets": one row per mode sheet with
// its state id, its name (red when no such subsystem sheet exists) and a delete
// button; "+ Add sheet..." for the project's other subsystem sheets; the notes port
// synchronisation left on the block; and a field with "+" that asks for a new sheet.
#pragma once

#include "view/property_editor/value_editors.h"

namespace qv {

// The names go back through the working copy; the state ids ("mode_indices") are
// written into the block itself (`block_changed`). A state id field taking the
// keyboard, a delete and an added sheet each record one undo snapshot; "+" queues
// SheetAction::AddModeSheet.
void show_mode_sheet_editor(ParameterEditContext& ctx);

}  // namespace qv
