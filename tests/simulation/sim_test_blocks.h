// Blocks and flat sheets for the engine tests: generic blocks from code, catalogue
// blocks, and a wrapper that adds what only native blocks have (register bindings,
// flash requests, initial values); flat blocks with hand-set input sources.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lang/catalogue_blocks.h"
#include "model/sheet.h"
#include "simulation/engine/setup.h"
#include "simulation/generic_block.h"

namespace qv::test {

// A generic block with the native-only answers added. Everything else is the inner
// block's.
class DecoratedBlock final : public SimBlock {
 public:
  // Takes over a finished generic block, such as one from make_generic; the test then sets the
  // public fields before handing the block on.
  explicit DecoratedBlock(GenericBlock inner) : inner_(std::move(inner)) {}

  // Returned as they stand by the queries at the end of the class. The fields are independent:
  // adding bindings does not set writes.
  std::vector<RegisterBinding> bindings;
  bool writes = false;
  std::optional<FlashRequest> flash;
  // Unset means the inner block's own values are used. A set vector replaces them whole, even when
  // it is empty, and its length is not compared with the inner block's counts.
  std::optional<std::vector<float>> initial_states, initial_memory;
  std::optional<std::vector<std::int32_t>> initial_integers;
  std::vector<Statement> extra_evaluate;  // appended to the evaluate record

  // Each query is forwarded by hand. A virtual query of SimBlock left out here would get the base
  // class's answer instead of the inner block's, or keep the class abstract if it is pure.
  std::size_t num_inputs() const override { return inner_.num_inputs(); }
  std::size_t num_outputs() const override { return inner_.num_outputs(); }
  SignalType output_signal_type(std::size_t k) const override { return inner_.output_signal_type(k); }
  std::optional<std::size_t> input_index(std::string_view n) const override { return inner_.input_index(n); }
  std::optional<std::size_t> output_index(std::string_view n) const override { return inner_.output_index(n); }
  const ParameterValues& parameter_values() const override { return inner_.parameter_values(); }
  const std::optional<std::vector<std::string>>& state_field_names() const override {
    return inner_.state_field_names();
  }
  const std::optional<std::vector<std::string>>& float_memory_field_names() const override {
    return inner_.float_memory_field_names();
  }
  const std::optional<std::vector<std::string>>& logic_memory_field_names() const override {
    return inner_.logic_memory_field_names();
  }
  const std::optional<std::vector<std::string>>& q31_memory_field_names() const override {
    return inner_.q31_memory_field_names();
  }
  const std::optional<std::vector<std::string>>& integer_memory_field_names() const override {
    return inner_.integer_memory_field_names();
  }
  const std::optional<std::string>& auditable_equation() const override { return inner_.auditable_equation(); }
  std::optional<std::vector<std::string>> input_names() const override { return inner_.input_names(); }
  // The counts still come from the inner block, so replacement initial values should have as many
  // entries as it declares.
  std::size_t num_float_states() const override { return inner_.num_float_states(); }
  std::size_t num_q31_sat_states() const override { return inner_.num_q31_sat_states(); }
  std::size_t num_q31_wrap_states() const override { return inner_.num_q31_wrap_states(); }
  std::size_t num_q31_states() const override { return inner_.num_q31_states(); }
  std::size_t float_memory_count() const override { return inner_.float_memory_count(); }
  std::size_t logic_memory_count() const override { return inner_.logic_memory_count(); }
  std::size_t q31_memory_count() const override { return inner_.q31_memory_count(); }
  std::size_t integer_memory_count() const override { return inner_.integer_memory_count(); }
  // The inner values are computed in either case, because value_or evaluates its argument first;
  // they are returned only when no replacement is set.
  std::vector<float> initial_float_states() const override {
    return initial_states.value_or(inner_.initial_float_states());
  }
  // Q31 states have no replacement field, so their initial values are the inner block's; the same
  // holds for logic and Q31 memory below.
  std::vector<std::int32_t> initial_q31_sat_states() const override { return inner_.initial_q31_sat_states(); }
  std::vector<std::int32_t> initial_q31_wrap_states() const override { return inner_.initial_q31_wrap_states(); }
  std::vector<std::int32_t> initial_q31_states() const override { return inner_.initial_q31_states(); }
  std::vector<float> initial_float_memory() const override {
    return initial_memory.value_or(inner_.initial_float_memory());
  }
  std::vector<bool> initial_logic_memory() const override { return inner_.initial_logic_memory(); }
  std::vector<std::int32_t> initial_q31_memory() const override { return inner_.initial_q31_memory(); }
  std::vector<std::int32_t> initial_integer_memory() const override {
    return initial_integers.value_or(inner_.initial_integer_memory());
  }
  Value input_default(std::size_t i) const override { return inner_.input_default(i); }
  bool has_direct_feedthrough() const override { return inner_.has_direct_feedthrough(); }
  bool is_unit_delay() const override { return inner_.is_unit_delay(); }
  bool is_gain_probe() const override { return inner_.is_gain_probe(); }
  bool is_frequency_probe() const override { return inner_.is_frequency_probe(); }
  std::optional<EvaluationExprs> evaluate_ir(std::span<const Expr> inputs) const override {
    std::optional<EvaluationExprs> r = inner_.evaluate_ir(inputs);
    // With nothing to add, the inner answer passes through unchanged, including an empty one.
    if (!extra_evaluate.empty()) {
      // A block without evaluate code gives no record, so an empty one is made; otherwise the
      // added statements would have nowhere to go.
      if (!r) r.emplace();
      // Appended after the inner block's own extra statements, whose order is kept.
      r->extra_statements.insert(r->extra_statements.end(), extra_evaluate.begin(), extra_evaluate.end());
    }
    return r;
  }
  // Only the evaluate record can be extended; the other phases are the inner block's alone.
  std::optional<UpdateExprs> update_ir(std::span<const Expr> inputs) const override { return inner_.update_ir(inputs); }
  std::optional<PostStepExprs> post_step_ir(std::span<const Expr> inputs) const override {
    return inner_.post_step_ir(inputs);
  }
  std::optional<UpdateExprs> initialization_ir(std::span<const Expr> inputs) const override {
    return inner_.initialization_ir(inputs);
  }
  std::optional<UpdateExprs> pre_step_ir(std::span<const Expr> inputs) const override {
    return inner_.pre_step_ir(inputs);
  }
  // These three answers come from the test's fields and never consult the inner block.
  std::vector<RegisterBinding> register_bindings() const override { return bindings; }
  bool writes_registers() const override { return writes; }
  std::optional<FlashRequest> flash_request() const override { return flash; }

