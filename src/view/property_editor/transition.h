// The editor of a Transition block's "conditions": one row per condition with its
// signal, operator and value, "+ Add Condition", and the guard summed up in grey.
// Every change writes the whole list back in compact JSON through the working copy.
#pragma once

#include "view/property_editor/value_editors.h"

namespace qv {

// Each change asks for one undo snapshot (a choice, an added or removed condition, the
// value field taking the keyboard) and commits.
void show_conditions_editor(ParameterEditContext& ctx);

}  // namespace qv
