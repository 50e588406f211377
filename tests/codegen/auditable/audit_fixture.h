// Hand-made simulations for the audit-friendly header and enums, which read only the
// flat sheet, the layouts, dt and duration.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "model/sheet.h"
#include "simulation/engine/simulation.h"

namespace qv::test {

inline ParameterValue string_param(std::string s) { return ParameterValue::string_value(std::move(s)); }
inline ParameterValue int_param(std::int32_t i) { return ParameterValue::int_value(i); }
inline ParameterValue float_param(float f) { return ParameterValue::float_value(f); }

inline Block& add_block(Simulation& sim, std::string type, std::uint64_t id, std::string name = "",
                        ParameterMap parameters = {}) {
  Block block;
  block.id = ObjectId{id};
  block.block_type_id = std::move(type);
  block.display_name = std::move(name);
  block.parameter_values = std::move(parameters);
  sim.sheet.blocks.push_back(std::move(block));
  return sim.sheet.blocks.back();
}

}  // namespace qv::test
