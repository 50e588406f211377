/*
 * Turns the simulation's scope probes into Rust source that hands their values to the caller of
 * tick(). The collected list drives the rest: an entry's position becomes its SinkId, so the
 * registry section and the capture block must be given the same list in the same order, and tick()
 * its size. In the generated program, step() fills a registry and leaves it in a thread-local,
 * from which tick() takes it.
 */
#include "codegen/auditable/scope_sinks.h"

#include <map>
#include <unordered_map>

#include "base/text.h"
#include "codegen/context.h"
#include "codegen/phase_functions.h"
#include "simulation/engine/simulation.h"

namespace qv {

namespace {

std::string rule() {
  std::string line = "// ";
  for (int i = 0; i < 74; ++i) line += "─";
  return line + "\n";
}

// The label's ASCII letters and digits upper-cased; empty unless it starts with a letter.
std::string constant_name(std::string_view label) {
  // "Motor speed 2" becomes "MOTORSPEED2". Spaces, punctuation, underscores and the bytes of
  // non-ASCII letters are dropped.
  std::string name;
  for (const char c : label)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) name += c;
  name = to_upper_ascii(name);
  // A Rust identifier can't begin with a digit, so a label such as "2nd" gives an empty name,
  // which collect_scope_sinks replaces with one made from the block id.
  if (name.empty() || name[0] < 'A' || name[0] > 'Z') return "";
  return name;
}

}  // namespace

std::vector<SinkEntry> collect_scope_sinks(const CodegenContext& ctx) {
  const Simulation& sim = ctx.simulation;
  // Layouts and blocks are parallel lists, and only the layout is read for the id, so the pairing
  // is by index and stops at the shorter list. The pointers don't own the blocks; the simulation
  // does.
  std::unordered_map<std::uint64_t, const SimBlock*> sim_blocks;
  sim_blocks.reserve(sim.layouts.size());
  for (std::size_t k = 0; k < sim.layouts.size() && k < sim.blocks.size(); ++k)
    sim_blocks.emplace(sim.layouts[k].block_id, sim.blocks[k].get());

  std::vector<SinkEntry> sinks;
  for (const ScopeProbe& probe : sim.probes) {
    const auto flat = ctx.first_block.find(ObjectId{probe.block_id});
    const auto block = sim_blocks.find(probe.block_id);
    if (flat == ctx.first_block.end() || block == sim_blocks.end() || block->second->role() != BlockRole::Sink)
      continue;
    // The registry holds f32 values read from `work_float`, so probes of other signal types are
    // left out.
    if (probe.signal_type != SignalType::Float && probe.signal_type != SignalType::Any) continue;
    const std::string* label = flat->second->string_parameter("label");
    sinks.push_back({probe.label, constant_name(label ? *label : ""), probe.block_id, probe.slot});
  }

  // All names are counted before one is changed, and each sink is looked up under its original
  // name. Two sinks labelled "Temp" therefore both get their block id as a suffix, while a single
  // one stays TEMP.
  std::map<std::string, std::size_t> uses;
  for (const SinkEntry& sink : sinks) ++uses[sink.name];
  for (SinkEntry& sink : sinks) {
    if (sink.name.empty())
      sink.name = "SCOPE_" + block_id_text(sink.block_id);
    else if (uses[sink.name] > 1)
      sink.name += "_" + block_id_text(sink.block_id);
  }
  return sinks;
}

