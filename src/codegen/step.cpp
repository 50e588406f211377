#include "codegen/step.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "codegen/context.h"
#include "simulation/engine/simulation.h"

namespace qv {

namespace {

constexpr std::string_view k_head_evaluation =
    "    evaluate_derivatives(t, &sys.state_float, &sys.memory_float, &sys.memory_logic, &sys.memory_q31, "
    "&sys.memory_integer, &mut sys.work_float, &mut sys.work_logic, &mut sys.work_q31, &mut sys.work_integer, "
    "&mut sys.d_state_float, &mut sys.d_state_q31_sat, &mut sys.d_state_q31_wrap, &sys.state_q31_sat, "
    "&sys.state_q31_wrap, &sys.commit_float, &sys.commit_logic, &sys.commit_q31, &sys.commit_integer, dt);\n";

struct Counts {
  std::size_t n, nqs, nqw;
  std::size_t work_float, work_logic, work_q31, work_integer;
};

// The Q31 states take one step of their own whatever the method, with the derivatives
// evaluated at t: d·dt formed in f64 and converted by truncation toward zero (Rust's
// `as` saturates and takes NaN to 0), then added saturating or wrapping.
void q31_update(std::string& out, const Counts& c) {
  if (c.nqs) {
    out += "    for i in 0.." + std::to_string(c.nqs) + " {\n";
    out += "        let delta = ((sys.d_state_q31_sat[i] as f64) * (dt as f64)) as i32;\n";
    out += "        sys.state_q31_sat[i] = sys.state_q31_sat[i].saturating_add(delta);\n";
    out += "    }\n";
  }
  if (c.nqw) {
    out += "    for i in 0.." + std::to_string(c.nqw) + " {\n";
    out += "        let delta = ((sys.d_state_q31_wrap[i] as f64) * (dt as f64)) as i32;\n";
    out += "        sys.state_q31_wrap[i] = sys.state_q31_wrap[i].wrapping_add(delta);\n";
    out += "    }\n";
  }
}

void float_update(std::string& out, const Counts& c, std::string_view increment) {
  out += "    const N: usize = " + std::to_string(c.n) + ";\n";
  out += "    let mut new_state_float = sys.state_float;\n";
  out += "    for i in 0..N {\n";
  out += "        new_state_float[i] += " + std::string(increment) + ";\n";
  out += "    }\n";
  out += "    sys.state_float = new_state_float;\n";
}

// The evaluation of RK4 stages 2 and 3 (`time` "t + 0.5*dt") and stage 4 ("t + dt"). A
// stage sees the Q31 states as they were at t and writes its Q31 derivatives into
// scratch arrays, so that the Q31 update after the stages takes those of t.
std::string stage_evaluation(const Counts& c, std::string_view time) {
  auto arg = [](std::size_t count, std::string_view present, std::string_view absent) {
    return std::string(count ? present : absent);
  };
  return "    evaluate_derivatives(" + std::string(time) + ", &state_tmp" +
         ", &sys.memory_float, &sys.memory_logic, &sys.memory_q31, &sys.memory_integer, " +
         arg(c.work_float, "&mut scratch_work_float", "&mut []") + ", " +
         arg(c.work_logic, "&mut scratch_work_logic", "&mut []") + ", " +
         arg(c.work_q31, "&mut scratch_work_q31", "&mut []") + ", " +
         arg(c.work_integer, "&mut scratch_work_integer", "&mut []") + ", &mut sys.d_state_float, &mut " +
         arg(c.nqs, "stage_d_state_q31_sat", "sys.d_state_q31_sat") + ", &mut " +
         arg(c.nqw, "stage_d_state_q31_wrap", "sys.d_state_q31_wrap") +
         ", &sys.state_q31_sat, &sys.state_q31_wrap, &sys.commit_float, &sys.commit_logic, &sys.commit_q31, "
         "&sys.commit_integer, dt);\n";
}

// Stages 2 and 3: accumulate 2·k and move the trial states by `float_step` ("0.5 * dt"
// or "dt").
void rk4_middle_stage(std::string& out, const Counts& c, std::string_view float_step) {
  out += stage_evaluation(c, "t + 0.5*dt");
  out += "    for i in 0..N {\n";
  out += "        accum[i] += 2.0 * sys.d_state_float[i];\n";
  out += "        state_tmp[i] = sys.state_float[i] + sys.d_state_float[i] * " + std::string(float_step) + ";\n";
  out += "    }\n";
}

// RK4 of the float states (there is at least one), then the Q31 update.
void rk4(std::string& out, const Counts& c) {
  out += "    const N: usize = " + std::to_string(c.n) + ";\n";
  out += "    let mut accum = sys.d_state_float;\n";
  out += "    let mut state_tmp = sys.state_float;\n";
  if (c.nqs) out += "    let mut stage_d_state_q31_sat = sys.d_state_q31_sat;\n";
  if (c.nqw) out += "    let mut stage_d_state_q31_wrap = sys.d_state_q31_wrap;\n";
  out += "\n";
  out += "\n    // --- RK4 Stage 1: advance to midpoint using k1 ---\n";
  out += "    for i in 0..N {\n";
  out += "        state_tmp[i] = sys.state_float[i] + sys.d_state_float[i] * 0.5 * dt;\n";
  out += "    }\n";
  out += "\n    // --- RK4 Stage 2 ---\n";
  rk4_middle_stage(out, c, "0.5 * dt");
  out += "\n    // --- RK4 Stage 3 ---\n";
  rk4_middle_stage(out, c, "dt");
  out += "\n    // --- RK4 Stage 4 ---\n";
  out += stage_evaluation(c, "t + dt");
  out += "    for i in 0..N {\n        accum[i] += sys.d_state_float[i];\n    }\n";
  out += "\n    // --- Final State Update (atomic commit) ---\n";
  out += "    let mut new_state_float = sys.state_float;\n";
  out += "    for i in 0..N {\n";
  out += "        new_state_float[i] += accum[i] * (dt / 6.0);\n";
  out += "    }\n";
  out += "    sys.state_float = new_state_float;\n";
  q31_update(out, c);
}

}  // namespace

std::int64_t q31_step_constant(double scaled_dt) {
  const double raw = std::trunc(scaled_dt * 2147483648.0);
  if (std::isnan(raw)) return 0;
  // 2⁶³ itself is out of range; every smaller double converts exactly.
  if (raw >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (raw < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(raw);
}

void emit_step(const CodegenContext& ctx, IntegrationMethod method, std::string& out) {
  const Simulation& sim = ctx.simulation;
  const AreaSizes& s = sim.sizes;
  const Counts c{s.state_float, s.state_q31_sat, s.state_q31_wrap, s.work_float, s.work_logic, s.work_q31,
                 s.work_integer};
  out += "// The values a scope records at t: sources, evaluation and commit.\n";
  out += "pub fn begin_step(sys: &mut SystemState, t: f32, dt: f32) {\n";
  out += "\n    // 1. Pre-step (sources, sensors)\n    pre_step(sys, t, dt);\n";
  out += "\n    // 2. Evaluate derivatives + working outputs\n";
  out += k_head_evaluation;
  out += "\n    // 3. Commit outputs (work -> commit)\n";
  out += "    sys.commit_float = sys.work_float;\n";
  out += "    sys.commit_logic = sys.work_logic;\n";
  out += "    sys.commit_q31 = sys.work_q31;\n";
  out += "    sys.commit_integer = sys.work_integer;\n";
  out += "}\n\n";
  out += "// From t to t + dt: the integration, the output update and the post-step.\n";
  out += "pub fn end_step(sys: &mut SystemState, t: f32, dt: f32) {\n";
  switch (method) {
    case IntegrationMethod::Euler:
      if (c.n) float_update(out, c, "sys.d_state_float[i] * dt");
      q31_update(out, c);
      break;
    case IntegrationMethod::Tustin:
      if (c.n) {
        float_update(out, c, "0.5 * dt * (sys.d_state_float[i] + sys.prev_d_state_float[i])");
        out += "    sys.prev_d_state_float = sys.d_state_float;\n";
      }
      q31_update(out, c);
      break;
    case IntegrationMethod::RK4:
      // As in the simulation, the stages run only when there are float states.
      if (!c.n) {
        q31_update(out, c);
        break;
      }
      // Only the stage evaluations write into copies of the work areas.
      if (c.work_float) out += "    let mut scratch_work_float = sys.work_float;\n";
      if (c.work_logic) out += "    let mut scratch_work_logic = sys.work_logic;\n";
      if (c.work_q31) out += "    let mut scratch_work_q31 = sys.work_q31;\n";
      if (c.work_integer) out += "    let mut scratch_work_integer = sys.work_integer;\n";
      rk4(out, c);
      break;
  }
  out += "\n    update_output(sys, t + dt, dt);\n";
  // The post-step sees the time at the start of the step, as in the simulation.
  out += "    post_step(sys, t, dt);\n";
  out += "}\n\n";
  out += "pub fn step(sys: &mut SystemState, t: f32, dt: f32) {\n";
  out += "    begin_step(sys, t, dt);\n";
  out += "    end_step(sys, t, dt);\n";
  out += "}\n";
}

std::string emit_step(const CodegenContext& ctx, IntegrationMethod method) {
  std::string out;
  emit_step(ctx, method, out);
  return out;
}

}  // namespace qv
