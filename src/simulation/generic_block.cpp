/*
 * Builds a simulation block from code sections and answers questions about its ports, names and
 * starting memory from the compiled result. Control starts in create, which compiles once and
 * either wraps the result or reports the failure, optionally with a codeless replacement. The
 * lookups after it read the compiled code and the optional field names set on the block later, and
 * give a fallback for an index past the end.
 */
#include "simulation/generic_block.h"

#include "lang/parser.h"

namespace qv {

Result<GenericBlock> GenericBlock::create(std::string type_name, std::vector<std::string> input_names,
                                          std::vector<SignalType> input_types, std::vector<std::string> output_names,
                                          std::vector<SignalType> output_types, ParameterValues parameters,
                                          const CodeSections& code, bool has_direct_feedthrough,
                                          Uncompiled* uncompiled) {
  Result<BlockCode, CodeFailure> compiled =
      BlockCode::compile(type_name, input_names, input_types, output_names, output_types, std::move(parameters), code);
  if (!compiled) {
    if (uncompiled) {
      // Without code nothing can fail to compile.
      Result<BlockCode, CodeFailure> ports =
          BlockCode::compile(type_name + " (stand-in)", std::move(input_names), std::move(input_types),
                             std::move(output_names), std::move(output_types), {}, {});
      *uncompiled = {compiled.failure(),
                     ports ? std::make_unique<GenericBlock>(GenericBlock(std::move(*ports), has_direct_feedthrough))
                           : nullptr};
    }
    return Failure{compiled.error()};
  }
  return GenericBlock(std::move(*compiled), has_direct_feedthrough);
}

SignalType GenericBlock::output_signal_type(std::size_t output) const {
  // output_index can return an index that does not exist: with one output, "y3" resolves to 2,
  // which gets Float here.
  return output < output_types().size() ? output_types()[output] : SignalType::Float;
}

std::optional<std::size_t> GenericBlock::input_index(std::string_view name) const {
  return resolve_input_name(name, code_.input_names());
}

std::optional<std::size_t> GenericBlock::output_index(std::string_view name) const {
  return resolve_output_name(name, code_.output_names());
}

std::vector<float> GenericBlock::initial_float_states() const { return std::vector<float>(num_float_states(), 0.0f); }
std::vector<std::int32_t> GenericBlock::initial_q31_sat_states() const {
  return std::vector<std::int32_t>(num_q31_sat_states(), 0);
}
std::vector<std::int32_t> GenericBlock::initial_q31_wrap_states() const {
  return std::vector<std::int32_t>(num_q31_wrap_states(), 0);
}
// Covers saturating and wrapping states together: 2 and 3 of them give 5 zeros.
std::vector<std::int32_t> GenericBlock::initial_q31_states() const {
  return std::vector<std::int32_t>(num_q31_states(), 0);
}
std::vector<float> GenericBlock::initial_float_memory() const { return std::vector<float>(float_memory_count(), 0.0f); }
std::vector<bool> GenericBlock::initial_logic_memory() const { return std::vector<bool>(logic_memory_count(), false); }
std::vector<std::int32_t> GenericBlock::initial_q31_memory() const {
  return std::vector<std::int32_t>(q31_memory_count(), 0);
}
std::vector<std::int32_t> GenericBlock::initial_integer_memory() const {
  return std::vector<std::int32_t>(integer_memory_count(), 0);
}

std::string GenericBlock::memory_name(MemoryKind kind, std::size_t slot) const {
  const std::optional<std::vector<std::string>>& fields = kind == MemoryKind::Float   ? float_memory_field_names_
                                                          : kind == MemoryKind::Logic ? logic_memory_field_names_
                                                          : kind == MemoryKind::Q31   ? q31_memory_field_names_
                                                                                      : integer_memory_field_names_;
  // A short list or an empty entry falls through: with fields {"a", ""}, slot 0 is "a", while
  // slots 1 and 2 take the name from the code, or the generic slot name if that is empty.
  if (fields && slot < fields->size() && !(*fields)[slot].empty()) return (*fields)[slot];
  const std::string& named = code_.memory_name(kind, slot);
  return named.empty() ? memory_slot_name(kind, slot) : named;
}

std::string GenericBlock::output_name(std::size_t k) const {
  return k < output_names().size() ? output_names()[k] : SimBlock::output_name(k);
}

Value GenericBlock::input_default(std::size_t input) const {
  // Must precede the switch, which indexes the types unchecked.
  if (input >= input_types().size()) return Value::float_value(0.0f);
  switch (input_types()[input]) {
    case SignalType::Integer: return Value::integer_value(0);
    case SignalType::Logic: return Value::bool_value(false);
    case SignalType::Q31: return Value::q31_value(0);
    default: return Value::float_value(0.0f);
  }
}

}  // namespace qv
