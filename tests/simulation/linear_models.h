// Small hand-wired models for the linear-analysis tests: catalogue blocks added in
// execution order with their input wires, built and initialised.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "simulation/sim_test_blocks.h"

namespace qv::test {

class ModelBuilder {
 public:
  using Wires = decltype(FlatBlock::wires);

  // Blocks run in the order they are added.
  ModelBuilder& add(std::uint64_t id, std::unique_ptr<SimBlock> block, Wires wires = {}) {
    flat_.push_back({id, "", std::move(wires)});
    blocks_.emplace_back(id, std::move(block));
    return *this;
  }
  ModelBuilder& add(std::uint64_t id, std::string_view type, const ParameterValues& changes = {}, Wires wires = {}) {
    return add(id, catalogue_block(type, changes), std::move(wires));
  }

  // A parameter of the block in the simulation's flat sheet, where the analyses read
  // the probes' settings.
  ModelBuilder& sheet_parameter(std::uint64_t id, const std::string& name, ParameterValue value) {
    sheet_parameters_.push_back({id, name, std::move(value)});
    return *this;
  }

  // Built and initialised, at time 0.
  Simulation build(float dt = 0.001f, IntegrationMethod method = IntegrationMethod::Euler) {
    Sheet sheet = flat_sheet(flat_);
    for (const auto& [id, name, value] : sheet_parameters_)
      for (Block& b : sheet.blocks)
        if (b.id.value == id) b.parameter_values[name] = value;
    Simulation sim = simulate(sheet, std::move(blocks_), method, dt);
    sim.initialize();
    return sim;
  }

 private:
  std::vector<FlatBlock> flat_;
  std::vector<std::pair<std::uint64_t, std::unique_ptr<SimBlock>>> blocks_;
  std::vector<std::tuple<std::uint64_t, std::string, ParameterValue>> sheet_parameters_;
};

inline Value f32(float v) { return Value::float_value(v); }

}  // namespace qv::test
