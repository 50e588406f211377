// The generic blocks of the state-machine and mode-selector machinery: a Transition
// block's guard and a _ModeLifecycle block.
#pragma once

#include "base/result.h"
#include "model/flattener/transition_conditions.h"
#include "model/parameter.h"
#include "simulation/generic_block.h"

namespace qv {

// The generic block of a Transition block from its "conditions" (display text; "[]"
// when absent) and "pickup_time" (Float; 0 otherwise): inputs "in" (Logic) and the
// condition signals in name order, output "out" (Logic), no parameters. Fails when the
// generated code does not compile (a signal name that is no block-language name), and
// then fills `uncompiled` as GenericBlock::create does.
Result<GenericBlock> build_transition_block(const ParameterMap& parameters,
                                            GenericBlock::Uncompiled* uncompiled = nullptr);

// The generic block of a _ModeLifecycle block: "state_active" is true while the Integer
// input "select" equals the block's "subsystem_index" (Int; 0 otherwise).
Result<GenericBlock> build_mode_lifecycle_block(const ParameterMap& parameters,
                                                GenericBlock::Uncompiled* uncompiled = nullptr);

}  // namespace qv
