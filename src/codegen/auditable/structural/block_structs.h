// Block structs of the audit-friendly program: the blocks that get a type of their own
// (structural blocks) and the struct text of each.
//
// A block is structural when it computes exactly one output from inputs that all read
// slots, through an evaluate program. Its struct carries the block's parameters as
// constants and its equations as methods (block_members.h); the phase code calls them
// and SystemState holds one value of each struct. The nine plain maths blocks (Adder,
// Sin, …) are structural but get no struct: the phase code names their result instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/parameter.h"

namespace qv {

class CodegenContext;
class SimBlock;
struct BlockImpl;
struct BlockLayout;

// A block that computes exactly one output from slot-connected inputs.
struct StructuralBlock {
  std::string block_type;  // of the flat block with this id; "Unknown" without one
  std::string type_name;   // NameTable::block_names
  std::string ident;
  std::vector<std::size_t> input_slots;  // the slot of each input source, in input order
  std::uint64_t id = 0;
  std::size_t position = 0;     // of its SimBlock and layout: the first layout with its id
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
// The struct of `block`, read through its SimBlock and layout; none for an inlined
// maths block. Fails when the block has no evaluate program.
Result<std::optional<BlockStructDef>> emit_block_struct(const CodegenContext& context, const StructuralBlock& block,
                                                        const SimBlock& sim_block, const BlockLayout& layout);
// The same with the members of a generic struct rendered already (render_block_evaluate);
// UnitDelay and the inlined maths blocks do not read them.
std::optional<BlockStructDef> emit_block_struct(const CodegenContext& context, const StructuralBlock& block,
                                                const SimBlock& sim_block, const BlockLayout& layout,
                                                const BlockImpl& members);

// Max, Min, Sin, Cos, Sqrt, Adder, Divider, Subtractor and Multiplier.
bool is_inlined_math_block(std::string_view block_type);
// Whether the block's struct is the generic one of constants and methods
// (block_members.h): every structural block but UnitDelay and the inlined maths blocks.
bool has_generic_struct(std::string_view block_type);
// RegisterRead, RegisterWrite, RegisterRMW and RegisterPollBit: their struct reaches
// the register of their first binding.
bool is_register_block(std::string_view block_type);
// The boxed comment over a block's struct: "//  Block: {type} (id 0x002A)" between rules.
std::string emit_block_banner(std::string_view block_type, std::uint64_t id);
void append_block_banner(std::string& out, std::string_view block_type, std::uint64_t id);

}  // namespace qv
