// Execution order and algebraic loops. Within a step every block runs once, after the
// blocks whose outputs it reads in the same step. Blocks without direct feedthrough
// compute their outputs from state, so edges into them do not constrain the order, and
// a cycle through one of them is no algebraic loop.
#pragma once

#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/block.h"
#include "model/block_registry.h"

namespace qv {

inline constexpr std::string_view k_algebraic_loop = "Algebraic Loop";

// Per block id, the distinct blocks driving its inputs, in input-name order.
using PredecessorLists = std::unordered_map<ObjectId, std::vector<ObjectId>>;

// Numbers the blocks from 0 in execution order (blocks of a `no_scheduling` type take no
// number) from their `input_sources`, ties going to sheet order. Inputs whose edge closes
// a cycle of direct-feedthrough blocks become Error "Algebraic Loop"; when such a cycle
// remains, no block is numbered and the result is false. A second call then no longer
// sees the marked edges and orders every block.
bool compute_execution_order(std::span<Block> blocks, const BlockRegistry& catalogue);

// Whether `target` is reached from `start` by following predecessor lists, passing
// through no block of `without_feedthrough`.
bool lies_on_cycle(ObjectId start, ObjectId target, const PredecessorLists& predecessors,
                   const std::unordered_set<ObjectId>& without_feedthrough);

// The block's feedthrough override when set, else its type's flag; a block without
// type counts as direct feedthrough.
bool has_direct_feedthrough(const Block& block, const BlockRegistry& catalogue);

}  // namespace qv