 private:
  GenericBlock inner_;
};

// Ports of a generic block: names with their types.
using Ports = std::vector<std::pair<std::string, SignalType>>;

// Returns the block by value, so that a test can wrap it in a DecoratedBlock; generic() is the
// form for blocks used as they are.
inline GenericBlock make_generic(std::string type, const Ports& inputs, const Ports& outputs, CodeSections code,
                                 ParameterValues parameters = {}, bool feedthrough = true) {
  std::vector<std::string> in_names, out_names;
  std::vector<SignalType> in_types, out_types;
  // Splits the pairs into parallel vectors, so entry i of the names and entry i of the types
  // describe the same port. Port order becomes the input or output index.
  for (const auto& [n, t] : inputs) in_names.push_back(n), in_types.push_back(t);
  for (const auto& [n, t] : outputs) out_names.push_back(n), out_types.push_back(t);
  Result<GenericBlock> b = GenericBlock::create(std::move(type), in_names, in_types, out_names, out_types,
                                                std::move(parameters), code, feedthrough);
  if (!b) ADD_FAILURE() << b.error();
  return std::move(b.value());
}

// Code may be left out for a block that needs only its ports.
inline std::unique_ptr<SimBlock> generic(std::string type, const Ports& inputs, const Ports& outputs,
                                         CodeSections code = {}, ParameterValues parameters = {},
                                         bool feedthrough = true) {
  return std::make_unique<GenericBlock>(
      make_generic(std::move(type), inputs, outputs, std::move(code), std::move(parameters), feedthrough));
}

// A catalogue block with some parameters changed.
inline std::unique_ptr<SimBlock> catalogue_block(std::string_view type, const ParameterValues& changes = {}) {
  // Ports and code come from the catalogue type; the caller gives only the type's name and the
  // parameter values that differ.
  Result<GenericBlock> b = generic_block_of(catalogue_type(type), {}, changes);
  if (!b) ADD_FAILURE() << b.error();
  return std::make_unique<GenericBlock>(std::move(b.value()));
}

// One flat block: its id, a label, and input name → (driver id, driver port).
struct FlatBlock {
  // The same number must go with the matching SimBlock passed to simulate(), as the two are
  // brought together by id.
  std::uint64_t id;
  std::string label;
  // Inputs are named rather than numbered: {"a", {1, "u"}} connects input a to output u of block
  // 1. An input not listed gets no source entry.
  std::vector<std::pair<std::string, std::pair<std::uint64_t, std::string>>> wires;
};

// Fills in only ids, labels and input sources. A test whose expected messages name a block type
// sets block_type_id on the returned sheet itself. Neither driver ids nor port names are checked
// here.
inline Sheet flat_sheet(const std::vector<FlatBlock>& blocks) {
  Sheet sheet;
  for (const FlatBlock& f : blocks) {
    Block b;
    b.id = ObjectId{f.id};
    // An empty label adds no parameter at all, rather than a label with empty text.
    if (!f.label.empty()) b.parameter_values["label"] = ParameterValue::string_value(f.label);
    // The pair holds the driver's id first and its port second, while SignalSource::driven takes
    // the port first. If an input is listed twice, the later entry wins.
    for (const auto& [input, driver] : f.wires)
      b.input_sources[input] = SignalSource::driven(driver.second, ObjectId{driver.first});
    sheet.blocks.push_back(std::move(b));
  }
  return sheet;
}

// The simulation of `blocks` (id, block) in that order, every output probed.
inline Simulation simulate(const Sheet& sheet, std::vector<std::pair<std::uint64_t, std::unique_ptr<SimBlock>>> blocks,
                           IntegrationMethod method = IntegrationMethod::Euler, float dt = 0.001f,
                           std::optional<std::set<std::uint64_t>> probe_filter = std::nullopt) {
  SimBlocksById by_id;
  // Kept apart from the lookup by id so that the run order is the order the caller listed: blocks
  // given as 7, 3 run 7 first.
  std::vector<std::uint64_t> order;
  for (auto& [id, b] : blocks) {
    order.push_back(id);
    // Ownership of each block moves into the lookup, which is then handed to the simulation; the
    // caller keeps no pointer to it.
    by_id.emplace(id, std::move(b));
  }
  // A set in probe_filter limits the probes to the block ids in it, as {1} does for a run where
  // only block 1 is recorded.
  return build_simulation(sheet, std::move(by_id), order, method, probe_filter, dt, 1.0f);
}

}  // namespace qv::test
