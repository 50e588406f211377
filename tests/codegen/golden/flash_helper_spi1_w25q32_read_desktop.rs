#[allow(dead_code)]
fn flash_read_spi1_w25q32_pa4(sys: &mut SystemState, addr: u32, length: u8, timeout_ms: u32, owner: u16) -> TransferResult<[u8; 4]> {
    let _ = PIN_PA4;
    let _inst_rx = match sys.spi1.try_blocking_u8((3u8) as u8, timeout_ms, owner) {
        TransferResult::Done(b) => b,
        TransferResult::Waiting => {
            let _ = PIN_PA4;
            return TransferResult::Waiting;
        }
        TransferResult::Busy => {
            let _ = PIN_PA4;
            return TransferResult::Busy;
        }
        TransferResult::Error => {
            let _ = PIN_PA4;
            return TransferResult::Error;
        }
    };
    let _a2 = match sys.spi1.try_blocking_u8(((addr >> 16)) as u8, timeout_ms, owner) {
        TransferResult::Done(b) => b,
        TransferResult::Waiting => {
            let _ = PIN_PA4;
            return TransferResult::Waiting;
        }
        TransferResult::Busy => {
            let _ = PIN_PA4;
            return TransferResult::Busy;
        }
        TransferResult::Error => {
            let _ = PIN_PA4;
            return TransferResult::Error;
        }
    };
    let _a1 = match sys.spi1.try_blocking_u8(((addr >> 8)) as u8, timeout_ms, owner) {
        TransferResult::Done(b) => b,
        TransferResult::Waiting => {
            let _ = PIN_PA4;
            return TransferResult::Waiting;
        }
        TransferResult::Busy => {
            let _ = PIN_PA4;
            return TransferResult::Busy;
        }
        TransferResult::Error => {
            let _ = PIN_PA4;
            return TransferResult::Error;
        }
    };
    let _a0 = match sys.spi1.try_blocking_u8(((addr >> 0)) as u8, timeout_ms, owner) {
        TransferResult::Done(b) => b,
        TransferResult::Waiting => {
            let _ = PIN_PA4;
            return TransferResult::Waiting;
        }
        TransferResult::Busy => {
            let _ = PIN_PA4;
            return TransferResult::Busy;
        }
        TransferResult::Error => {
            let _ = PIN_PA4;
            return TransferResult::Error;
        }
    };
    let mut out: [u8; 4] = [0u8; 4];
    let mut i: u8 = 0u8;
    while i < length {
        match sys.spi1.try_blocking_u8(0u8, timeout_ms, owner) {
            TransferResult::Done(b) => {
                out[i as usize] = b;
            }
            TransferResult::Waiting => {
                let _ = PIN_PA4;
                return TransferResult::Waiting;
            }
            TransferResult::Busy => {
                let _ = PIN_PA4;
                return TransferResult::Busy;
            }
            TransferResult::Error => {
                let _ = PIN_PA4;
                return TransferResult::Error;
            }
        }
        i += 1;
    }
    let _ = PIN_PA4;
    TransferResult::Done(out)
}
