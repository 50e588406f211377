// ──────────────────────────────────────────────────────────────────────────
//  Block: UnitDelay (id 0x002A)
// ──────────────────────────────────────────────────────────────────────────

#[derive(Clone, Copy, Default)]
pub struct Delay1 {
    // Per-block float-memory field; JSON `float_memory_field_names`
    // on UnitDelay's definition pins this name to `last_in`.
    pub last_in: f32,
}

impl Delay1 {
    pub fn new() -> Self { Self { last_in: 0.0 } }

    // Seed `last_in` from the JSON `initial_value` parameter.
    // Replaces Compact's `sys.memory_float[K] = <initial_value>;`
    // line in `initialization`.
    pub fn reset(&mut self, initial_value: f32) {
        self.last_in = initial_value;
    }

    // Read last tick's input. Substitutes the Compact line
    // `work_float[N] = float_memory[K];` (which is hoisted out of
    // `evaluate_derivatives` and into `step()` so the call site has
    // `&sys` available).
    pub fn output(&self) -> f32 {
        self.last_in
    }

    // Capture this tick's committed input for next tick's `output()`.
    // Replaces Compact's `sys.memory_float[K] = sys.commit_float[X];`
    // in `post_step`.
    pub fn commit(&mut self, input: f32) {
        self.last_in = input;
    }
}

