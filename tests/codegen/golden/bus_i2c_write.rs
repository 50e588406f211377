        // SPI/I2C epilogue (Plan 2 Phase 3) — instance=I2C1, owner=3
        {
            // `trigger` is read from inputs; `new_pending` latches the request
            // until the bus is free: if the peripheral was busy last step the
            // Waiting arm kept pending=1, so we retry automatically next step.
            let trigger: bool = sys.work_logic[0];
            let new_pending = trigger || sys.memory_integer[4] != 0;
            if new_pending {
                let data = sys.memory_integer[6] as u8;
                let result = sys.i2c1.try_write_blocking_u8(80u8, 16u8, data, 10u32, 3u16);
                match result {
                    TransferResult::Done(rx) => {
                        sys.memory_integer[5] = rx as i32;
                        sys.memory_integer[4] = 0;
                        sys.work_logic[1] = true;
                        sys.work_logic[2] = false;
                        sys.work_logic[3] = false;
                    }
                    TransferResult::Waiting => {
                        sys.memory_integer[4] = 1;
                        sys.work_logic[1] = false;
                        sys.work_logic[2] = true;
                        sys.work_logic[3] = false;
                    }
                    TransferResult::Busy => unreachable!("blocking call cannot return Busy"),
                    TransferResult::Error => {
                        sys.memory_integer[4] = 0;
                        sys.work_logic[1] = false;
                        sys.work_logic[2] = false;
                        sys.work_logic[3] = true;
                    }
                }
            }
        }
        // SPI/I2C epilogue (Plan 2 Phase 3) — instance=I2C1, owner=3
        {
            // `trigger` is read from inputs; `new_pending` latches the request
            // until the bus is free: if the peripheral was busy last step the
            // Waiting arm kept pending=1, so we retry automatically next step.
            let trigger: bool = sys.work_logic[0];
            let new_pending = trigger || sys.memory_integer[4] != 0;
            let polling_self = sys.i2c1.in_flight && sys.i2c1.owner == 3u16;
            if new_pending || polling_self {
                let result = if polling_self {
                    sys.i2c1.poll_write_async_u8(3u16, 1000u32)
                } else {
                    let data = sys.memory_integer[6] as u8;
                    sys.i2c1.try_start_write_async_u8(80u8, 16u8, data, 3u16)
                };
                match result {
                    TransferResult::Done(rx) => {
                        sys.memory_integer[5] = rx as i32;
                        sys.memory_integer[4] = 0;
                        sys.work_logic[1] = true;
                        sys.work_logic[2] = false;
                        sys.work_logic[3] = false;
                    }
                    TransferResult::Waiting => {
                        sys.memory_integer[4] = 1;
                        sys.work_logic[1] = false;
                        sys.work_logic[2] = true;
                        sys.work_logic[3] = false;
                    }
                    TransferResult::Busy => {
                        sys.memory_integer[4] = 1;
                        sys.work_logic[1] = false;
                        sys.work_logic[2] = true;
                        sys.work_logic[3] = false;
                    }
                    TransferResult::Error => {
                        sys.memory_integer[4] = 0;
                        sys.work_logic[1] = false;
                        sys.work_logic[2] = false;
                        sys.work_logic[3] = true;
                    }
                }
            }
        }
        // SPI/I2C epilogue (Plan 2 Phase 3) — instance=I2C1, owner=3
        {
            // `trigger` is read from inputs; `new_pending` latches the request
            // until the bus is free: if the peripheral was busy last step the
            // Waiting arm kept pending=1, so we retry automatically next step.
            let trigger: bool = sys.work_logic[0];
            let new_pending = trigger || sys.memory_integer[4] != 0;
            let polling_self = sys.i2c1.in_flight && sys.i2c1.owner == 3u16;
            if new_pending { sys.memory_integer[4] = 1; }
            if polling_self {
                let result = sys.i2c1.poll_write_async_u8(3u16, 1000u32);
                match result {
                    TransferResult::Done(rx) => {
                        sys.memory_integer[5] = rx as i32;
                        sys.memory_integer[4] = 0;
                        sys.work_logic[1] = true;
                        sys.work_logic[2] = false;
                        sys.work_logic[3] = false;
                    }
                    TransferResult::Waiting => {
                        sys.memory_integer[4] = 1;
                        sys.work_logic[1] = false;
                        sys.work_logic[2] = true;
                        sys.work_logic[3] = false;
                    }
                    TransferResult::Busy => {
                        sys.memory_integer[4] = 1;
                        sys.work_logic[1] = false;
                        sys.work_logic[2] = true;
                        sys.work_logic[3] = false;
                    }
                    TransferResult::Error => {
                        sys.memory_integer[4] = 0;
                        sys.work_logic[1] = false;
                        sys.work_logic[2] = false;
                        sys.work_logic[3] = true;
                    }
                }
            }
        }
