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

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "codegen/phase_functions.h"

namespace qv {

class CodegenContext;
class SimBlock;
struct BlockImpl;
struct BlockLayout;
struct BlockRecords;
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
  friend bool operator==(const StructuralRewrite&, const StructuralRewrite&) = default;
};

// What the phase code of every block of one program renders with, built once: the
// compact emitter's names of each phase and where the evaluate program assigns each
// slot. The rewrites bind their decisions and constants into the names while they
// render, and unbind them after.
class ProgramPhaseNames {
 public:
  explicit ProgramPhaseNames(const CodegenContext& ctx);

  PhaseNames evaluate, sys, initialization;

  // The top-level statements of the evaluate program that assign slot `target` with
  // `kind`, in program order.
  std::span<const Statement* const> assignments(StatementKind kind, std::size_t target) const;

 private:
  std::vector<const Statement*> assignments_;  // by (target, kind), then in program order
};

// Binds names to themselves while in scope, each with a kind when one is given, and
// puts back what the names held before: the struct constants "{Type}::{NAME}" that a
// block's rewritten lines read.
class BoundNamesScope {
 public:
  explicit BoundNamesScope(PhaseNames& names) : names_(names) {}
  ~BoundNamesScope();
  BoundNamesScope(const BoundNamesScope&) = delete;
  BoundNamesScope& operator=(const BoundNamesScope&) = delete;

  void bind(const std::string& name);
  void set_kind(const std::string& name, Value::Kind kind);

 private:
  PhaseNames& names_;
  std::vector<std::pair<std::string, std::optional<std::string>>> bindings_;  // name, binding before
  std::vector<std::pair<std::string, std::optional<Value::Kind>>> kinds_;     // name, kind before
};

// The records the phase code of `block` reads, asked with its layout's inputs; none
// for an inlined maths block, which reads the evaluate program only.
BlockRecords structural_block_records(const StructuralBlock& block, const SimBlock& sim_block,
                                      const BlockLayout& layout);

// The rewrite of `block`, whose SimBlock and layout are given, against the compact
// text of `ctx`; `members` are the block's struct members (render_block_evaluate),
// which UnitDelay and the inlined maths blocks do not read. `records` are its
// structural_block_records, taken apart as the lines are rendered.
StructuralRewrite render_structural_phase_code(const CodegenContext& ctx, ProgramPhaseNames& names,
                                               const StructuralBlock& block, const SimBlock& sim_block,
                                               const BlockLayout& layout, const BlockImpl& members,
                                               BlockRecords records);
StructuralRewrite render_structural_phase_code(const CodegenContext& ctx, ProgramPhaseNames& names,
                                               const StructuralBlock& block, const SimBlock& sim_block,
                                               const BlockLayout& layout, const BlockImpl& members);
// The same for one block alone, its names and members built for it. Fails when the
// members of a generic block's struct fail.
Result<StructuralRewrite> render_structural_phase_code(const CodegenContext& ctx, const StructuralBlock& block,
                                                       const SimBlock& sim_block, const BlockLayout& layout);

}  // namespace qv
