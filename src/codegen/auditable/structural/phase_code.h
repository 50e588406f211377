// The phase code of the audit-friendly program: for each structural block, the exact
// compact lines that belong to it in evaluate_derivatives, initialization, post_step
// and step, each paired with the line that calls the block's struct instead.
//
// Every line is rendered again with the compact emitter's own renderer and slot
// names for its phase, so it matches the compact text byte for byte:
//
//   UnitDelay   its evaluate line goes; step() reads sys.{ident}.output() after the
//               pre-step; its post-step write becomes commit(…), its start value reset(…)
//   maths       its evaluate line becomes `let {ident} = …;` (the slot still written
//               for the phases after evaluation), and later reads use the name
//   others      outputs and derivatives call {Type}.update(…) / .derivative(…);
//               initial values and post-step writes name the struct's constants
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace qv {

class CodegenContext;
class SimBlock;
struct BlockLayout;
struct StructuralBlock;

using TextPair = std::pair<std::string, std::string>;  // exact text, replacement

// How the compact lines of one structural block change, in the order they are applied.
struct StructuralRewrite {
  std::vector<TextPair> eval_lines;          // an empty replacement removes the line
  std::optional<std::string> step_prologue;  // inserted after `pre_step(sys, t, dt);` in step()
  std::optional<TextPair> commit_line;
  std::vector<TextPair> post_step_lines;
  std::optional<TextPair> reset_line;
  std::vector<TextPair> init_lines;
  std::vector<TextPair> eval_body_renames;  // reads inside evaluate_derivatives only
};

// The rewrite of `block`, whose SimBlock and layout are given, against the compact
// text of `ctx`. Fails when the members of a generic block's struct fail.
Result<StructuralRewrite> render_structural_phase_code(const CodegenContext& ctx, const StructuralBlock& block,
                                                       const SimBlock& sim_block, const BlockLayout& layout);

}  // namespace qv
