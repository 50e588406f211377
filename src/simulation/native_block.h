// NativeBlock: the common ground of the fourteen simulation blocks whose fragments
// are built by hand (scopes, register blocks, bus and flash blocks).
//
// A native block is described by a port table (NativeShape): its inputs with the
// values they read when unconnected, its outputs with their types, what it answers for
// positions beyond both, its integer-memory count and its feedthrough flag. Everything
// else is the same for all of them: no parameters, field names or equation; no
// states and no float, logic or Q31 memories; integer memories starting at 0; no
// initialization, pre-step or post-step fragment. Subclasses give the table and the
// evaluate and update fragments, and override what differs (scopes' name matching,
// register bindings, flash requests).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lang/expr.h"
#include "simulation/sim_block.h"

namespace qv {

struct NativeInput {
  std::string_view name;
  Value unconnected;  // input_default
};

struct NativeOutput {
  std::string_view name;
  SignalType type;
};

struct NativeShape {
  std::span<const NativeInput> inputs;
  Value unconnected_beyond;  // input_default past the listed inputs
  std::span<const NativeOutput> outputs;
  SignalType type_beyond;  // output_signal_type past the listed outputs
  std::size_t integer_memories = 0;
  bool direct_feedthrough = true;
};

class NativeBlock : public SimBlock {
 public:
  // ---- From the shape ---------------------------------------------------------------
  std::size_t num_inputs() const override { return shape().inputs.size(); }
  std::size_t num_outputs() const override { return shape().outputs.size(); }
  SignalType output_signal_type(std::size_t output) const override;
  // Exact names.
  std::optional<std::size_t> input_index(std::string_view name) const override;
  std::optional<std::size_t> output_index(std::string_view name) const override;
  Value input_default(std::size_t input) const override;
  std::string output_name(std::size_t k) const override;
  bool has_direct_feedthrough() const override { return shape().direct_feedthrough; }
  std::size_t integer_memory_count() const override { return shape().integer_memories; }
  std::vector<std::int32_t> initial_integer_memory() const override;

  // ---- The same for every native block ------------------------------------------------
  const ParameterValues& parameter_values() const override;
  const std::optional<std::vector<std::string>>& state_field_names() const override { return no_names(); }
  const std::optional<std::vector<std::string>>& float_memory_field_names() const override { return no_names(); }
  const std::optional<std::vector<std::string>>& logic_memory_field_names() const override { return no_names(); }
  const std::optional<std::vector<std::string>>& q31_memory_field_names() const override { return no_names(); }
  const std::optional<std::vector<std::string>>& integer_memory_field_names() const override { return no_names(); }
  const std::optional<std::string>& auditable_equation() const override;
  std::optional<std::vector<std::string>> input_names() const override { return std::nullopt; }
  std::size_t num_float_states() const override { return 0; }
  std::size_t num_q31_sat_states() const override { return 0; }
  std::size_t num_q31_wrap_states() const override { return 0; }
  std::size_t num_q31_states() const override { return 0; }
  std::size_t float_memory_count() const override { return 0; }
  std::size_t logic_memory_count() const override { return 0; }
  std::size_t q31_memory_count() const override { return 0; }
  std::vector<float> initial_float_states() const override { return {}; }
  std::vector<std::int32_t> initial_q31_sat_states() const override { return {}; }
  std::vector<std::int32_t> initial_q31_wrap_states() const override { return {}; }
  std::vector<std::int32_t> initial_q31_states() const override { return {}; }
  std::vector<float> initial_float_memory() const override { return {}; }
  std::vector<bool> initial_logic_memory() const override { return {}; }
  std::vector<std::int32_t> initial_q31_memory() const override { return {}; }
  bool is_unit_delay() const override { return false; }
  bool is_gain_probe() const override { return false; }
  bool is_frequency_probe() const override { return false; }
  std::optional<PostStepExprs> post_step_ir(std::span<const Expr>) const override { return std::nullopt; }
  std::optional<UpdateExprs> initialization_ir(std::span<const Expr>) const override { return std::nullopt; }
  std::optional<UpdateExprs> pre_step_ir(std::span<const Expr>) const override { return std::nullopt; }

 protected:
  virtual const NativeShape& shape() const = 0;

 private:
  static const std::optional<std::vector<std::string>>& no_names();
};

// ---- Fragment building blocks ---------------------------------------------------------
namespace native {

// What unconnected inputs read.
inline constexpr Value k_false = Value::bool_value(false);
inline constexpr Value k_true = Value::bool_value(true);
inline constexpr Value k_float_zero = Value::float_value(0.0f);
inline constexpr Value k_integer_zero = Value::integer_value(0);

// The caller's expression of input `i`, or `missing` when the list is shorter.
Expr input_or(std::span<const Expr> inputs, std::size_t i, Value missing);
// The block's integer memory k (n{k} in block code).
Expr n(std::size_t k);
Expr integer(std::int32_t v);
// A u32 as an Integer constant of the same bit pattern.
Expr bits(std::uint32_t v);
Expr boolean(bool b);
Expr if_else(Expr condition, Expr then_value, Expr else_value);
Expr op(ExprKind kind, Expr left, Expr right);

// An evaluate fragment that sets only the outputs.
EvaluationExprs outputs_only(std::vector<Expr> outputs);
// An update fragment that sets only the integer memories.
UpdateExprs integer_memories_only(std::vector<Expr> memories);

}  // namespace native
}  // namespace qv
