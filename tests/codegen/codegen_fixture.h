// Simulations of catalogue blocks for the code-generation tests, built the way the
// exports build them: one simulation block per flat block, then build_simulation.
//
//   FlatModel model;
//   model.add("Gain", 0x10, "Gain").add("SPITransfer", 0x20, "", {{"instance", text("SPI2")}});
//   model.wire(0x10, "out", 0x20, "mosi");
//   const Simulation sim = model.simulate();
//
// Projects with subsystem sheets go through the flattener (simulate_project), which
// also gives the block origins that identifiers take their paths from.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "codegen/context.h"
#include "lang/catalogue_blocks.h"
#include "model/flattener/flatten.h"
#include "model/flattener/project_builder.h"
#include "model/topology/nets.h"
#include "simulation/block_factory.h"
#include "simulation/engine/setup.h"
#include "test_paths.h"

namespace qv::test {

// The simulation block of a flat block, as the block factory makes it from the
// compiled-in catalogue; null for types that do not simulate.
inline std::unique_ptr<SimBlock> sim_block_for(const Block& block) {
  Result<std::unique_ptr<SimBlock>> made = create_sim_block(block, catalogue_type(block.block_type_id));
  EXPECT_TRUE(made.ok()) << block.block_type_id << ": " << (made.ok() ? "" : made.error());
  return made ? std::move(*made) : nullptr;
}

// The simulation of a flat sheet, blocks in the given order.
inline Simulation simulate_blocks(const Sheet& flat, const std::vector<const Block*>& order,
                                  IntegrationMethod method = IntegrationMethod::Euler, float dt = 0.001f) {
  SimBlocksById blocks;
  std::vector<std::uint64_t> ids;
  for (const Block* block : order)
    if (std::unique_ptr<SimBlock> sim_block = sim_block_for(*block)) {
      ids.push_back(block->id.value);
      blocks.insert_or_assign(block->id.value, std::move(sim_block));
    }
  return build_simulation(flat, std::move(blocks), ids, method, std::nullopt, dt, 1.0f);
}

// A flat sheet made block by block; it simulates in the order the blocks were added.
class FlatModel {
 public:
  // A catalogue block with its defaults, `changes` applied; an empty display name
  // keeps the default one ("Gain_0010").
  FlatModel& add(std::string_view type, std::uint64_t id, std::string display_name = "", ParameterMap changes = {}) {
    const BlockRegistry& catalogue = compiled_in_catalogue();
    const std::optional<std::size_t> index = catalogue.find_block_type(type);
    EXPECT_TRUE(index) << type;
    Block block = Block::new_block(ObjectId{id}, catalogue.block_types, index.value_or(0), 0, 0);
    if (!display_name.empty()) block.display_name = std::move(display_name);
    for (auto& [name, value] : changes) block.parameter_values.insert_or_assign(name, std::move(value));
    // A State reads whether it is being left, through the input flattening adds.
    if (type == "State") {
      block.custom_primitives = catalogue.block_types[block.block_type_index].primitives;
      block.custom_primitives->push_back(generated_input("deactivate", {0, -10}, SignalType::Logic, false, Direction::Down));
    }
    sheet.blocks.push_back(std::move(block));
    return *this;
  }
  // The block added last, for changes add() does not make.
  Block& last() { return sheet.blocks.back(); }

  // Drives input `input` of block `to` from output `output` of block `from`.
  FlatModel& wire(std::uint64_t from, std::string output, std::uint64_t to, std::string input) {
    for (Block& block : sheet.blocks)
      if (block.id.value == to) block.input_sources[std::move(input)] = SignalSource::driven(output, ObjectId{from});
    return *this;
  }

  Simulation simulate(IntegrationMethod method = IntegrationMethod::Euler, float dt = 0.001f) const {
    std::vector<const Block*> order;
    for (const Block& block : sheet.blocks) order.push_back(&block);
    return simulate_blocks(sheet, order, method, dt);
  }

  Sheet sheet;
};

// One block of every catalogue type that simulates on a flat sheet, ids from 0x100.
inline FlatModel every_catalogue_type() {
  FlatModel model;
  std::uint64_t id = 0x100;
  for (const BlockType& type : compiled_in_catalogue().block_types)
    if (type.name != "Subsystem" && type.name != "SheetInput" && type.name != "SheetOutput") model.add(type.name, id++);
  return model;
}

// The text of a golden file under tests/codegen/golden/.
inline std::string golden(std::string_view name) {
  std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/codegen/golden/" + std::string(name));
  EXPECT_TRUE(in) << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A project flattened, analysed and simulated in execution order, as an export does.
struct SimulatedProject {
  FlattenedProject flat;
  Simulation simulation;
};

inline SimulatedProject simulate_project(ProjectBuilder& builder) {
  builder.analyze();
  SimulatedProject result{builder.flatten(), Simulation()};
  analyze_sheet_topology(result.flat.sheet, shipped_catalogue());
  std::vector<const Block*> order;
  for (const Block& block : result.flat.sheet.blocks) order.push_back(&block);
  std::stable_sort(order.begin(), order.end(), [](const Block* a, const Block* b) {
    return a->execution_order.value_or(SIZE_MAX) < b->execution_order.value_or(SIZE_MAX);
  });
  result.simulation = simulate_blocks(result.flat.sheet, order);
  return result;
}

// The context of a simulation; the test stops when it is refused.
inline CodegenContext context_of(const Simulation& simulation, bool desktop_target = false) {
  Result<CodegenContext> context = CodegenContext::create(simulation, false, desktop_target);
  if (!context) {
    std::fprintf(stderr, "context refused: %s\n", context.error().c_str());
    std::abort();
  }
  return std::move(*context);
}

}  // namespace qv::test
