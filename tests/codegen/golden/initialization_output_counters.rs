#[allow(unused_variables)]
pub fn initialization(sys: &mut SystemState) {
    // --- AST Initialization ---
    // Init for 0031 (Type: Split)
    sys.work_float[0] = 1.0f32;
    sys.commit_float[0] = sys.work_float[0];
    sys.work_logic[0] = true;
    sys.commit_logic[0] = sys.work_logic[0];
}
