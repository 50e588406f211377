// The phase compiler: the per-block records of a whole simulation into the five
// phase programs (evaluate, initialization, pre_step, update_output, post_step).
//
// For each block it builds the block's input expressions from its layout, asks the
// block for the phase's record, folds the block's parameters into it, places it in
// the global areas (placement.h) and turns every entry into a statement writing the
// matching global slot. Entries beyond the block's counts in its layout are dropped.
// A record's if-block decisions are put before the first statement that reads them
// (place_decisions), per block.
//
//   initialization  banner; per block: float states, Q31 saturating states, Q31
//                   wrapping states, float memory, logic memory, Q31 memory,
//                   integer memory, then the outputs
//   pre_step        banner; per block: the outputs first, then the seven lists
//   update_output   banner; per block in visiting order: the seven lists, the
//                   outputs, then the block's commit copies (float, logic, Q31,
//                   integer), whether or not it returned a record
//   post_step       banner; per block: as initialization, but a non-empty sparse
//                   float-memory (logic-memory) list replaces the dense one
//   evaluate        three sections over the blocks in visiting order:
//                   prime: outputs that mirror states take them (Float and Any
//                   outputs the float states in order; Q31 outputs the Q31 states,
//                   saturating first); outputs: the output entries that no if-block
//                   claims; derivatives: per block the derivative entries that no
//                   if-block claims, then the block's extra statements. The
//                   derivatives read commit sources from the work slots instead.
//
// Every statement built from a block's record is marked with the block's index in
// `blocks` (Statement::block), so that a run that stops can tell where; the banners,
// the outputs that mirror states and the commit copies, which cannot stop, are not.
//
// The compiler is stateless and reports nothing. The visiting order must index
// existing blocks, and there must be a layout per block (checked: a violation stops
// the program).
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "lang/statement.h"
#include "simulation/engine/block_layout.h"
#include "simulation/sim_block.h"

namespace qv {

using SimBlocks = std::span<const std::unique_ptr<SimBlock>>;

PhaseProgram compile_evaluation_phase(SimBlocks blocks, std::span<const BlockLayout> layouts,
                                      std::span<const std::size_t> order);
PhaseProgram compile_initialization_phase(SimBlocks blocks, std::span<const BlockLayout> layouts);
PhaseProgram compile_pre_step_phase(SimBlocks blocks, std::span<const BlockLayout> layouts);
PhaseProgram compile_update_phase(SimBlocks blocks, std::span<const BlockLayout> layouts,
                                  std::span<const std::size_t> order);
PhaseProgram compile_post_step_phase(SimBlocks blocks, std::span<const BlockLayout> layouts);

// One block's statements in each of the five phases (initialization, pre_step,
// evaluate, update_output, post_step), as the phase programs hold them: without the
// banners, the outputs that mirror states and the update phase's commit copies, which
// read slots only; the statements are marked with `index`.
std::vector<PhaseProgram> block_phase_statements(const SimBlock& block, const BlockLayout& layout,
                                                 std::uint32_t index);

// The expression an input reads: its slot in the variant of its source, or the
// constant; `derivatives` reads commit sources from the work slots of the same
// number. Absent reads `absent_value`.
Expr input_expression(const InputRef& input, bool derivatives, Value absent_value);

}  // namespace qv
