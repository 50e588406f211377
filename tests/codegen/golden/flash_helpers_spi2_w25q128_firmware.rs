#[allow(dead_code)]
fn flash_read_spi2_w25q128_pb12(sys: &mut SystemState, addr: u32, length: u8, timeout_ms: u32, owner: u16) -> TransferResult<[u8; 4]> {
    unsafe { gpio_set_low(PIN_PB12) };
    let _inst_rx = match sys.spi2.try_blocking_u8((3u8) as u8, timeout_ms, owner) {
        TransferResult::Done(b) => b,
        TransferResult::Waiting => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Waiting;
        }
        TransferResult::Busy => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Busy;
        }
        TransferResult::Error => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Error;
        }
    };
    let _a2 = match sys.spi2.try_blocking_u8(((addr >> 16)) as u8, timeout_ms, owner) {
        TransferResult::Done(b) => b,
        TransferResult::Waiting => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Waiting;
        }
        TransferResult::Busy => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Busy;
        }
        TransferResult::Error => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Error;
        }
    };
    let _a1 = match sys.spi2.try_blocking_u8(((addr >> 8)) as u8, timeout_ms, owner) {
        TransferResult::Done(b) => b,
        TransferResult::Waiting => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Waiting;
        }
        TransferResult::Busy => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Busy;
        }
        TransferResult::Error => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Error;
        }
    };
    let _a0 = match sys.spi2.try_blocking_u8(((addr >> 0)) as u8, timeout_ms, owner) {
        TransferResult::Done(b) => b,
        TransferResult::Waiting => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Waiting;
        }
        TransferResult::Busy => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Busy;
        }
        TransferResult::Error => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Error;
        }
    };
    let mut out: [u8; 4] = [0u8; 4];
    let mut i: u8 = 0u8;
    while i < length {
        match sys.spi2.try_blocking_u8(0u8, timeout_ms, owner) {
            TransferResult::Done(b) => {
                out[i as usize] = b;
            }
            TransferResult::Waiting => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Waiting;
            }
            TransferResult::Busy => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Busy;
            }
            TransferResult::Error => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Error;
            }
        }
        i += 1;
    }
    unsafe { gpio_set_high(PIN_PB12) };
    TransferResult::Done(out)
}
#[allow(dead_code)]
fn flash_program_spi2_w25q128_pb12(sys: &mut SystemState, addr: u32, tx_bytes: [u8; 4], length: u8, timeout_ms: u32, owner: u16) -> TransferResult<()> {
    unsafe { gpio_set_low(PIN_PB12) };
    let _we_rx = match sys.spi2.try_blocking_u8((6u8) as u8, timeout_ms, owner) {
        TransferResult::Done(b) => b,
        TransferResult::Waiting => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Waiting;
        }
        TransferResult::Busy => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Busy;
        }
        TransferResult::Error => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Error;
        }
    };
    unsafe { gpio_set_high(PIN_PB12) };
    unsafe { gpio_set_low(PIN_PB12) };
    let _pp_rx = match sys.spi2.try_blocking_u8((2u8) as u8, timeout_ms, owner) {
        TransferResult::Done(b) => b,
        TransferResult::Waiting => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Waiting;
        }
        TransferResult::Busy => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Busy;
        }
        TransferResult::Error => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Error;
        }
    };
    let _pa2 = match sys.spi2.try_blocking_u8(((addr >> 16)) as u8, timeout_ms, owner) {
        TransferResult::Done(b) => b,
        TransferResult::Waiting => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Waiting;
        }
        TransferResult::Busy => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Busy;
        }
        TransferResult::Error => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Error;
        }
    };
    let _pa1 = match sys.spi2.try_blocking_u8(((addr >> 8)) as u8, timeout_ms, owner) {
        TransferResult::Done(b) => b,
        TransferResult::Waiting => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Waiting;
        }
        TransferResult::Busy => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Busy;
        }
        TransferResult::Error => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Error;
        }
    };
    let _pa0 = match sys.spi2.try_blocking_u8(((addr >> 0)) as u8, timeout_ms, owner) {
        TransferResult::Done(b) => b,
        TransferResult::Waiting => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Waiting;
        }
        TransferResult::Busy => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Busy;
        }
        TransferResult::Error => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Error;
        }
    };
    let mut i: u8 = 0u8;
    while i < length {
        match sys.spi2.try_blocking_u8(tx_bytes[i as usize], timeout_ms, owner) {
            TransferResult::Done(_) => {}
            TransferResult::Waiting => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Waiting;
            }
            TransferResult::Busy => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Busy;
            }
            TransferResult::Error => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Error;
            }
        }
        i += 1;
    }
    unsafe { gpio_set_high(PIN_PB12) };
    let mut polls: u32 = 0;
    loop {
        unsafe { gpio_set_low(PIN_PB12) };
        let _rdsr_rx = match sys.spi2.try_blocking_u8((5u8) as u8, timeout_ms, owner) {
            TransferResult::Done(b) => b,
            TransferResult::Waiting => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Waiting;
            }
            TransferResult::Busy => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Busy;
            }
            TransferResult::Error => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Error;
            }
        };
        let sr = match sys.spi2.try_blocking_u8(0u8, timeout_ms, owner) {
            TransferResult::Done(b) => b,
            TransferResult::Waiting => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Waiting;
            }
            TransferResult::Busy => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Busy;
            }
            TransferResult::Error => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Error;
            }
        };
        unsafe { gpio_set_high(PIN_PB12) };
        if (sr & 1u8) == 0 { break; }
        polls += 1;
        if polls >= 1024 { return TransferResult::Error; }
    }
    TransferResult::Done(())
}
#[allow(dead_code)]
fn flash_erase_spi2_w25q128_pb12(sys: &mut SystemState, addr: u32, scope_byte: u8, has_addr: bool, timeout_ms: u32, owner: u16) -> TransferResult<()> {
    unsafe { gpio_set_low(PIN_PB12) };
    let _we_rx = match sys.spi2.try_blocking_u8((6u8) as u8, timeout_ms, owner) {
        TransferResult::Done(b) => b,
        TransferResult::Waiting => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Waiting;
        }
        TransferResult::Busy => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Busy;
        }
        TransferResult::Error => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Error;
        }
    };
    unsafe { gpio_set_high(PIN_PB12) };
    unsafe { gpio_set_low(PIN_PB12) };
    let _er_rx = match sys.spi2.try_blocking_u8((scope_byte) as u8, timeout_ms, owner) {
        TransferResult::Done(b) => b,
        TransferResult::Waiting => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Waiting;
        }
        TransferResult::Busy => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Busy;
        }
        TransferResult::Error => {
            unsafe { gpio_set_high(PIN_PB12) };
            return TransferResult::Error;
        }
    };
    if has_addr {
        let _ea2 = match sys.spi2.try_blocking_u8(((addr >> 16)) as u8, timeout_ms, owner) {
            TransferResult::Done(b) => b,
            TransferResult::Waiting => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Waiting;
            }
            TransferResult::Busy => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Busy;
            }
            TransferResult::Error => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Error;
            }
        };
        let _ea1 = match sys.spi2.try_blocking_u8(((addr >> 8)) as u8, timeout_ms, owner) {
            TransferResult::Done(b) => b,
            TransferResult::Waiting => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Waiting;
            }
            TransferResult::Busy => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Busy;
            }
            TransferResult::Error => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Error;
            }
        };
        let _ea0 = match sys.spi2.try_blocking_u8(((addr >> 0)) as u8, timeout_ms, owner) {
            TransferResult::Done(b) => b,
            TransferResult::Waiting => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Waiting;
            }
            TransferResult::Busy => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Busy;
            }
            TransferResult::Error => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Error;
            }
        };
    }
    unsafe { gpio_set_high(PIN_PB12) };
    let mut polls: u32 = 0;
    loop {
        unsafe { gpio_set_low(PIN_PB12) };
        let _rdsr_rx = match sys.spi2.try_blocking_u8((5u8) as u8, timeout_ms, owner) {
            TransferResult::Done(b) => b,
            TransferResult::Waiting => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Waiting;
            }
            TransferResult::Busy => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Busy;
            }
            TransferResult::Error => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Error;
            }
        };
        let sr = match sys.spi2.try_blocking_u8(0u8, timeout_ms, owner) {
            TransferResult::Done(b) => b,
            TransferResult::Waiting => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Waiting;
            }
            TransferResult::Busy => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Busy;
            }
            TransferResult::Error => {
                unsafe { gpio_set_high(PIN_PB12) };
                return TransferResult::Error;
            }
        };
        unsafe { gpio_set_high(PIN_PB12) };
        if (sr & 1u8) == 0 { break; }
        polls += 1;
        if polls >= 1024 { return TransferResult::Error; }
    }
    TransferResult::Done(())
}
