// The audit-friendly program: the compact program text, edited at exact anchors into a
// form a reviewer reads block by block, behind a header with the block inventory and
// the execution order, followed by enums naming state-machine states and selector modes.
//
//   compact text ─► marker before SystemState ─► block structs spliced before the marker,
//   their fields appended to SystemState ─► per-block line rewrites ─► renames of the
//   reads inside evaluate_derivatives ─► scope sinks and tick() (desktop) ─► named
//   continuous-state slots ─► gain-probe lines dropped ─► register reads and writes as
//   struct calls ─► parameter structs of pre-step blocks ─► Q31_ONE ─► controller
//   banners ─► named bus and flash epilogue slots ─► the `mmio` module ─► clean-up ─►
//   enums ─► header in front, marker removed.
//
// A missing anchor means the compact emitter changed shape: the export fails with a
// message quoting the anchor and writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "codegen/auditable/named_slots.h"
#include "codegen/auditable/scope_sinks.h"
#include "codegen/auditable/structural/block_structs.h"
#include "codegen/auditable/structural/phase_code.h"
#include "model/integration_method.h"

namespace qv {

class CodegenContext;

// The line held before the SystemState struct while sections are spliced in ahead of it.
inline constexpr std::string_view k_structure_marker = "// @@AUDITABLE_STRUCT_PRELUDE@@ (Plan 29)\n";

// What the structural side and the scope sinks hand to the frame, in block order.
struct AuditableSections {
  std::vector<BlockStructDef> structs;
  std::vector<StructuralRewrite> rewrites;
  std::vector<SinkEntry> sinks;
  std::vector<SlotConstant> slot_constants;  // of the continuous states
  std::vector<TextPair> register_rewrites;   // of the register blocks' first bindings
};

// The audit-friendly program for `ctx` and `method`, written into `out` (replacing its
// text); `out` is left unchanged when an anchor is missing.
Status emit_auditable(std::string& out, const CodegenContext& ctx, IntegrationMethod method);

// What emit_auditable hands to the frame for `ctx`: the scope sinks and, per structural
// block, its struct, rewrite, continuous-state slot constants and register rewrites.
// Fails when a generic block's struct members fail.
Result<AuditableSections> collect_auditable_sections(const CodegenContext& ctx);

// The frame behind emit_auditable: rewrites `compact` (the compact text of `ctx` and
// `method`) with `sections` and appends `enum_prelude`.
Status emit_auditable_from(std::string& out, const CodegenContext& ctx, IntegrationMethod method,
                           std::string compact, AuditableSections sections, const std::string& enum_prelude);

}  // namespace qv
