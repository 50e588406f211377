// The generated 2,000-block project of the code-generation benchmarks and its
// simulation: a main sheet of ten Subsystem blocks, each expanding a sheet of 200
// blocks, so identifiers carry a path. Every tenth block is a bus or flash block, and
// every twentieth is named "Gain", so namesakes take id suffixes.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "codegen/compact_emitter.h"
#include "codegen/context.h"
#include "hardware/hardware_registry.h"
#include "model/block_registry.h"
#include "model/flattener/flatten.h"
#include "model/project_file.h"
#include "simulation/block_factory.h"
#include "simulation/engine/setup.h"

namespace qv::bench::codegen_project {

constexpr int k_sheets = 10;
inline constexpr int k_blocks_per_sheet = 200;

inline const BlockRegistry& catalogue() {
  static const BlockRegistry r = load_block_registry();
  return r;
}

inline Block new_block(Project& project, std::string_view type, float x, float y) {
  return Block::new_block(project.next_object_id(), catalogue().block_types, *catalogue().find_block_type(type), x, y);
}

inline Sheet stage_sheet(Project& project, int index) {
  static constexpr std::array<std::string_view, 6> k_plain = {"Gain", "Adder", "Integrator",
                                                              "UnitDelay", "Max", "FirstOrderLowPass"};
  static constexpr std::array<std::string_view, 7> k_peripheral = {
      "SPITransfer", "I2CReadRegister", "I2CWriteRegister", "QSPIFlashRead", "FlashRead", "FlashProgram", "FlashErase"};
  Sheet sheet = Sheet::new_subsystem("Stage " + std::to_string(index + 1));
  for (int n = 0; n < k_blocks_per_sheet; ++n) {
    const bool peripheral = n % 10 == 9;
    const std::size_t k = static_cast<std::size_t>(index * k_blocks_per_sheet + n) / 10;
    const std::string_view type = peripheral ? k_peripheral[k % k_peripheral.size()] : k_plain[static_cast<std::size_t>(n) % k_plain.size()];
    Block block = new_block(project, type, 20 + static_cast<float>(n % 20) * 40, 20 + static_cast<float>(n / 20) * 30);
    if (n % 20 == 0) block.display_name = "Gain";
    sheet.blocks.push_back(std::move(block));
  }
  return sheet;
}

inline Project generated_project() {
  Project project;
  project.main_sheet().blocks.clear();
  for (int s = 0; s < k_sheets; ++s) {
    Sheet sheet = stage_sheet(project, s);
    Block subsystem = new_block(project, "Subsystem", 50 + static_cast<float>(s) * 60, 50);
    subsystem.parameter_values["definition_sheet"] = ParameterValue::string_value(sheet.sheet_name);
    project.main_sheet().blocks.push_back(std::move(subsystem));
    project.add_sheet(std::move(sheet));
  }
  return project;
}

// A project (the generated one unless given), its file text, and its flattened sheet
// simulated in block order.
struct Fixture {
  Project project;
  std::string text;
  HardwareRegistry hardware = HardwareRegistry::from_embedded();
  FlattenedProject flat;
  Simulation simulation;

  explicit Fixture(Project from = generated_project()) : project(std::move(from)), text(project_file_text(project)) {
    Result<FlattenedProject, FlattenError> flattened = flatten_project(project, catalogue());
    if (!flattened) {
      std::fprintf(stderr, "%s\n", flattened.error().c_str());
      std::abort();
    }
    flat = std::move(*flattened);
    SimBlocksById blocks;
    std::vector<std::uint64_t> order;
    for (const Block& block : flat.sheet.blocks) {
      Result<std::unique_ptr<SimBlock>> made = create_sim_block(block, catalogue().block_types.at(block.block_type_index));
      if (!made) {
        std::fprintf(stderr, "%s\n", made.error().c_str());
        std::abort();
      }
      if (!*made) continue;  // a type that does not simulate (ProjectSettings)
      blocks.emplace(block.id.value, std::move(*made));
      order.push_back(block.id.value);
    }
    simulation = build_simulation(flat.sheet, std::move(blocks), order, IntegrationMethod::RK4, std::set<std::uint64_t>{},
                                  0.001f, 1.0f);
  }
};

// Made at the first use, outside the timed loops (not during static initialisation,
// before the block language's tables exist).
inline const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// The body of a benchmark of the compact model code of `f`'s simulation (the context,
// then emit_generated_code) for the desktop or the firmware target.
inline void time_compact_model_code(benchmark::State& state, const Fixture& f, bool desktop_target) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    Result<CodegenContext> context = CodegenContext::create(f.simulation, false, desktop_target);
    if (!context) {
      state.SkipWithError(context.error().c_str());
      break;
    }
    context->block_origins = &f.flat.block_origins;
    Result<std::string> text = emit_generated_code(*context, false, IntegrationMethod::RK4);
    if (!text) {
      state.SkipWithError(text.error().c_str());
      break;
    }
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The reference of both benchmarks: loading the project from its file text.
inline void BM_LoadProject(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    Result<json::Value> root = json::parse(f.text);
    Result<Project> p = load_project_json(catalogue(), std::move(*root), f.hardware);
    if (!p) state.SkipWithError(p.error().c_str());
    benchmark::DoNotOptimize(p);
  }
}

}  // namespace qv::bench::codegen_project
