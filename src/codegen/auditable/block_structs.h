// Block structs of the audit-friendly program: the blocks that get a type of their own
// (structural blocks) and the struct text of each.
//
// The compact program has no block structs, and so far neither does any export: no
// block is collected as structural yet. The audit-friendly emitter fills in both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/parameter.h"

namespace qv {

class CodegenContext;
class SimBlock;
struct BlockLayout;

// A block that computes exactly one output from slot-connected inputs.
struct StructuralBlock {
  std::string block_type;  // of the flat block with this id; "Unknown" without one
  std::string type_name;   // NameTable::block_names
  std::string ident;
  std::vector<std::size_t> input_slots;  // the slot of each input source, in input order
  std::uint64_t id = 0;
  std::size_t output_slot = 0;  // in the work array of `output_kind`
  ParameterMap parameters;      // the flat block's
  bool micromath = false;
  std::uint8_t output_kind = 0;  // 0 work_float, 1 work_logic, 2 work_q31, 3 work_integer
};

// The struct of one block and the SystemState field that holds it.
struct BlockStructDef {
  std::string ident;
  std::string type_name;
  std::string text;  // banner, struct and impl
  std::uint64_t id = 0;
};

// The structural blocks of the context's simulation, in layout order.
std::vector<StructuralBlock> collect_structural_blocks(const CodegenContext& context);
// The struct of `block`, read through its SimBlock and layout; none for a block
// rendered inline.
std::optional<BlockStructDef> emit_block_struct(const CodegenContext& context, const StructuralBlock& block,
                                                const SimBlock& sim_block, const BlockLayout& layout);

}  // namespace qv
