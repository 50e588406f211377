// BlockLayout: where one simulation block lives in the global memory areas, and
// InputRef: what one of its inputs reads.
//
// The simulation build allots every block a contiguous range in each area, from 0
// upwards in execution order; the block owns slots base … base + count − 1. Commit
// slots share the numbers of the work slots, derivative slots those of the states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lang/value.h"
#include "simulation/sim_block.h"

namespace qv {

// A work or commit slot (global number), a constant, or nothing (flash transfers
// use Absent for an operand they do not have).
struct InputRef {
  enum class Kind : std::uint8_t {
    WorkFloat,
    WorkLogic,
    WorkQ31,
    CommitFloat,
    CommitLogic,
    CommitQ31,
    WorkInteger,
    CommitInteger,
    Constant,
    Absent,
  };

  static InputRef slot_ref(Kind kind, std::size_t slot) { return InputRef{kind, slot, Value()}; }
  static InputRef constant(Value v) { return InputRef{Kind::Constant, 0, v}; }
  static InputRef absent() { return InputRef{}; }

  Kind kind = Kind::Absent;
  std::size_t slot = 0;  // the slot kinds
  Value value;           // Constant
  friend bool operator==(const InputRef&, const InputRef&) = default;
};

struct BlockLayout {
  std::vector<InputRef> inputs;  // one per input port
  std::vector<RegisterBinding> register_bindings;
  std::uint64_t block_id = 0;
  std::size_t float_state_base = 0, float_state_count = 0;
  std::size_t float_memory_base = 0, float_memory_count = 0;
  std::size_t logic_memory_base = 0, logic_memory_count = 0;
  std::size_t float_work_base = 0, float_work_count = 0;  // outputs of type Float and Any
  std::size_t logic_work_base = 0, logic_work_count = 0;
  std::size_t q31_work_base = 0, q31_work_count = 0;
  std::size_t q31_sat_state_base = 0, q31_sat_state_count = 0;
  std::size_t q31_wrap_state_base = 0, q31_wrap_state_count = 0;
  std::size_t input_count = 0;
  std::size_t q31_memory_base = 0, q31_memory_count = 0;
  std::size_t integer_memory_base = 0, integer_memory_count = 0;
  std::size_t integer_work_base = 0, integer_work_count = 0;
  bool writes_registers = false;
  friend bool operator==(const BlockLayout&, const BlockLayout&) = default;
};

}  // namespace qv
