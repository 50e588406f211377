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
    let mut scratch_work_float = sys.work_float;
    let mut scratch_work_logic = sys.work_logic;
    let mut scratch_work_q31 = sys.work_q31;
    let mut scratch_work_integer = sys.work_integer;
    const N: usize = 2;
    let mut accum = sys.d_state_float;
    let mut state_tmp = sys.state_float;
    let mut stage_d_state_q31_sat = sys.d_state_q31_sat;
    let mut stage_d_state_q31_wrap = sys.d_state_q31_wrap;


    // --- RK4 Stage 1: advance to midpoint using k1 ---
    for i in 0..N {
        state_tmp[i] = sys.state_float[i] + sys.d_state_float[i] * 0.5 * dt;
    }

    // --- RK4 Stage 2 ---
    evaluate_derivatives(t + 0.5*dt, &state_tmp, &sys.memory_float, &sys.memory_logic, &sys.memory_q31, &sys.memory_integer, &mut scratch_work_float, &mut scratch_work_logic, &mut scratch_work_q31, &mut scratch_work_integer, &mut sys.d_state_float, &mut stage_d_state_q31_sat, &mut stage_d_state_q31_wrap, &sys.state_q31_sat, &sys.state_q31_wrap, &sys.commit_float, &sys.commit_logic, &sys.commit_q31, &sys.commit_integer, dt);
    for i in 0..N {
        accum[i] += 2.0 * sys.d_state_float[i];
        state_tmp[i] = sys.state_float[i] + sys.d_state_float[i] * 0.5 * dt;
    }

    // --- RK4 Stage 3 ---
    evaluate_derivatives(t + 0.5*dt, &state_tmp, &sys.memory_float, &sys.memory_logic, &sys.memory_q31, &sys.memory_integer, &mut scratch_work_float, &mut scratch_work_logic, &mut scratch_work_q31, &mut scratch_work_integer, &mut sys.d_state_float, &mut stage_d_state_q31_sat, &mut stage_d_state_q31_wrap, &sys.state_q31_sat, &sys.state_q31_wrap, &sys.commit_float, &sys.commit_logic, &sys.commit_q31, &sys.commit_integer, dt);
    for i in 0..N {
        accum[i] += 2.0 * sys.d_state_float[i];
        state_tmp[i] = sys.state_float[i] + sys.d_state_float[i] * dt;
    }

    // --- RK4 Stage 4 ---
    evaluate_derivatives(t + dt, &state_tmp, &sys.memory_float, &sys.memory_logic, &sys.memory_q31, &sys.memory_integer, &mut scratch_work_float, &mut scratch_work_logic, &mut scratch_work_q31, &mut scratch_work_integer, &mut sys.d_state_float, &mut stage_d_state_q31_sat, &mut stage_d_state_q31_wrap, &sys.state_q31_sat, &sys.state_q31_wrap, &sys.commit_float, &sys.commit_logic, &sys.commit_q31, &sys.commit_integer, dt);
    for i in 0..N {
        accum[i] += sys.d_state_float[i];
    }

    // --- Final State Update (atomic commit) ---
    let mut new_state_float = sys.state_float;
    for i in 0..N {
        new_state_float[i] += accum[i] * (dt / 6.0);
    }
    sys.state_float = new_state_float;
    for i in 0..2 {
        let delta = ((sys.d_state_q31_sat[i] as f64) * (dt as f64)) as i32;
        sys.state_q31_sat[i] = sys.state_q31_sat[i].saturating_add(delta);
    }
    for i in 0..2 {
        let delta = ((sys.d_state_q31_wrap[i] as f64) * (dt as f64)) as i32;
        sys.state_q31_wrap[i] = sys.state_q31_wrap[i].wrapping_add(delta);
    }

    update_output(sys, t + dt, dt);
    post_step(sys, t, dt);
}

pub fn step(sys: &mut SystemState, t: f32, dt: f32) {
    begin_step(sys, t, dt);
    end_step(sys, t, dt);
}
