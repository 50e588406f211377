#[derive(Clone, Copy, Default)]
pub struct I2c1Controller {
    pub busy: bool,
    pub in_flight: bool,
    pub poll_count: u32,
    pub owner: u16,
}

#[allow(dead_code)]
impl I2c1Controller {
    pub const fn new() -> Self {
        Self { busy: false, in_flight: false, poll_count: 0, owner: 0 }
    }

    pub fn try_read_blocking_u16(&mut self, dev_addr: u8, reg_addr: u8, timeout_ms: u32, owner: u16) -> TransferResult<u16> {
        if self.busy && self.owner != owner { return TransferResult::Waiting; }
        self.busy = true;
        self.owner = owner;
        let (rx, ok) = unsafe { i2c1_mem_read_blocking_u16(dev_addr, reg_addr, timeout_ms) };
        self.busy = false;
        self.owner = 0;
        if ok { TransferResult::Done(rx) } else { TransferResult::Error }
    }

    pub fn try_write_blocking_u16(&mut self, dev_addr: u8, reg_addr: u8, data: u16, timeout_ms: u32, owner: u16) -> TransferResult<u16> {
        if self.busy && self.owner != owner { return TransferResult::Waiting; }
        self.busy = true;
        self.owner = owner;
        let ok = unsafe { i2c1_mem_write_blocking_u16(dev_addr, reg_addr, data, timeout_ms) };
        self.busy = false;
        self.owner = 0;
        if ok { TransferResult::Done(0 as u16) } else { TransferResult::Error }
    }

    pub fn try_start_read_async_u16(&mut self, dev_addr: u8, reg_addr: u8, owner: u16) -> TransferResult<u16> {
        if self.busy { return TransferResult::Waiting; }
        self.busy = true;
        self.in_flight = true;
        self.poll_count = 0;
        self.owner = owner;
        unsafe { i2c1_start_mem_read_u16(dev_addr, reg_addr) };
        TransferResult::Busy
    }

    pub fn poll_read_async_u16(&mut self, owner: u16, max_poll_steps: u32) -> TransferResult<u16> {
        if self.owner != owner { return TransferResult::Waiting; }
        let (rx, status) = unsafe { i2c1_poll_read_complete_u16() };
        match status {
            1 => { self.busy = false; self.in_flight = false; self.owner = 0; TransferResult::Done(rx) }
            2 => { self.busy = false; self.in_flight = false; self.owner = 0; TransferResult::Error }
            _ => {
                self.poll_count = self.poll_count.saturating_add(1);
                if max_poll_steps != 0 && self.poll_count >= max_poll_steps {
                    self.busy = false; self.in_flight = false; self.owner = 0;
                    TransferResult::Error
                } else { TransferResult::Busy }
            }
        }
    }

    pub fn try_start_write_async_u16(&mut self, dev_addr: u8, reg_addr: u8, data: u16, owner: u16) -> TransferResult<u16> {
        if self.busy { return TransferResult::Waiting; }
        self.busy = true;
        self.in_flight = true;
        self.poll_count = 0;
        self.owner = owner;
        unsafe { i2c1_start_mem_write_u16(dev_addr, reg_addr, data) };
        TransferResult::Busy
    }

    pub fn poll_write_async_u16(&mut self, owner: u16, max_poll_steps: u32) -> TransferResult<u16> {
        if self.owner != owner { return TransferResult::Waiting; }
        let status = unsafe { i2c1_poll_write_complete_u16() };
        match status {
            1 => { self.busy = false; self.in_flight = false; self.owner = 0; TransferResult::Done(0 as u16) }
            2 => { self.busy = false; self.in_flight = false; self.owner = 0; TransferResult::Error }
            _ => {
                self.poll_count = self.poll_count.saturating_add(1);
                if max_poll_steps != 0 && self.poll_count >= max_poll_steps {
                    self.busy = false; self.in_flight = false; self.owner = 0;
                    TransferResult::Error
                } else { TransferResult::Busy }
            }
        }
    }

}

