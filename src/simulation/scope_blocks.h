// The sinks of the Scope and DigitalScope block types. Each passes its one input to
// its one output, which the simulation samples as the scope's trace "y0". Port names
// match without regard to ASCII letter case: input "in", output "out" or "trace".
#pragma once

#include "simulation/native_block.h"

namespace qv {

// What both scopes share: the sink role, the port names, no update fragment.
class ScopeSinkBlock : public NativeBlock {
 public:
  BlockRole role() const override { return BlockRole::Sink; }
  std::optional<std::size_t> input_index(std::string_view name) const override;
  std::optional<std::size_t> output_index(std::string_view name) const override;
  std::optional<UpdateExprs> update_ir(std::span<const Expr>) const override { return std::nullopt; }
};

// Records its input as a float: Logic as 1.0/0.0, Q31 as q·2⁻³¹, Integer converted,
// anything else unchanged (judged by the kind of the input expression).
class ScopeBlock final : public ScopeSinkBlock {
 public:
  std::optional<EvaluationExprs> evaluate_ir(std::span<const Expr> inputs) const override;

 protected:
  const NativeShape& shape() const override;
};

// Records its input unchanged on an Integer output, for a bit display.
class DigitalScopeBlock final : public ScopeSinkBlock {
 public:
  std::optional<EvaluationExprs> evaluate_ir(std::span<const Expr> inputs) const override;

 protected:
  const NativeShape& shape() const override;
};

}  // namespace qv
