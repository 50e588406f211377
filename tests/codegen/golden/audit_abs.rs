#[derive(Clone, Copy)]
pub struct Magnitude;

impl Magnitude {
    pub fn new() -> Self { Self }

    // out = libm::fabsf(input)
    pub fn update(&self, input: f32) -> f32 { libm::fabsf(input) }
}

