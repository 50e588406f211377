#[allow(unused_variables)]
pub fn update_output(sys: &mut SystemState, t: f32, dt: f32) {
    sys.commit_logic[0] = sys.work_logic[0];
    // Block: 0020 (Type: SPITransfer)
    {
        sys.memory_integer[0] = if (sys.work_logic[0]) || ((sys.memory_integer[0]) != (0i32)) { 0i32 } else { sys.memory_integer[0] };
        sys.memory_integer[1] = if (sys.work_logic[0]) || ((sys.memory_integer[0]) != (0i32)) { sys.memory_integer[2] } else { sys.memory_integer[1] };
        sys.memory_integer[2] = if sys.work_logic[0] { 0i32 } else { sys.memory_integer[2] };
        // SPI/I2C epilogue (Plan 2 Phase 3) — instance=SPI2, owner=1
        {
            // `trigger` is read from inputs; `new_pending` latches the request
            // until the bus is free: if the peripheral was busy last step the
            // Waiting arm kept pending=1, so we retry automatically next step.
            let trigger: bool = sys.work_logic[0];
            let new_pending = trigger || sys.memory_integer[0] != 0;
            if new_pending {
                let tx = sys.memory_integer[2] as u8;
                let result = sys.spi2.try_blocking_u8(tx, 10u32, 1u16);
                match result {
                    TransferResult::Done(rx) => {
                        sys.memory_integer[1] = rx as i32;
                        sys.memory_integer[0] = 0;
                        sys.work_logic[1] = true;
                        sys.work_logic[2] = false;
                        sys.work_logic[3] = false;
                    }
                    TransferResult::Waiting => {
                        sys.memory_integer[0] = 1;
                        sys.work_logic[1] = false;
                        sys.work_logic[2] = true;
                        sys.work_logic[3] = false;
                    }
                    TransferResult::Busy => unreachable!("blocking call cannot return Busy"),
                    TransferResult::Error => {
                        sys.memory_integer[0] = 0;
                        sys.work_logic[1] = false;
                        sys.work_logic[2] = false;
                        sys.work_logic[3] = true;
                    }
                }
            }
        }
    }
    sys.commit_logic[1] = sys.work_logic[1];
    sys.commit_logic[2] = sys.work_logic[2];
    sys.commit_logic[3] = sys.work_logic[3];
    sys.commit_integer[0] = sys.work_integer[0];
}
