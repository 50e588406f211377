// Parameter structs of pre-step blocks in the audit-friendly program.
//
// A block without an evaluate program does its work in pre_step, where the compact
// emitter folds its parameters into literals. Each such block whose pre-step outputs
// or float states read parameters gets a unit struct holding them as constants, and
// its compact lines read the constants instead:
//
//   impl LogicStep0013 { pub const STEP_TIME: f32 = 0.03f32; }
//
//   sys.work_logic[0] = (sys.memory_float[3]) >= (0.03f32);                  compact
//   sys.work_logic[0] = (sys.memory_float[3]) >= (LogicStep0013::STEP_TIME); audit-friendly
//
// Both forms are rendered with the compact emitter's own renderer and slot names, so
// every compact line of a pair is a copy of what the compact text holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "codegen/auditable/structural/phase_code.h"

namespace qv {

class CodegenContext;
class LineDocument;

struct PreStepSections {
  std::string structs;               // every struct with its banner, in block order
  std::vector<TextPair> line_pairs;  // pre-step lines: the first occurrence is replaced
  std::vector<TextPair> text_pairs;  // initialization lines: every occurrence is replaced
};

// The structs and line rewrites of the context's pre-step blocks, in simulation block
// order. Fails when the simulation's block and layout lists differ in length.
Result<PreStepSections> collect_pre_step_structs(const CodegenContext& ctx);

// Splices the structs before `marker`, then replaces each line pair's first occurrence
// and each text pair's every occurrence. Fails when the marker or a pre-step line is
// missing; the document is then partly edited, the text is left as it was.
Status apply_pre_step_structs(LineDocument& text, const PreStepSections& sections, std::string_view marker);
Status apply_pre_step_structs(std::string& text, const PreStepSections& sections, std::string_view marker);

}  // namespace qv
