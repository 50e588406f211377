/*
 * Both builders turn a block's parameter map into block-language source, one text per code
 * section, and return whatever GenericBlock::create makes of it. A missing or wrongly typed number
 * falls back to 0 instead of failing, so a failed Result comes from create, which also receives
 * `uncompiled`.
 */
#include "simulation/transition_code.h"

#include <string>
#include <vector>

namespace qv {

Result<GenericBlock> build_transition_block(const ParameterMap& parameters, GenericBlock::Uncompiled* uncompiled) {
  const auto conditions = parameters.find("conditions");
  const auto pickup = parameters.find("pickup_time");
  const TransitionCode code =
      compile_transition_conditions(conditions != parameters.end() ? conditions->second.fmt() : "[]",
                                    pickup != parameters.end() && pickup->second.is_float() ? pickup->second.as_float()
                                                                                            : 0.0f);
  // Names and types are parallel lists, so each signal must be appended to both in the same pass.
  // "in" stays at index 0: one Float signal `a` gives the names {in, a} and the types {Logic,
  // Float}.
  std::vector<std::string> input_names{"in"};
  std::vector<SignalType> input_types{SignalType::Logic};
  for (const auto& [name, type] : code.signals) {
    input_names.push_back(name);
    input_types.push_back(type);
  }
  CodeSections sections{{"evaluate", code.evaluate}};
  // "evaluate" is passed even when empty, while the other two sections are entered only when the
  // conditions generated code for them.
  if (!code.initialization.empty()) sections["initialization"] = code.initialization;
  if (!code.update_output.empty()) sections["update_output"] = code.update_output;
  return GenericBlock::create("Transition", std::move(input_names), std::move(input_types), {"out"},
                              {SignalType::Logic}, {}, sections, code.has_direct_feedthrough, uncompiled);
}

Result<GenericBlock> build_mode_lifecycle_block(const ParameterMap& parameters,
                                                GenericBlock::Uncompiled* uncompiled) {
  const auto index = parameters.find("subsystem_index");
  const std::int32_t k = index != parameters.end() && index->second.is_int() ? index->second.as_int() : 0;
  // The index is written into the source as a literal, so the block needs no parameter of its own:
  // for index 2 the code reads `state_active = if select == 2 { true } else { false };`. Since the
  // output is computed from `select` in the evaluate section, create is told `true` in the place
  // where the transition block passes its direct feedthrough flag.
  const CodeSections code{
      {"evaluate", "state_active = if select == " + std::to_string(k) + " { true } else { false };"}};
  return GenericBlock::create("_ModeLifecycle", {"select"}, {SignalType::Integer}, {"state_active"},
                              {SignalType::Logic}, {}, code, true, uncompiled);
}

}  // namespace qv
