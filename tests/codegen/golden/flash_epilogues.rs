        // Stage 2 flash epilogue (Plan 15 Phase 9a/b) — kind=Read, bus=SPI1, chip=W25Q32, owner=9
        {
            let trigger: bool = sys.work_logic[0];
            let new_pending = trigger || sys.memory_integer[10] != 0;
            if new_pending {
                let addr = (sys.work_integer[0]) as u32;
                let result = flash_read_spi1_w25q32_pa4(sys, addr, 3u8, 100u32, 9u16);
                match result {
                    TransferResult::Done(rx) => {
                        sys.memory_integer[11] = ((rx[0] as i32) << 16) | ((rx[1] as i32) << 8) | (rx[2] as i32);
                        sys.memory_integer[10] = 0;
                        sys.work_logic[4] = true;
                        sys.work_logic[5] = false;
                        sys.work_logic[6] = false;
                    }
                    TransferResult::Waiting | TransferResult::Busy => {
                        sys.memory_integer[10] = 1;
                        sys.work_logic[4] = false;
                        sys.work_logic[5] = true;
                        sys.work_logic[6] = false;
                    }
                    TransferResult::Error => {
                        sys.memory_integer[10] = 0;
                        sys.work_logic[4] = false;
                        sys.work_logic[5] = false;
                        sys.work_logic[6] = true;
                    }
                }
            }
        }
        // Stage 2 flash epilogue (Plan 15 Phase 9a/b) — kind=Program, bus=QSPI, chip=W25Q32, owner=9
        {
            let trigger: bool = sys.work_logic[0];
            let new_pending = trigger || sys.memory_integer[10] != 0;
            let polling_self = sys.qspi.in_flight && sys.qspi.owner == 9u16;
            if new_pending || polling_self {
                let addr = (sys.work_integer[0]) as u32;
                let tx_word = sys.memory_integer[12] as u32;
                let tx_bytes = tx_word.to_be_bytes();
                let result = flash_program_qspi_w25q32(sys, addr, tx_bytes, 3u8, 100u32, 9u16);
                match result {
                    TransferResult::Done(()) => {
                        sys.memory_integer[10] = 0;
                        sys.work_logic[4] = true;
                        sys.work_logic[5] = false;
                        sys.work_logic[6] = false;
                        sys.work_logic[7] = false;
                    }
                    TransferResult::Waiting | TransferResult::Busy => {
                        sys.memory_integer[10] = 1;
                        sys.work_logic[4] = false;
                        sys.work_logic[5] = true;
                        sys.work_logic[6] = false;
                        sys.work_logic[7] = true;
                    }
                    TransferResult::Error => {
                        sys.memory_integer[10] = 0;
                        sys.work_logic[4] = false;
                        sys.work_logic[5] = false;
                        sys.work_logic[6] = true;
                        sys.work_logic[7] = false;
                    }
                }
            }
        }
        // Stage 2 flash epilogue (Plan 15 Phase 9a/b) — kind=Erase, bus=SPI1, chip=W25Q32, owner=9
        {
            let trigger: bool = true;
            let new_pending = trigger || sys.memory_integer[10] != 0;
            if new_pending {
                let addr = (0i32) as u32;
                let result = flash_erase_spi1_w25q32_pa4(sys, addr, 199u8, false, 100u32, 9u16);
                match result {
                    TransferResult::Done(()) => {
                        sys.memory_integer[10] = 0;
                        sys.work_logic[4] = true;
                        sys.work_logic[5] = false;
                        sys.work_logic[6] = false;
                        sys.work_logic[7] = false;
                    }
                    TransferResult::Waiting | TransferResult::Busy => {
                        sys.memory_integer[10] = 1;
                        sys.work_logic[4] = false;
                        sys.work_logic[5] = true;
                        sys.work_logic[6] = false;
                        sys.work_logic[7] = true;
                    }
                    TransferResult::Error => {
                        sys.memory_integer[10] = 0;
                        sys.work_logic[4] = false;
                        sys.work_logic[5] = false;
                        sys.work_logic[6] = true;
                        sys.work_logic[7] = false;
                    }
                }
            }
        }
