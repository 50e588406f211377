/*
 * Yields no structural blocks and no struct text, so a caller that loops over the blocks adds
 * nothing.
 */
#include "codegen/auditable/block_structs.h"

namespace qv {

std::vector<StructuralBlock> collect_structural_blocks(const CodegenContext&) { return {}; }

std::optional<BlockStructDef> emit_block_struct(const CodegenContext&, const StructuralBlock&, const SimBlock&,
                                                const BlockLayout&) {
  return std::nullopt;
}

}  // namespace qv
