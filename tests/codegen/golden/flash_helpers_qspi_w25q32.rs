#[allow(dead_code)]
fn flash_read_qspi_w25q32(sys: &mut SystemState, addr: u32, length: u8, timeout_ms: u32, owner: u16) -> TransferResult<[u8; 4]> {
    let cmd = QspiCommand {
        instruction: 107u8,
        instruction_lines: 1u8,
        address: addr,
        address_size: 24u8,
        address_lines: 1u8,
        dummy_cycles: 8u8,
        data_bytes: length,
        data_lines: 4u8,
        tx_data: [0u8; 4],
        is_write: false,
    };
    sys.qspi.try_blocking_command(&cmd, timeout_ms, owner)
}
#[allow(dead_code)]
fn flash_program_qspi_w25q32(sys: &mut SystemState, addr: u32, tx_bytes: [u8; 4], length: u8, timeout_ms: u32, owner: u16) -> TransferResult<()> {
    let we = QspiCommand {
        instruction: 6u8,
        instruction_lines: 1u8,
        address: 0,
        address_size: 0u8,
        address_lines: 1u8,
        dummy_cycles: 0u8,
        data_bytes: 0u8,
        data_lines: 1u8,
        tx_data: [0u8; 4],
        is_write: true,
    };
    match sys.qspi.try_blocking_command(&we, timeout_ms, owner) {
        TransferResult::Done(_) => {}
        TransferResult::Waiting => return TransferResult::Waiting,
        TransferResult::Busy => return TransferResult::Busy,
        TransferResult::Error => return TransferResult::Error,
    }
    let pp = QspiCommand {
        instruction: 2u8,
        instruction_lines: 1u8,
        address: addr,
        address_size: 24u8,
        address_lines: 1u8,
        dummy_cycles: 0u8,
        data_bytes: length,
        data_lines: 1u8,
        tx_data: tx_bytes,
        is_write: true,
    };
    match sys.qspi.try_blocking_command(&pp, timeout_ms, owner) {
        TransferResult::Done(_) => {}
        TransferResult::Waiting => return TransferResult::Waiting,
        TransferResult::Busy => return TransferResult::Busy,
        TransferResult::Error => return TransferResult::Error,
    }
    let rdsr = QspiCommand {
        instruction: 5u8,
        instruction_lines: 1u8,
        address: 0,
        address_size: 0u8,
        address_lines: 1u8,
        dummy_cycles: 0u8,
        data_bytes: 1u8,
        data_lines: 1u8,
        tx_data: [0u8; 4],
        is_write: false,
    };
    let mut polls: u32 = 0;
    loop {
        match sys.qspi.try_blocking_command(&rdsr, timeout_ms, owner) {
            TransferResult::Done(sr) => {
                if (sr[0] & 1u8) == 0 { break; }
            }
            TransferResult::Waiting => return TransferResult::Waiting,
            TransferResult::Busy => return TransferResult::Busy,
            TransferResult::Error => return TransferResult::Error,
        }
        polls += 1;
        if polls >= 1024 { return TransferResult::Error; }
    }
    TransferResult::Done(())
}
#[allow(dead_code)]
fn flash_erase_qspi_w25q32(sys: &mut SystemState, addr: u32, scope_byte: u8, has_addr: bool, timeout_ms: u32, owner: u16) -> TransferResult<()> {
    let we = QspiCommand {
        instruction: 6u8,
        instruction_lines: 1u8,
        address: 0,
        address_size: 0u8,
        address_lines: 1u8,
        dummy_cycles: 0u8,
        data_bytes: 0u8,
        data_lines: 1u8,
        tx_data: [0u8; 4],
        is_write: true,
    };
    match sys.qspi.try_blocking_command(&we, timeout_ms, owner) {
        TransferResult::Done(_) => {}
        TransferResult::Waiting => return TransferResult::Waiting,
        TransferResult::Busy => return TransferResult::Busy,
        TransferResult::Error => return TransferResult::Error,
    }
    let er = QspiCommand {
        instruction: scope_byte,
        instruction_lines: 1u8,
        address: addr,
        address_size: if has_addr { 24u8 } else { 0u8 },
        address_lines: 1u8,
        dummy_cycles: 0u8,
        data_bytes: 0u8,
        data_lines: 1u8,
        tx_data: [0u8; 4],
        is_write: true,
    };
    match sys.qspi.try_blocking_command(&er, timeout_ms, owner) {
        TransferResult::Done(_) => {}
        TransferResult::Waiting => return TransferResult::Waiting,
        TransferResult::Busy => return TransferResult::Busy,
        TransferResult::Error => return TransferResult::Error,
    }
    let rdsr = QspiCommand {
        instruction: 5u8,
        instruction_lines: 1u8,
        address: 0,
        address_size: 0u8,
        address_lines: 1u8,
        dummy_cycles: 0u8,
        data_bytes: 1u8,
        data_lines: 1u8,
        tx_data: [0u8; 4],
        is_write: false,
    };
    let mut polls: u32 = 0;
    loop {
        match sys.qspi.try_blocking_command(&rdsr, timeout_ms, owner) {
            TransferResult::Done(sr) => {
                if (sr[0] & 1u8) == 0 { break; }
            }
            TransferResult::Waiting => return TransferResult::Waiting,
            TransferResult::Busy => return TransferResult::Busy,
            TransferResult::Error => return TransferResult::Error,
        }
        polls += 1;
        if polls >= 1024 { return TransferResult::Error; }
    }
    TransferResult::Done(())
}
