// GenericBlock: the simulation block whose behaviour is written in block code. It
// compiles the code once (lang/block_code.h) and answers the engine from the compiled
// records: the slots the code reads are its memory layout, all starting at zero, and
// the phase records are the code's own with the caller's input expressions in place.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "lang/block_code.h"
#include "model/primitives/primitive.h"
#include "simulation/sim_block.h"

namespace qv {

class GenericBlock final : public SimBlock {
 public:
  // What create leaves of code that does not compile, beside its failure: where it
  // fails, and a block of the same ports and feedthrough without code (of a type of its
  // own, so no unit delay or probe) that stands in its place, so that the code of the
  // blocks it drives is judged as it would be.
  struct Uncompiled {
    CodeFailure failure;
    std::unique_ptr<SimBlock> stand_in;
  };

  // Compiles the code sections; fails as BlockCode::compile does, and then fills
  // `uncompiled` when given.
  static Result<GenericBlock> create(std::string type_name, std::vector<std::string> input_names,
                                     std::vector<SignalType> input_types, std::vector<std::string> output_names,
                                     std::vector<SignalType> output_types, ParameterValues parameters,
                                     const CodeSections& code, bool has_direct_feedthrough,
                                     Uncompiled* uncompiled = nullptr);

  // Code-generation names that the block factory copies from the block type.
  void set_state_field_names(std::optional<std::vector<std::string>> names) { state_field_names_ = std::move(names); }
  void set_float_memory_field_names(std::optional<std::vector<std::string>> names) {
    float_memory_field_names_ = std::move(names);
  }
  void set_logic_memory_field_names(std::optional<std::vector<std::string>> names) {
    logic_memory_field_names_ = std::move(names);
  }
  void set_q31_memory_field_names(std::optional<std::vector<std::string>> names) {
    q31_memory_field_names_ = std::move(names);
  }
  void set_integer_memory_field_names(std::optional<std::vector<std::string>> names) {
    integer_memory_field_names_ = std::move(names);
  }
  void set_auditable_equation(std::optional<std::string> text) { auditable_equation_ = std::move(text); }

  const BlockCode& code() const { return code_; }
  const std::string& type_name() const { return code_.type_name(); }
  const std::vector<SignalType>& input_types() const { return code_.input_types(); }
  const std::vector<std::string>& output_names() const { return code_.output_names(); }
  const std::vector<SignalType>& output_types() const { return code_.output_types(); }

  // The compiled sections in block-local terms, inputs as BlockInput; none for a
  // section that is missing or has no statement.
  const std::optional<UpdateExprs>& initialization() const { return code_.initialization(); }
  const std::optional<EvaluationExprs>& evaluate() const { return code_.evaluate(); }
  const std::optional<UpdateExprs>& update_output() const { return code_.update_output(); }
  const std::optional<PostStepExprs>& post_step() const { return code_.post_step(); }
  const std::optional<UpdateExprs>& pre_step() const { return code_.pre_step(); }

  // ---- SimBlock ---------------------------------------------------------------------
  std::size_t num_inputs() const override { return code_.input_names().size(); }
  std::size_t num_outputs() const override { return code_.output_names().size(); }
  SignalType output_signal_type(std::size_t output) const override;
  // Exact name, else in (0), else inN (N − 1).
  std::optional<std::size_t> input_index(std::string_view name) const override;
  // Exact name, else y (0), yN (N − 1, whether or not it exists), else out or Out (0).
  std::optional<std::size_t> output_index(std::string_view name) const override;

