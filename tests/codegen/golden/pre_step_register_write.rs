#[allow(unused_variables)]
pub fn pre_step(sys: &mut SystemState, t: f32, dt: f32) {
    // PreStep: 0032 (Type: Counter)
    {
        register_write(0x4001300Cu32, (register_read(0x4001300Cu32)).wrapping_add(1i32));
    }
}
