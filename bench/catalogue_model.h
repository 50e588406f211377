// Simulations of generated models for the engine benchmarks: catalogue blocks added
// in execution order, each input wired to the "out" port of an earlier or later block.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../tests/lang/catalogue_blocks.h"  // generic blocks from catalogue types
#include "simulation/engine/setup.h"

namespace qv::bench {

inline std::unique_ptr<SimBlock> catalogue_block(std::string_view type, const ParameterValues& changes = {}) {
  Result<GenericBlock> b = test::generic_block_of(test::catalogue_type(type), {}, changes);
  if (!b) {
    std::fprintf(stderr, "%s: %s\n", std::string(type).c_str(), b.error().c_str());
    std::abort();
  }
  return std::make_unique<GenericBlock>(std::move(*b));
}

class CatalogueModel {
 public:
  // Adds a block after the others and returns its id (1, 2, …); `inputs` are input
  // name → id of the block whose "out" drives it.
  std::uint64_t add(std::unique_ptr<SimBlock> block, const std::vector<std::pair<std::string, std::uint64_t>>& inputs) {
    const std::uint64_t id = next_id();
    Block flat;
    flat.id = ObjectId{id};
    for (const auto& [name, from] : inputs) flat.input_sources[name] = SignalSource::driven("out", ObjectId{from});
    sheet_.blocks.push_back(std::move(flat));
    blocks_.emplace(id, std::move(block));
    order_.push_back(id);
    return id;
  }
  std::uint64_t next_id() const { return order_.size() + 1; }

  Simulation build(IntegrationMethod method, const std::optional<std::set<std::uint64_t>>& probe_filter, float dt) {
    return build_simulation(sheet_, std::move(blocks_), order_, method, probe_filter, dt, 1.0f);
  }

 private:
  Sheet sheet_;
  SimBlocksById blocks_;
  std::vector<std::uint64_t> order_;
};

}  // namespace qv::bench