  const ParameterValues& parameter_values() const override { return code_.parameters(); }
  const std::optional<std::vector<std::string>>& state_field_names() const override { return state_field_names_; }
  const std::optional<std::vector<std::string>>& float_memory_field_names() const override {
    return float_memory_field_names_;
  }
  const std::optional<std::vector<std::string>>& logic_memory_field_names() const override {
    return logic_memory_field_names_;
  }
  const std::optional<std::vector<std::string>>& q31_memory_field_names() const override {
    return q31_memory_field_names_;
  }
  const std::optional<std::vector<std::string>>& integer_memory_field_names() const override {
    return integer_memory_field_names_;
  }
  const std::optional<std::string>& auditable_equation() const override { return auditable_equation_; }
  std::optional<std::vector<std::string>> input_names() const override { return code_.input_names(); }

  std::size_t num_float_states() const override { return code_.num_float_states(); }
  std::size_t num_q31_sat_states() const override { return code_.num_q31_sat_states(); }
  std::size_t num_q31_wrap_states() const override { return code_.num_q31_wrap_states(); }
  std::size_t num_q31_states() const override { return num_q31_sat_states() + num_q31_wrap_states(); }
  std::size_t float_memory_count() const override { return code_.float_memory_count(); }
  std::size_t logic_memory_count() const override { return code_.logic_memory_count(); }
  std::size_t q31_memory_count() const override { return code_.q31_memory_count(); }
  std::size_t integer_memory_count() const override { return code_.integer_memory_count(); }

  // All zero (false for logic).
  std::vector<float> initial_float_states() const override;
  std::vector<std::int32_t> initial_q31_sat_states() const override;
  std::vector<std::int32_t> initial_q31_wrap_states() const override;
  std::vector<std::int32_t> initial_q31_states() const override;
  std::vector<float> initial_float_memory() const override;
  std::vector<bool> initial_logic_memory() const override;
  std::vector<std::int32_t> initial_q31_memory() const override;
  std::vector<std::int32_t> initial_integer_memory() const override;

  // The zero of the input's type: Integer(0), Float(0.0), Bool(false), Q31(0);
  // Float(0.0) for Any and for an input without a type.
  Value input_default(std::size_t input) const override;
  bool has_direct_feedthrough() const override { return has_direct_feedthrough_; }
  // Whole-name tests, letter case included.
  bool is_unit_delay() const override { return type_name() == "UnitDelay"; }
  bool is_gain_probe() const override { return type_name() == "GainProbe"; }
  bool is_frequency_probe() const override { return type_name() == "FrequencyProbe"; }

  std::optional<EvaluationExprs> evaluate_ir(std::span<const Expr> inputs) const override {
    return code_.evaluate_with(inputs);
  }
  std::optional<UpdateExprs> update_ir(std::span<const Expr> inputs) const override {
    return code_.update_output_with(inputs);
  }
  std::optional<PostStepExprs> post_step_ir(std::span<const Expr> inputs) const override {
    return code_.post_step_with(inputs);
  }
  std::optional<UpdateExprs> initialization_ir(std::span<const Expr> inputs) const override {
    return code_.initialization_with(inputs);
  }
  std::optional<UpdateExprs> pre_step_ir(std::span<const Expr> inputs) const override {
    return code_.pre_step_with(inputs);
  }
  // A memory without a field name goes by the name its code gives it.
  std::string memory_name(MemoryKind kind, std::size_t slot) const override;
  std::string output_name(std::size_t k) const override;
  bool has_evaluate_program() const override { return code_.evaluate().has_value(); }
  bool has_pre_step_program() const override { return code_.pre_step().has_value(); }

 private:
  GenericBlock(BlockCode code, bool has_direct_feedthrough)
      : code_(std::move(code)), has_direct_feedthrough_(has_direct_feedthrough) {}

  BlockCode code_;
  std::optional<std::vector<std::string>> state_field_names_;
  std::optional<std::vector<std::string>> float_memory_field_names_;
  std::optional<std::vector<std::string>> logic_memory_field_names_;
  std::optional<std::vector<std::string>> q31_memory_field_names_;
  std::optional<std::vector<std::string>> integer_memory_field_names_;
  std::optional<std::string> auditable_equation_;
  bool has_direct_feedthrough_ = true;
};

}  // namespace qv
