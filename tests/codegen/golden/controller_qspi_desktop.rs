#[derive(Clone, Copy, Default)]
pub struct QspiController {
    pub busy: bool,
    pub in_flight: bool,
    pub poll_count: u32,
    pub owner: u16,
    pub poll_max: u32,
    pub stall_max_us: u32,
}

#[allow(dead_code)]
impl QspiController {
    pub const fn new() -> Self {
        Self { busy: false, in_flight: false, poll_count: 0, owner: 0, poll_max: 0, stall_max_us: 0 }
    }

    pub fn try_blocking_command(&mut self, cmd: &QspiCommand, timeout_ms: u32, owner: u16) -> TransferResult<[u8; 4]> {
        if self.busy && self.owner != owner { return TransferResult::Waiting; }
        self.busy = true;
        self.owner = owner;
        let out: [u8; 4] = [0u8; 4];
        let _ = (cmd, timeout_ms);
        let ok = true;
        self.busy = false;
        self.owner = 0;
        if ok { TransferResult::Done(out) } else { TransferResult::Error }
    }

    pub fn try_start_async_command(&mut self, cmd: &QspiCommand, owner: u16) -> TransferResult<[u8; 4]> {
        if self.busy { return TransferResult::Waiting; }
        self.busy = true;
        self.in_flight = true;
        self.poll_count = 0;
        self.owner = owner;
        let _ = cmd;
        self.busy = false;
        self.in_flight = false;
        self.owner = 0;
        TransferResult::Done([0u8; 4])
    }

    pub fn poll_async_command(&mut self, owner: u16, max_poll_steps: u32) -> TransferResult<[u8; 4]> {
        if self.owner != owner { return TransferResult::Waiting; }
        let _ = max_poll_steps;
        self.busy = false;
        self.in_flight = false;
        self.owner = 0;
        TransferResult::Done([0u8; 4])
    }

}

