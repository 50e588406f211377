// HAL stubs — implemented by the user in hal_stubs.rs.
// status: 0 = busy, 1 = ok, 2 = err.
unsafe extern "Rust" {
    unsafe fn i2c1_mem_read_blocking_u8(dev_addr: u8, reg_addr: u8, timeout_ms: u32) -> (u8, bool);
    unsafe fn i2c1_mem_read_blocking_u16(dev_addr: u8, reg_addr: u8, timeout_ms: u32) -> (u16, bool);
    unsafe fn i2c2_mem_read_blocking_u8(dev_addr: u8, reg_addr: u8, timeout_ms: u32) -> (u8, bool);
    unsafe fn i2c2_mem_write_blocking_u8(dev_addr: u8, reg_addr: u8, data: u8, timeout_ms: u32) -> bool;
    unsafe fn i2c2_start_mem_read_u8(dev_addr: u8, reg_addr: u8);
    unsafe fn i2c2_poll_read_complete_u8() -> (u8, u8);
    unsafe fn i2c2_start_mem_write_u8(dev_addr: u8, reg_addr: u8, data: u8);
    unsafe fn i2c2_poll_write_complete_u8() -> u8;
    unsafe fn qspi_command_blocking(cmd: *const QspiCommand, out_data: *mut u8, timeout_ms: u32) -> bool;
    unsafe fn qspi_start_command(cmd: *const QspiCommand);
    unsafe fn qspi_poll_complete(out_data: *mut u8) -> u8;
    unsafe fn spi2_transfer_blocking_u8(tx: u8, timeout_ms: u32) -> (u8, bool);
    unsafe fn spi2_start_transfer_u8(tx: u8);
    unsafe fn spi2_poll_complete_u8() -> (u8, u8);
    unsafe fn gpio_set_low(pin_id: u8);
    unsafe fn gpio_set_high(pin_id: u8);
}

