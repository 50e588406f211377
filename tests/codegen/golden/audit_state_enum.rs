/// State machine (auditable view) — recovered from the flattened
/// `StateMachine` control block 12AB. The transition table lives in
/// the flat `update_output` at `memory_integer[6]`; this enum names
/// that register's integer indices. View only — the flat code is the
/// single source of truth.
#[derive(Clone, Copy, PartialEq, Eq, Debug)]
pub enum State12AB {
    State0 = 0,
    State1 = 1,
    BlockB5D0 = 1,
    NoId = 2147483647,
}

impl State12AB {
    /// Read the current state from the flat register the control
    /// block drives. `None` if the register holds an index outside
    /// the known states (should not happen in correct firmware).
    pub fn current(sys: &SystemState) -> Option<Self> {
        match sys.memory_integer[6] {
            0 => Some(Self::State0),
            1 => Some(Self::State1),
            1 => Some(Self::BlockB5D0),
            2147483647 => Some(Self::NoId),
            _ => None,
        }
    }
}

