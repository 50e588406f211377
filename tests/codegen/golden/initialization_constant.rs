#[allow(unused_variables)]
pub fn initialization(sys: &mut SystemState) {
    // --- AST Initialization ---
    // Init for 00A3 (Type: Constant)
    sys.work_float[0] = 2.5f32;
    sys.commit_float[0] = sys.work_float[0];
}
