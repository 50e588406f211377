// Scope sinks of the audit-friendly desktop program: the scopes whose values `tick()`
// returns, captured in `step()` at the simulator's log point (after the commit, before
// the integration) into a registry indexed by one `SinkId` constant per scope.
//
// The firmware has none of this (the registry needs std's Vec and thread-locals), but
// its sink list is still collected: a model with sinks always gets the audit form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

class CodegenContext;

// A scope whose value the desktop program exposes through `tick()`.
struct SinkEntry {
  std::string port;  // the scope probe's label
  std::string name;  // constant name: "SPEED", "SPEED_01F2", "SCOPE_01F2"
  std::uint64_t block_id = 0;
  std::size_t work_slot = 0;
  friend bool operator==(const SinkEntry&, const SinkEntry&) = default;
};

// The probes, in probe order, of blocks on the flat sheet whose simulation block is a
// sink, recording a Float or Any signal (a work_float slot).
std::vector<SinkEntry> collect_scope_sinks(const CodegenContext& ctx);

// SinkId, SinkRegistry, TickResults, the SinkId constants and the LAST_SINKS
// thread-local; spliced before SystemState.
std::string emit_sink_registry_section(const std::vector<SinkEntry>& sinks);
// The block placed in step() right after the commit of the work arrays.
std::string emit_sink_capture(const std::vector<SinkEntry>& sinks);
// `tick()`, appended at the end of the program.
std::string emit_tick_fn(std::size_t sink_count);

}  // namespace qv
