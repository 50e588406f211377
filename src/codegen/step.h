// The generated step: `begin_step` (pre-step, evaluation at t, commit: the values a
// scope records at t), `end_step` (the state update of the integration method, the
// output update and the post-step) and `step`, which runs the two. A main program that
// reports values takes them between the two halves, so every phase runs once a step.
#pragma once

#include <cstdint>
#include <string>

#include "model/integration_method.h"

namespace qv {

class CodegenContext;

// dt·2³¹ formed in f64, truncated toward zero and saturated to i64: the DT_Q31 value
// that block code reads.
std::int64_t q31_step_constant(double scaled_dt);

// The text of the three functions, ending in "}\n". In every method the Q31 states take
// one step of their own with the derivatives at t, as in the simulation.
std::string emit_step(const CodegenContext& ctx, IntegrationMethod method);
// The same, appended to `out`.
void emit_step(const CodegenContext& ctx, IntegrationMethod method, std::string& out);

}  // namespace qv
