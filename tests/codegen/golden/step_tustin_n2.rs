// The values a scope records at t: sources, evaluation and commit.
pub fn begin_step(sys: &mut SystemState, t: f32, dt: f32) {

    // 1. Pre-step (sources, sensors)
    pre_step(sys, t, dt);

    // 2. Evaluate derivatives + working outputs
    evaluate_derivatives(t, &sys.state_float, &sys.memory_float, &sys.memory_logic, &sys.memory_q31, &sys.memory_integer, &mut sys.work_float, &mut sys.work_logic, &mut sys.work_q31, &mut sys.work_integer, &mut sys.d_state_float, &mut sys.d_state_q31_sat, &mut sys.d_state_q31_wrap, &sys.state_q31_sat, &sys.state_q31_wrap, &sys.commit_float, &sys.commit_logic, &sys.commit_q31, &sys.commit_integer, dt);

    // 3. Commit outputs (work -> commit)
    sys.commit_float = sys.work_float;
    sys.commit_logic = sys.work_logic;
    sys.commit_q31 = sys.work_q31;
    sys.commit_integer = sys.work_integer;
}

// From t to t + dt: the integration, the output update and the post-step.
pub fn end_step(sys: &mut SystemState, t: f32, dt: f32) {
    const N: usize = 2;
    let mut new_state_float = sys.state_float;
    for i in 0..N {
        new_state_float[i] += 0.5 * dt * (sys.d_state_float[i] + sys.prev_d_state_float[i]);
    }
    sys.state_float = new_state_float;
    sys.prev_d_state_float = sys.d_state_float;

    update_output(sys, t + dt, dt);
    post_step(sys, t, dt);
}

pub fn step(sys: &mut SystemState, t: f32, dt: f32) {
    begin_step(sys, t, dt);
    end_step(sys, t, dt);
}
