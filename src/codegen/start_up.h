// The start of a generated program, shared by the desktop simulation program and the
// firmware: the initial values of the SystemState literal, and the start-up that runs
// the model as Simulation::initialize does before the first step.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

class CodegenContext;
class Simulation;

// The SystemState areas that start from the blocks' initial values.
enum class InitialArea : std::uint8_t { FloatStates, Q31SatStates, Q31WrapStates, FloatMemory, LogicMemory, Q31Memory };

// The initial values of one area joined with ", ": blocks in simulation order, each
// giving exactly its layout count (a missing value 0, surplus dropped), then zeros up
// to the area's total. f32 in the shortest form (1e-5, 100.0, f32::NAN), Q31 as the
// decimal i32, logic as true/false; "" when the area is empty.
std::string initial_value_list(const Simulation& sim, InitialArea area);

// The array fields of the SystemState literal, one "{indent}{name}: […],\n" each: the
// areas above from their initial values, the derivative, integer, work and commit
// areas zeroed; `prev_d_state_float` only for a Tustin step, which reads it.
void write_state_array_fields(std::string& out, const Simulation& sim, bool tustin, std::string_view indent);

// "evaluate_derivatives({t}, {state}, &{s}.memory_float, …, {dt});\n": the evaluation
// over the SystemState named `s`, with `state` as the float states it reads.
std::string evaluate_call(std::string_view t, std::string_view s, std::string_view state, std::string_view dt);

// The start-up of the SystemState `sys` at `indent`: evaluate at t = 0, run
// `initialization`, evaluate again and commit the Q31 work area, as a simulation run
// starts (Simulation::initialize, then the other commit areas cleared), so that initial
// values taken from an input see it. `dt` is the time-step text.
// On the desktop a model with registers first builds its register file.
void write_start_up(std::string& out, const CodegenContext& ctx, std::string_view indent, std::string_view dt);

}  // namespace qv
