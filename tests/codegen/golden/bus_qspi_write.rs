        // SPI/I2C epilogue (Plan 2 Phase 3) — instance=QSPI, owner=3
        {
            // `trigger` is read from inputs; `new_pending` latches the request
            // until the bus is free: if the peripheral was busy last step the
            // Waiting arm kept pending=1, so we retry automatically next step.
            let trigger: bool = sys.work_logic[0];
            let new_pending = trigger || sys.memory_integer[4] != 0;
            if new_pending {
                let addr = sys.memory_integer[7] as u32;
                let tx_word = sys.memory_integer[6] as u32;
                let cmd = QspiCommand {
                    instruction: 107u8,
                    instruction_lines: 1u8,
                    address: addr,
                    address_size: 24u8,
                    address_lines: 1u8,
                    dummy_cycles: 8u8,
                    data_bytes: 2u8,
                    data_lines: 4u8,
                    tx_data: tx_word.to_be_bytes(),
                    is_write: true,
                };
                let result = sys.qspi.try_blocking_command(&cmd, 10u32, 3u16);
                match result {
                    TransferResult::Done(rx) => {
                        let _ = rx;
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
        // SPI/I2C epilogue (Plan 2 Phase 3) — instance=QSPI, owner=3
        {
            // `trigger` is read from inputs; `new_pending` latches the request
            // until the bus is free: if the peripheral was busy last step the
            // Waiting arm kept pending=1, so we retry automatically next step.
            let trigger: bool = sys.work_logic[0];
            let new_pending = trigger || sys.memory_integer[4] != 0;
            let polling_self = sys.qspi.in_flight && sys.qspi.owner == 3u16;
            if new_pending || polling_self {
                let result = if polling_self {
                    sys.qspi.poll_async_command(3u16, 1000u32)
                } else {
                    let addr = sys.memory_integer[7] as u32;
                    let tx_word = sys.memory_integer[6] as u32;
                    let cmd = QspiCommand {
                        instruction: 107u8,
                        instruction_lines: 1u8,
                        address: addr,
                        address_size: 24u8,
                        address_lines: 1u8,
                        dummy_cycles: 8u8,
                        data_bytes: 2u8,
                        data_lines: 4u8,
                        tx_data: tx_word.to_be_bytes(),
                        is_write: true,
                    };
                    sys.qspi.try_start_async_command(&cmd, 3u16)
                };
                match result {
                    TransferResult::Done(rx) => {
                        let _ = rx;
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
        // SPI/I2C epilogue (Plan 2 Phase 3) — instance=QSPI, owner=3
        {
            // `trigger` is read from inputs; `new_pending` latches the request
            // until the bus is free: if the peripheral was busy last step the
            // Waiting arm kept pending=1, so we retry automatically next step.
            let trigger: bool = sys.work_logic[0];
            let new_pending = trigger || sys.memory_integer[4] != 0;
            let polling_self = sys.qspi.in_flight && sys.qspi.owner == 3u16;
            if new_pending { sys.memory_integer[4] = 1; }
            if polling_self {
                let result = sys.qspi.poll_async_command(3u16, 1000u32);
                match result {
                    TransferResult::Done(rx) => {
                        let _ = rx;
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
