// Stand-ins for the native bus, flash and register blocks until the block factory
// makes them: the catalogue entry's ports, the native block's integer memories and
// register bindings, and no phase fragments. That is all a code-generation context
// reads of them (layouts, output names and types); emitter tests that need their
// fragments use the factory's blocks. No gtest here: the benchmarks use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/block.h"
#include "model/block_type.h"
#include "model/validation/validation.h"
#include "simulation/sim_block.h"

namespace qv::test {

// Holds the answers to layout queries as plain data fixed at construction. The ports come from the
// catalogue type, while the memory count, bindings and write flag are chosen by native_stand_in.
class NativeStandIn final : public SimBlock {
 public:
  NativeStandIn(const BlockType& type, std::size_t integer_memories, std::vector<RegisterBinding> bindings, bool writes)
      : integer_memories_(integer_memories), bindings_(std::move(bindings)), writes_(writes) {
    // Inputs and outputs are numbered separately, each in the order the catalogue lists them, and
    // other primitives are skipped. Reordering a type's ports therefore changes the indices that
    // input_index and output_index return.
    for (const PrimitiveKind& p : type.primitives) {
      if (const auto* in = std::get_if<InputPrimitive>(&p)) inputs_.push_back(in->name);
      if (const auto* out = std::get_if<OutputPrimitive>(&p)) outputs_.emplace_back(out->name, out->signal_type);
    }
  }

  std::size_t num_inputs() const override { return inputs_.size(); }
  std::size_t num_outputs() const override { return outputs_.size(); }
  // An index past the last output answers Float instead of reading out of bounds.
  SignalType output_signal_type(std::size_t k) const override {
    return k < outputs_.size() ? outputs_[k].second : SignalType::Float;
  }
  // Port names are matched exactly; the first match wins, and an unknown name gives nullopt.
  std::optional<std::size_t> input_index(std::string_view name) const override {
    for (std::size_t i = 0; i < inputs_.size(); ++i)
      if (inputs_[i] == name) return i;
    return std::nullopt;
  }
  std::optional<std::size_t> output_index(std::string_view name) const override {
    for (std::size_t i = 0; i < outputs_.size(); ++i)
      if (outputs_[i].first == name) return i;
    return std::nullopt;
  }
  const ParameterValues& parameter_values() const override { return parameters_; }
  // These accessors return references, so they need an object that lives as long as the block;
  // returning std::nullopt directly would bind the reference to a temporary. One empty member
  // serves all five.
  const std::optional<std::vector<std::string>>& state_field_names() const override { return no_names_; }
  const std::optional<std::vector<std::string>>& float_memory_field_names() const override { return no_names_; }
  const std::optional<std::vector<std::string>>& logic_memory_field_names() const override { return no_names_; }
  const std::optional<std::vector<std::string>>& q31_memory_field_names() const override { return no_names_; }
  const std::optional<std::vector<std::string>>& integer_memory_field_names() const override { return no_names_; }
  const std::optional<std::string>& auditable_equation() const override { return no_equation_; }
  std::optional<std::vector<std::string>> input_names() const override { return std::nullopt; }
  // The state and memory counts here must agree with the initial vectors below: zero goes with an
  // empty vector, and only integer memories are present.
  std::size_t num_float_states() const override { return 0; }
  std::size_t num_q31_sat_states() const override { return 0; }
  std::size_t num_q31_wrap_states() const override { return 0; }
  std::size_t num_q31_states() const override { return 0; }
  std::size_t float_memory_count() const override { return 0; }
  std::size_t logic_memory_count() const override { return 0; }
  std::size_t q31_memory_count() const override { return 0; }
  std::size_t integer_memory_count() const override { return integer_memories_; }
  std::vector<float> initial_float_states() const override { return {}; }
  std::vector<std::int32_t> initial_q31_sat_states() const override { return {}; }
  std::vector<std::int32_t> initial_q31_wrap_states() const override { return {}; }
  std::vector<std::int32_t> initial_q31_states() const override { return {}; }
  std::vector<float> initial_float_memory() const override { return {}; }
  std::vector<bool> initial_logic_memory() const override { return {}; }
  std::vector<std::int32_t> initial_q31_memory() const override { return {}; }
  std::vector<std::int32_t> initial_integer_memory() const override {
    return std::vector<std::int32_t>(integer_memories_, 0);
  }
  // The default is integer 0 for every input, whatever its position.
  Value input_default(std::size_t) const override { return Value::integer_value(0); }
  // Reports that outputs may depend on inputs of the same step.
  bool has_direct_feedthrough() const override { return true; }
  bool is_unit_delay() const override { return false; }
  bool is_gain_probe() const override { return false; }
  bool is_frequency_probe() const override { return false; }
  // With no expressions for any of the five phases, the block adds layout to a context but no
  // computation.
  std::optional<EvaluationExprs> evaluate_ir(std::span<const Expr>) const override { return std::nullopt; }
  std::optional<UpdateExprs> update_ir(std::span<const Expr>) const override { return std::nullopt; }
  std::optional<PostStepExprs> post_step_ir(std::span<const Expr>) const override { return std::nullopt; }
  std::optional<UpdateExprs> initialization_ir(std::span<const Expr>) const override { return std::nullopt; }
  std::optional<UpdateExprs> pre_step_ir(std::span<const Expr>) const override { return std::nullopt; }
  std::vector<RegisterBinding> register_bindings() const override { return bindings_; }
  bool writes_registers() const override { return writes_; }