std::string emit_sink_registry_section(const std::vector<SinkEntry>& sinks) {
  std::string out = rule();
  out += "//  Auditable: TickResults + SinkRegistry — Plan 25 sub-plan 04 Phase 5\n";
  out += rule();
  out +=
      "\n"
      "/// Type-safe index into a `SinkRegistry`. The Auditable emitter\n"
      "/// produces one `pub const <NAME>: SinkId` per scope sink.\n"
      "#[derive(Clone, Copy, Debug, PartialEq, Eq)]\n"
      "pub struct SinkId(pub usize);\n"
      "\n"
      "/// A schematic-shape-agnostic buffer of scope-sink values. Indexed\n"
      "/// by the `SinkId` consts the emitter generates per scope. Holds\n"
      "/// one f32 per sink in insertion order.\n"
      "pub struct SinkRegistry {\n"
      "    data: Vec<f32>,\n"
      "}\n"
      "\n"
      "impl SinkRegistry {\n"
      "    pub fn with_capacity(n: usize) -> Self {\n"
      "        Self { data: vec![0.0; n] }\n"
      "    }\n"
      "    pub fn len(&self) -> usize { self.data.len() }\n"
      "    pub fn is_empty(&self) -> bool { self.data.is_empty() }\n"
      "}\n"
      "\n"
      "impl std::ops::Index<SinkId> for SinkRegistry {\n"
      "    type Output = f32;\n"
      "    fn index(&self, idx: SinkId) -> &f32 { &self.data[idx.0] }\n"
      "}\n"
      "\n"
      "impl std::ops::IndexMut<SinkId> for SinkRegistry {\n"
      "    fn index_mut(&mut self, idx: SinkId) -> &mut f32 { &mut self.data[idx.0] }\n"
      "}\n"
      "\n"
      "/// Return value of `tick()`. Carries the scope-sink snapshot\n"
      "/// captured at the commit marker (same log point the simulator\n"
      "/// uses — after Commit, before Integrate).\n"
      "pub struct TickResults {\n"
      "    pub sinks: SinkRegistry,\n"
      "}\n"
      "\n"
      "// ── Sink ID consts ──\n";
  out += "pub const N_SINKS: usize = " + std::to_string(sinks.size()) + ";\n";
  for (std::size_t i = 0; i < sinks.size(); ++i) {
    const SinkEntry& sink = sinks[i];
    out += "/// Block 0x" + block_id_text(sink.block_id) + ", port " + debug_quoted(sink.port) + ", work_float[" +
           std::to_string(sink.work_slot) + "]\n";
    // The id is the position in `sinks`, which keeps it below N_SINKS and within a registry
    // created with that many entries.
    out += "pub const " + sink.name + ": SinkId = SinkId(" + std::to_string(i) + ");\n";
  }
  // The thread-local carries the snapshot from step() to tick() without a change to the signature
  // of step(). Each thread has its own.
  out +=
      "\n"
      "thread_local! {\n"
      "    static LAST_SINKS: std::cell::RefCell<Option<SinkRegistry>> =\n"
      "        const { std::cell::RefCell::new(None) };\n"
      "}\n"
      "\n";
  return out;
}

// This text belongs inside the body of step(), where `sys` is in scope. Its braces keep `__sinks`
// local, and the names it indexes with are those declared by emit_sink_registry_section.
std::string emit_sink_capture(const std::vector<SinkEntry>& sinks) {
  std::string out =
      "    // ── Auditable Phase 5: capture scope sinks at the\n"
      "    //    log point (after Commit, before Integrate).\n"
      "    {\n";
  // Despite its name, with_capacity returns a registry already filled with this many zeros, so the
  // indexed assignments that follow are in range.
  out += "        let mut __sinks = SinkRegistry::with_capacity(" + std::to_string(sinks.size()) + ");\n";
  for (const SinkEntry& sink : sinks)
    out += "        __sinks[" + sink.name + "] = sys.work_float[" + std::to_string(sink.work_slot) + "];\n";
  out +=
      "        LAST_SINKS.with(|c| *c.borrow_mut() = Some(__sinks));\n"
      "    }\n";
  return out;
}

// The generated step() call has to come before the read, as it stores the snapshot. take() empties
// the thread-local, so a snapshot is handed out once and a later tick can't return an old one.
std::string emit_tick_fn(std::size_t sink_count) {
  std::string out = "\n" + rule();
  out +=
      "//  Auditable: tick() — Plan 25 sub-plan 04 Phase 5\n"
      "//\n"
      "//  Wraps step() to expose scope sinks via the public TickResults\n"
      "//  shape. The sinks are populated inside step() at the commit\n"
      "//  marker (see the capture block above); tick() reads them out.\n";
  out += rule();
  out +=
      "pub fn tick(sys: &mut SystemState, t: f32, dt: f32) -> TickResults {\n"
      "    step(sys, t, dt);\n"
      "    let sinks = LAST_SINKS.with(|c| c.borrow_mut().take())\n";
  // If step() stored nothing, the caller still gets a zero-filled registry. The count must match
  // the number of sinks, or indexing it with a later SinkId would panic.
  out += "        .unwrap_or_else(|| SinkRegistry::with_capacity(" + std::to_string(sink_count) + "));\n";
  out +=
      "    TickResults { sinks }\n"
      "}\n";
  return out;
}

}  // namespace qv
