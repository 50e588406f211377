/// Mode selector (auditable view) — recovered from the flattened
/// `MultiSwitch` mux 0A01. The mux's flat `update(.., select)` does the
/// dispatch; this enum names the integer `select` index (4 modes).
/// View only — the flat code is the single source of truth.
#[derive(Clone, Copy, PartialEq, Eq, Debug)]
pub enum Mode0A01 {
    Idle = 0,
    RunFast = 1,
    Mode2 = 2,
    Mode3 = 3,
}

impl Mode0A01 {
    /// Name a raw `select` index. `None` for an index outside the
    /// known modes (should not happen in correct firmware).
    pub fn from_select(select: i32) -> Option<Self> {
        match select {
            0 => Some(Self::Idle),
            1 => Some(Self::RunFast),
            2 => Some(Self::Mode2),
            3 => Some(Self::Mode3),
            _ => None,
        }
    }
}

/// Mode selector (auditable view) — recovered from the flattened
/// `MultiSwitch` mux 0B01. The mux's flat `update(.., select)` does the
/// dispatch; this enum names the integer `select` index (2 modes).
/// View only — the flat code is the single source of truth.
#[derive(Clone, Copy, PartialEq, Eq, Debug)]
pub enum Mode0B01 {
    Mode0 = 0,
    Mode1 = 1,
}

impl Mode0B01 {
    /// Name a raw `select` index. `None` for an index outside the
    /// known modes (should not happen in correct firmware).
    pub fn from_select(select: i32) -> Option<Self> {
        match select {
            0 => Some(Self::Mode0),
            1 => Some(Self::Mode1),
            _ => None,
        }
    }
}