 private:
  std::vector<std::string> inputs_;
  std::vector<std::pair<std::string, SignalType>> outputs_;
  std::size_t integer_memories_;
  std::vector<RegisterBinding> bindings_;
  bool writes_;
  ParameterValues parameters_;
  // Never assigned after construction, so it stays empty for the accessors that return it by
  // reference.
  std::optional<std::vector<std::string>> no_names_;
  std::optional<std::string> no_equation_;
};

// The stand-in of a native block type; null for every other type.
inline std::unique_ptr<SimBlock> native_stand_in(const Block& block, const BlockType& type) {
  // Maps a type name to its number of integer memories. The keys view string literals, which last
  // for the whole program, so the static map can safely keep them.
  static const std::map<std::string_view, std::size_t> k_bus_and_flash = {
      {"SPITransfer", 3},   {"I2CReadRegister", 3}, {"I2CWriteRegister", 3}, {"QSPIFlashRead", 4},
      {"QSPIFlashWrite", 4}, {"FlashRead", 5},      {"FlashProgram", 5},     {"FlashErase", 5}};
  // Bus and flash types are settled before the register check. They get no bindings, and the write
  // flag is false even for I2CWriteRegister and FlashProgram, since it speaks of registers only.
  if (const auto bus = k_bus_and_flash.find(type.name); bus != k_bus_and_flash.end())
    return std::make_unique<NativeStandIn>(type, bus->second, std::vector<RegisterBinding>{}, false);

  // A type that is neither in the table nor has an address parameter is not native, and the caller
  // gets null.
  if (!type.volatile_address_param) return nullptr;
  // Register blocks: the address (an Int bit for bit, or a number text; else 0) and
  // "access_width" 8, 16 or 32 (else 32) of every binding.
  const ParameterValue* address_value = block.parameter(*type.volatile_address_param);
  // A missing parameter and one that cannot be read as an address both end up as 0.
  const std::uint32_t address = address_value ? read_strict_address(*address_value).value_or(0) : 0;
  const ParameterValue* width_value = block.parameter("access_width");
  std::uint32_t width = 32;
  // is_int() comes first so that as_int() is only called on an integer. Any other value keeps the
  // default: 16 gives 16, but 24, -8 or a text leaves 32.
  if (width_value && width_value->is_int() &&
      (width_value->as_int() == 8 || width_value->as_int() == 16 || width_value->as_int() == 32))
    width = static_cast<std::uint32_t>(width_value->as_int());
  // Every binding of a block shares its address and width; only the slot differs.
  const auto binding = [&](std::size_t slot) { return RegisterBinding{slot, address, width}; };
  if (type.name == "RegisterPollBit") return std::make_unique<NativeStandIn>(type, 4, std::vector{binding(0)}, false);
  // Read-modify-write is the one type with two bindings, slots 0 and 1 on the same register, next
  // to its two integer memories.
  if (type.name == "RegisterRMW")
    return std::make_unique<NativeStandIn>(type, 2, std::vector{binding(0), binding(1)}, true);
  if (type.name == "RegisterWrite") return std::make_unique<NativeStandIn>(type, 1, std::vector{binding(0)}, true);
  // Also the fallback for any other type with an address parameter: two memories, one binding and
  // no writes. A new register block that writes needs a branch of its own above.
  return std::make_unique<NativeStandIn>(type, 2, std::vector{binding(0)}, false);  // RegisterRead
}

}  // namespace qv::test
