// ──────────────────────────────────────────────────────────────────────────
//  Block: RegisterRead (id 0x0010)
// ──────────────────────────────────────────────────────────────────────────

#[derive(Clone, Copy)]
pub struct ReadStatus;

impl ReadStatus {
    pub fn new() -> Self { Self }

    pub fn update(&self, input: bool, n1: i32, n2: i32) -> i32 {
        if input { n1 } else { n2 }
    }

    pub const ADDRESS: u32 = 0x40000020;
    pub const WIDTH: u32 = 16;

    /// Read the hardware register at `ADDRESS` (width 16).
    pub fn read(&self) -> i32 {
        mmio::read_u16(Self::ADDRESS)
    }

    /// Write `value` to the hardware register at `ADDRESS`.
    pub fn write(&self, value: i32) {
        mmio::write_u16(Self::ADDRESS, value);
    }
}

