// Generic blocks made from compiled-in catalogue types, as the block factory makes
// them: ports from the symbol's Input and Output primitives, parameter defaults
// (texts left out), the type's code sections and feedthrough flag.
#pragma once

#include <string>
#include <vector>

#include "base/embedded_store.h"
#include "model/block.h"
#include "model/block_registry.h"
#include "simulation/generic_block.h"

namespace qv::test {

inline const BlockRegistry& compiled_in_catalogue() {
  static const BlockRegistry registry = load_block_registry(embedded_store_catalog(), "no such folder");
  return registry;
}

// A block of the compiled-in catalogue's `type`, with `changes` to its parameters.
inline Block catalogue_block(std::string_view type, std::uint64_t id, const ParameterMap& changes = {}) {
  const BlockRegistry& r = compiled_in_catalogue();
  Block b = Block::new_block(ObjectId{id}, r.block_types, r.find_block_type(type).value(), 0, 0);
  for (const auto& [name, value] : changes) b.parameter_values.insert_or_assign(name, value);
  return b;
}

inline const BlockType& catalogue_type(std::string_view name) {
  const BlockRegistry& r = compiled_in_catalogue();
  return r.block_types.at(r.find_block_type(name).value());
}

inline Value parameter_as_value(const ParameterValue& p) {
  switch (p.kind()) {
    case ParameterValue::Kind::Float: return Value::float_value(p.as_float());
    case ParameterValue::Kind::Int: return Value::integer_value(p.as_int());
    case ParameterValue::Kind::Bool: return Value::bool_value(p.as_bool());
    case ParameterValue::Kind::Q31: return Value::q31_value(p.as_q31());
    case ParameterValue::Kind::String: break;
  }
  return Value();
}

// `extra_inputs` are appended after the symbol's inputs (flattening adds some);
// `changes` replace parameter defaults.
inline Result<GenericBlock> generic_block_of(const BlockType& type,
                                             const std::vector<std::pair<std::string, SignalType>>& extra_inputs = {},
                                             const ParameterValues& changes = {}) {
  std::vector<std::string> input_names, output_names;
  std::vector<SignalType> input_types, output_types;
  for (const PrimitiveKind& p : type.primitives) {
    if (const auto* in = std::get_if<InputPrimitive>(&p)) {
      input_names.push_back(in->name);
      input_types.push_back(in->signal_type);
    }
    if (const auto* out = std::get_if<OutputPrimitive>(&p)) {
      output_names.push_back(out->name);
      output_types.push_back(out->signal_type);
    }
  }
  for (const auto& [name, t] : extra_inputs) {
    input_names.push_back(name);
    input_types.push_back(t);
  }
  ParameterValues parameters;
  for (const Parameter& p : type.parameters)
    if (!p.default_value.is_string()) parameters[p.name] = parameter_as_value(p.default_value);
  for (const auto& [name, value] : changes) parameters[name] = value;
  CodeSections code;
  const std::pair<const char*, const std::optional<std::string>*> sections[] = {
      {"initialization", &type.initialization}, {"evaluate", &type.evaluate}, {"update_output", &type.update_output},
      {"post_step", &type.post_step},           {"pre_step", &type.pre_step},
  };
  for (const auto& [name, text] : sections)
    if (*text) code[name] = **text;
  auto block = GenericBlock::create(type.name, std::move(input_names), std::move(input_types), std::move(output_names),
                                    std::move(output_types), std::move(parameters), code, type.has_direct_feedthrough);
  if (block) {
    block->set_state_field_names(type.state_field_names);
    block->set_float_memory_field_names(type.float_memory_field_names);
    block->set_logic_memory_field_names(type.logic_memory_field_names);
    block->set_q31_memory_field_names(type.q31_memory_field_names);
    block->set_integer_memory_field_names(type.integer_memory_field_names);
    block->set_auditable_equation(type.auditable_equation);
  }
  return block;
}

// The inputs that flattening adds to a type: a State in a flattened state machine
// reads whether it is being left.
inline std::vector<std::pair<std::string, SignalType>> inputs_added_by_flattening(const BlockType& type) {
  if (type.name == "State") return {{"deactivate", SignalType::Logic}};
  return {};
}

}  // namespace qv::test
