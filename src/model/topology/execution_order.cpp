#include "model/topology/execution_order.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string>

namespace qv {

namespace {

// The distinct drivers of a block's inputs, in input order; none for a block whose
// outputs come from state.
std::vector<ObjectId> driving_blocks(const Block& block, bool feedthrough) {
  std::vector<ObjectId> drivers;
  if (!feedthrough) return drivers;
  for (const auto& [name, source] : block.input_sources)
    if (const auto* d = source.driver(); d && std::find(drivers.begin(), drivers.end(), d->block_id) == drivers.end())
      drivers.push_back(d->block_id);
  return drivers;
}

// Marks the inputs of the unordered blocks whose edge lies on a cycle; true when a
// cycle remains among them.
bool mark_algebraic_loops(std::span<Block> blocks, const std::vector<std::size_t>& left,
                          const std::vector<std::vector<ObjectId>>& drivers,
                          const std::unordered_set<ObjectId>& without_feedthrough) {
  PredecessorLists predecessors;
  for (std::size_t b = 0; b < blocks.size(); ++b) predecessors.insert_or_assign(blocks[b].id, drivers[b]);
  std::unordered_set<ObjectId> left_ids;
  for (std::size_t b : left) left_ids.insert(blocks[b].id);

  for (std::size_t b : left)
    for (auto& [name, source] : blocks[b].input_sources)
      if (const auto* d = source.driver(); d && left_ids.contains(d->block_id))
        if (lies_on_cycle(d->block_id, blocks[b].id, predecessors, without_feedthrough))
          source = SignalSource::error(std::string(k_algebraic_loop));

  return std::any_of(left.begin(), left.end(), [&](std::size_t b) {
    return lies_on_cycle(blocks[b].id, blocks[b].id, predecessors, without_feedthrough);
  });
}

}  // namespace

bool has_direct_feedthrough(const Block& block, const BlockRegistry& catalogue) {
  if (block.feedthrough_override) return *block.feedthrough_override;
  const BlockType* type = catalogue.block_type_at(block.block_type_index);
  return !type || type->has_direct_feedthrough;
}

bool compute_execution_order(std::span<Block> blocks, const BlockRegistry& catalogue) {
  const std::size_t n = blocks.size();
  std::unordered_map<ObjectId, std::size_t> index_of;  // the first block of each id
  std::unordered_set<ObjectId> without_feedthrough;
  std::vector<std::vector<ObjectId>> drivers(n);
  for (std::size_t b = 0; b < n; ++b) {
    Block& block = blocks[b];
    block.execution_order.reset();
    index_of.try_emplace(block.id, b);
    const bool feedthrough = has_direct_feedthrough(block, catalogue);
    if (!feedthrough) without_feedthrough.insert(block.id);
    drivers[b] = driving_blocks(block, feedthrough);
  }

  // Kahn's order: a block is ready once all its drivers ran. Successor lists are built
  // in sheet order, so the blocks a driver releases queue up in sheet order.
  std::vector<std::size_t> waiting(n);
  std::vector<std::vector<std::size_t>> released_by(n);
  std::deque<std::size_t> ready;
  for (std::size_t b = 0; b < n; ++b) {
    waiting[b] = drivers[b].size();
    for (ObjectId d : drivers[b])
      if (auto it = index_of.find(d); it != index_of.end()) released_by[it->second].push_back(b);
    if (waiting[b] == 0) ready.push_back(b);
  }
  std::vector<std::size_t> order;
  order.reserve(n);
  std::vector<char> ordered(n, 0);
  while (!ready.empty()) {
    const std::size_t u = ready.front();
    ready.pop_front();
    order.push_back(u);
    ordered[u] = 1;
    for (std::size_t c : released_by[u])
      if (waiting[c] > 0 && --waiting[c] == 0) ready.push_back(c);
  }

  // Blocks left over sit on a cycle, downstream of one, or behind a driver that is not
  // on the sheet.
  if (order.size() < n) {
    std::vector<std::size_t> left;
    for (std::size_t b = 0; b < n; ++b)
      if (!ordered[b]) left.push_back(b);
    if (mark_algebraic_loops(blocks, left, drivers, without_feedthrough)) return false;
    order.insert(order.end(), left.begin(), left.end());
  }

  std::size_t next = 0;
  for (std::size_t b : order) {
    const BlockType* type = catalogue.block_type_at(blocks[b].block_type_index);
    if (type && type->no_scheduling) continue;
    blocks[b].execution_order = next++;
  }
  return true;
}

bool lies_on_cycle(ObjectId start, ObjectId target, const PredecessorLists& predecessors,
                   const std::unordered_set<ObjectId>& without_feedthrough) {
  auto first = predecessors.find(start);
  if (first == predecessors.end() || first->second.empty()) return false;
  std::vector<ObjectId> stack;
  auto push_predecessors = [&](const std::vector<ObjectId>& list) {
    for (ObjectId p : list)
      if (!without_feedthrough.contains(p)) stack.push_back(p);
  };
  push_predecessors(first->second);
  std::unordered_set<ObjectId> visited;
  while (!stack.empty()) {
    const ObjectId b = stack.back();
    stack.pop_back();
    if (b == target) return true;
    if (!visited.insert(b).second) continue;
    if (auto it = predecessors.find(b); it != predecessors.end()) push_predecessors(it->second);
  }
  return false;
}

}  // namespace qv
