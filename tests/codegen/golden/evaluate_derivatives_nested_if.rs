#[allow(unused_variables)]
pub fn evaluate_derivatives(t: f32, state: &[f32; 0], float_memory: &[f32; 0], logic_memory: &[bool; 0], q31_memory: &[i32; 0], integer_memory: &[i32; 0], work_float: &mut [f32], work_logic: &mut [bool], work_q31: &mut [i32], work_integer: &mut [i32], d_state: &mut [f32], d_state_q31_sat: &mut [i32; 0], d_state_q31_wrap: &mut [i32; 0], state_q31_sat: &[i32; 0], state_q31_wrap: &[i32; 0], commit_float: &[f32], commit_logic: &[bool], commit_q31: &[i32], commit_integer: &[i32], dt: f32) {
    // --- Evaluation Phase: Outputs ---
    if true {
        if true {
            work_float[0] = 1.0f32;
        }
    } else {
        work_float[1] = 2.0f32;
    }
}
