// The memory areas that slot numbers of the block language index.
//
// A simulation owns one MemoryAreas (fifteen areas) for its whole life; the
// derivative areas are separate because the engine passes real ones to the
// evaluate program and zero-filled scratch ones to the other phases. Every area is
// a flat array indexed by global slot number from 0; its size is fixed when the
// simulation is built. Commit slot i mirrors work slot i of the same type, and
// derivative slot i belongs to state slot i.
//
// The work-float and commit-float areas hold whole Values (a read gives back
// whatever was stored); every other area holds plain elements. Logic elements are
// bytes holding 0 or 1 (a vector<bool> could not be indexed by address).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lang/value.h"

namespace qv {

using LogicArea = std::vector<std::uint8_t>;

struct MemoryAreas {
  std::vector<float> state_float;
  std::vector<std::int32_t> state_q31_sat;
  std::vector<std::int32_t> state_q31_wrap;
  std::vector<float> memory_float;
  LogicArea memory_logic;
  std::vector<std::int32_t> memory_q31;
  std::vector<std::int32_t> memory_integer;
  std::vector<Value> work_float;
  LogicArea work_logic;
  std::vector<std::int32_t> work_q31;
  std::vector<std::int32_t> work_integer;
  std::vector<Value> commit_float;
  LogicArea commit_logic;
  std::vector<std::int32_t> commit_q31;
  std::vector<std::int32_t> commit_integer;
};

struct DerivativeAreas {
  std::vector<float> state_float;
  std::vector<std::int32_t> state_q31_sat;
  std::vector<std::int32_t> state_q31_wrap;
};

// The sizes of all eighteen areas: what a compiled program is bound to.
struct AreaSizes {
  std::size_t state_float = 0, state_q31_sat = 0, state_q31_wrap = 0;
  std::size_t memory_float = 0, memory_logic = 0, memory_q31 = 0, memory_integer = 0;
  std::size_t work_float = 0, work_logic = 0, work_q31 = 0, work_integer = 0;
  std::size_t commit_float = 0, commit_logic = 0, commit_q31 = 0, commit_integer = 0;
  std::size_t derivative_float = 0, derivative_q31_sat = 0, derivative_q31_wrap = 0;
  friend bool operator==(const AreaSizes&, const AreaSizes&) = default;
};

inline AreaSizes area_sizes(const MemoryAreas& m, const DerivativeAreas& d) {
  return {m.state_float.size(),    m.state_q31_sat.size(), m.state_q31_wrap.size(), m.memory_float.size(),
          m.memory_logic.size(),   m.memory_q31.size(),    m.memory_integer.size(), m.work_float.size(),
          m.work_logic.size(),     m.work_q31.size(),      m.work_integer.size(),   m.commit_float.size(),
          m.commit_logic.size(),   m.commit_q31.size(),    m.commit_integer.size(), d.state_float.size(),
          d.state_q31_sat.size(),  d.state_q31_wrap.size()};
}

// Opens a feedback loop for the frequency-response analysis: while set, the
// statement that writes `work_slot` of the work-float area stores Float of
// memory-float slot `memory_slot` (0.0 when out of range) instead of evaluating
// its expression.
struct WorkFloatOverride {
  std::size_t work_slot = 0;
  std::size_t memory_slot = 0;
  friend bool operator==(const WorkFloatOverride&, const WorkFloatOverride&) = default;
};

}  // namespace qv
