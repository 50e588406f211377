// The Simulate action's word on inputs that nothing drives: the run goes ahead, each
// such input reading 0, and the user is told which ones they are.
#pragma once

#include "control/ui_state.h"
#include "model/project.h"

namespace qv {

// After flattening (`origins` names the sheets the run is made of, whose sources the
// analysis of every sheet has just set): each unconnected input becomes one warning
// line on the standard error stream and in the log, and a callout at the input on its
// sheet (UiState::unconnected_inputs, in place of the last run's).
void warn_unconnected_inputs(UiState& app, const Project& project, const BlockOrigins& origins);

}  // namespace qv
