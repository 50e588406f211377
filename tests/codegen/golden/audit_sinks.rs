// ──────────────────────────────────────────────────────────────────────────
//  Auditable: TickResults + SinkRegistry — Plan 25 sub-plan 04 Phase 5
// ──────────────────────────────────────────────────────────────────────────

/// Type-safe index into a `SinkRegistry`. The Auditable emitter
/// produces one `pub const <NAME>: SinkId` per scope sink.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct SinkId(pub usize);

/// A schematic-shape-agnostic buffer of scope-sink values. Indexed
/// by the `SinkId` consts the emitter generates per scope. Holds
/// one f32 per sink in insertion order.
pub struct SinkRegistry {
    data: Vec<f32>,
}

impl SinkRegistry {
    pub fn with_capacity(n: usize) -> Self {
        Self { data: vec![0.0; n] }
    }
    pub fn len(&self) -> usize { self.data.len() }
    pub fn is_empty(&self) -> bool { self.data.is_empty() }
}

impl std::ops::Index<SinkId> for SinkRegistry {
    type Output = f32;
    fn index(&self, idx: SinkId) -> &f32 { &self.data[idx.0] }
}

impl std::ops::IndexMut<SinkId> for SinkRegistry {
    fn index_mut(&mut self, idx: SinkId) -> &mut f32 { &mut self.data[idx.0] }
}

/// Return value of `tick()`. Carries the scope-sink snapshot
/// captured at the commit marker (same log point the simulator
/// uses — after Commit, before Integrate).
pub struct TickResults {
    pub sinks: SinkRegistry,
}

// ── Sink ID consts ──
pub const N_SINKS: usize = 2;
/// Block 0x01F2, port "a\"b\n", work_float[3]
pub const SPEED: SinkId = SinkId(0);
/// Block 0x002A, port "42", work_float[0]
pub const SCOPE_002A: SinkId = SinkId(1);

thread_local! {
    static LAST_SINKS: std::cell::RefCell<Option<SinkRegistry>> =
        const { std::cell::RefCell::new(None) };
}

// capture
    // ── Auditable Phase 5: capture scope sinks at the
    //    log point (after Commit, before Integrate).
    {
        let mut __sinks = SinkRegistry::with_capacity(2);
        __sinks[SPEED] = sys.work_float[3];
        __sinks[SCOPE_002A] = sys.work_float[0];
        LAST_SINKS.with(|c| *c.borrow_mut() = Some(__sinks));
    }
// tick

// ──────────────────────────────────────────────────────────────────────────
//  Auditable: tick() — Plan 25 sub-plan 04 Phase 5
//
//  Wraps step() to expose scope sinks via the public TickResults
//  shape. The sinks are populated inside step() at the commit
//  marker (see the capture block above); tick() reads them out.
// ──────────────────────────────────────────────────────────────────────────
pub fn tick(sys: &mut SystemState, t: f32, dt: f32) -> TickResults {
    step(sys, t, dt);
    let sinks = LAST_SINKS.with(|c| c.borrow_mut().take())
        .unwrap_or_else(|| SinkRegistry::with_capacity(2));
    TickResults { sinks }
}
