// Structural blocks of catalogue models and their struct texts, for the block-struct
// tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "codegen/auditable/structural/block_structs.h"
#include "codegen/codegen_fixture.h"
#include "simulation/engine/simulation.h"

namespace qv::test {

inline const BlockLayout& layout_of(const Simulation& sim, std::uint64_t id) {
  return *std::ranges::find(sim.layouts, id, &BlockLayout::block_id);
}

inline const SimBlock& sim_block_of(const Simulation& sim, std::uint64_t id) {
  const auto layout = std::ranges::find(sim.layouts, id, &BlockLayout::block_id);
  return *sim.blocks[static_cast<std::size_t>(layout - sim.layouts.begin())];
}

// The structural record of block `id`; none when the block is not structural.
inline std::optional<StructuralBlock> structural_block(const CodegenContext& ctx, std::uint64_t id) {
  for (StructuralBlock& block : collect_structural_blocks(ctx))
    if (block.id == id) return std::move(block);
  return std::nullopt;
}

// The struct text of structural block `id`; empty for a block without a struct.
inline std::string struct_text(const CodegenContext& ctx, const StructuralBlock& block) {
  const Result<std::optional<BlockStructDef>> def =
      emit_block_struct(ctx, block, sim_block_of(ctx.simulation, block.id), layout_of(ctx.simulation, block.id));
  EXPECT_TRUE(def.ok()) << (def ? "" : def.error());
  return def && *def ? (*def)->text : std::string();
}

// A source block of each signal type, to drive inputs from.
inline constexpr std::uint64_t k_float_source = 1, k_logic_source = 2, k_integer_source = 3, k_q31_source = 4;

inline FlatModel with_sources() {
  FlatModel model;
  model.add("Constant", k_float_source).add("LogicConstant", k_logic_source);
  model.add("ConstantInteger", k_integer_source).add("ConstantQ31", k_q31_source);
  return model;
}

// Drives every input of the block added last from the source of its signal type.
inline void wire_all_inputs(FlatModel& model) {
  Block& block = model.last();
  const std::vector<PrimitiveKind>& primitives =
      block.custom_primitives ? *block.custom_primitives : catalogue_type(block.block_type_id).primitives;
  for (const PrimitiveKind& primitive : primitives)
    if (const auto* input = std::get_if<InputPrimitive>(&primitive)) {
      std::uint64_t source = k_float_source;
      if (input->signal_type == SignalType::Logic) source = k_logic_source;
      if (input->signal_type == SignalType::Integer) source = k_integer_source;
      if (input->signal_type == SignalType::Q31) source = k_q31_source;
      model.wire(source, "out", block.id.value, input->name);
    }
}

// The sources and one block of `type` with every input driven.
inline FlatModel wired_block(std::string_view type, std::uint64_t id, std::string name = "", ParameterMap changes = {}) {
  FlatModel model = with_sources();
  model.add(type, id, std::move(name), std::move(changes));
  wire_all_inputs(model);
  return model;
}

// The sources and one block of every catalogue type that simulates on a flat sheet,
// ids from 0x100, each with every input driven.
inline FlatModel every_wired_catalogue_type() {
  FlatModel model = with_sources();
  std::uint64_t id = 0x100;
  for (const BlockType& type : compiled_in_catalogue().block_types) {
    if (type.name == "Subsystem" || type.name == "SheetInput" || type.name == "SheetOutput") continue;
    model.add(type.name, id++);
    wire_all_inputs(model);
  }
  return model;
}

}  // namespace qv::test
