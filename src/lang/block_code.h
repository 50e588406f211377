// BlockCode: a block's code sections compiled once into per-phase records.
//
// Compilation:
//   1. parameters are coerced to the block's numeric class (coerce_parameter);
//   2. every section is parsed; all but "evaluate" have their if-blocks rewritten
//      into conditional assignments and decisions (script.h);
//   3. every assignment must name something the block owns: an output, a state or
//      memory slot, or in "evaluate" a derivative;
//   4. the slots that any expression reads are numbered densely from 0 per kind, so
//      code that reads only x2 and x5 owns two float memories; a slot that nothing
//      reads gets no place and assignments to it have no effect;
//   5. each section becomes its record, starting from defaults (a state or memory
//      keeps its value, an output reads its own work slot; "initialization" zeroes
//      states and memories) and filled by the assignments in order, a later one to
//      the same slot replacing an earlier one.
//
// Slot kinds and their names (Nth from 1, [K] from 0, the prefix alone is slot 0):
//   s  float state          qs_s, qs  Q31 saturating state   qs_w  Q31 wrapping state
//   x  float memory         l  logic memory    q  Q31 memory    n  integer memory
//   ds, dqs_s, dqs_w        derivatives (assignable in "evaluate" only)
// Outputs are assigned by name (exact, y, yN, out, Out).
//
// The records keep the block's inputs as BlockInput(i); the `…_with` operations hand
// out copies with the caller's input expressions in their place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "lang/expr.h"
#include "lang/statement.h"
#include "lang/value.h"
#include "model/primitives/primitive.h"

namespace qv {

// Code texts by section name: "initialization", "evaluate", "update_output",
// "post_step", "pre_step".
using CodeSections = std::map<std::string, std::string, std::less<>>;

// The numeric class of a block follows its outputs: Q31 when any output is Q31,
// else Integer when any output is Integer, else Float.
enum class NumericClass : std::uint8_t { Float, Integer, Q31 };
NumericClass numeric_class(std::span<const SignalType> output_types);

// The four kinds of a block's memory slots.
enum class MemoryKind : std::uint8_t { Float, Logic, Q31, Integer };

// The language's name of memory slot `index` as written (x, x2, l3, q, n2 …).
std::string memory_slot_name(MemoryKind kind, std::size_t index);

// A parameter converted to the block's class:
//             Float f                    Integer n                  Q31 q
//   Q31       f·2³¹ truncated, saturated n·2³¹ saturated (±max, 0)  q
//   Integer   f truncated, saturated     n                          q (stays Q31)
//   Float     f                          n rounded to nearest       q·2⁻³¹
// NaN gives 0; Bool values never change.
Value coerce_parameter(Value v, NumericClass c);

// One expression per output that reads the output's own work slot: LocalWork… of
// its class (Integer; Float and Any; Logic; Q31) at its rank within the class.
std::vector<Expr> default_output_exprs(std::size_t output_count, const std::vector<SignalType>& output_types);

// A copy with BlockInput(i) replaced by a copy of inputs[i] (Const(Float(0.0)) when
// i is beyond the list). A `let` of a name that an input reads takes another first
// (rename_lets), so the input still reads what it read.
Expr substitute_inputs(const Expr& e, std::span<const Expr> inputs);
Statement substitute_inputs(const Statement& s, std::span<const Expr> inputs);

// Why code sections do not compile, and where: the section and the line in it on
// which the statement at fault begins (0 when no line is known).
struct CodeFailure {
  std::string message;
  std::string section;
  std::uint32_t line = 0;
};

class BlockCode {
 public:
  // Compiles the code sections. Fails with the message of the first section that
  // does not parse or rewrite (sections in the order initialization, evaluate,
  // update_output, post_step, pre_step), else of the first unknown target:
  //   "Block `{type}`: `{section}` script assigns unknown target `{target}` — not an
  //    output, state{, derivative}, or memory slot; the assignment would be
  //    silently dropped"
  static Result<BlockCode, CodeFailure> compile(std::string type_name, std::vector<std::string> input_names,
                                                std::vector<SignalType> input_types,
                                                std::vector<std::string> output_names,
                                                std::vector<SignalType> output_types, ParameterValues parameters,
                                                const CodeSections& code);

  const std::string& type_name() const { return type_name_; }
  const std::vector<std::string>& input_names() const { return input_names_; }
  const std::vector<SignalType>& input_types() const { return input_types_; }  // may be shorter than the names
  const std::vector<std::string>& output_names() const { return output_names_; }
  const std::vector<SignalType>& output_types() const { return output_types_; }
  const ParameterValues& parameters() const { return parameters_; }  // coerced

  // The compiled sections in block-local terms, inputs as BlockInput; none for a
  // section that is missing or has no statement.
  const std::optional<UpdateExprs>& initialization() const { return initialization_; }
  const std::optional<EvaluationExprs>& evaluate() const { return evaluate_; }
  const std::optional<UpdateExprs>& update_output() const { return update_output_; }
  const std::optional<PostStepExprs>& post_step() const { return post_step_; }
  const std::optional<UpdateExprs>& pre_step() const { return pre_step_; }

  // The same records with the caller's input expressions in place of BlockInput.
  std::optional<EvaluationExprs> evaluate_with(std::span<const Expr> inputs) const;
  std::optional<UpdateExprs> update_output_with(std::span<const Expr> inputs) const;
  std::optional<PostStepExprs> post_step_with(std::span<const Expr> inputs) const;
  std::optional<UpdateExprs> initialization_with(std::span<const Expr> inputs) const;
  std::optional<UpdateExprs> pre_step_with(std::span<const Expr> inputs) const;

  // The name slot `slot` (dense) of `kind` goes by in messages: as the code's first
  // assignment to it spells it, else the language's name of the slot; empty beyond the
  // count.
  const std::string& memory_name(MemoryKind kind, std::size_t slot) const;

  // The slots the code reads, per kind.
  std::size_t num_float_states() const { return num_float_states_; }
  std::size_t num_q31_sat_states() const { return num_q31_sat_states_; }
  std::size_t num_q31_wrap_states() const { return num_q31_wrap_states_; }
  std::size_t float_memory_count() const { return float_memory_count_; }
  std::size_t logic_memory_count() const { return logic_memory_count_; }
  std::size_t q31_memory_count() const { return q31_memory_count_; }
  std::size_t integer_memory_count() const { return integer_memory_count_; }

 private:
  friend class BlockCodeCompiler;
  BlockCode() = default;

  std::vector<std::string> input_names_;
  std::vector<SignalType> input_types_;
  std::vector<std::string> output_names_;
  std::vector<SignalType> output_types_;
  std::string type_name_;
  std::optional<UpdateExprs> initialization_;
  std::optional<EvaluationExprs> evaluate_;
  std::optional<UpdateExprs> update_output_;
  std::optional<PostStepExprs> post_step_;
  std::optional<UpdateExprs> pre_step_;
  ParameterValues parameters_;
  std::size_t num_float_states_ = 0;
  std::size_t num_q31_sat_states_ = 0;
  std::size_t num_q31_wrap_states_ = 0;
  std::size_t float_memory_count_ = 0;
  std::size_t logic_memory_count_ = 0;
  std::size_t q31_memory_count_ = 0;
  std::size_t integer_memory_count_ = 0;
  std::array<std::vector<std::string>, 4> memory_names_;  // by MemoryKind
};

}  // namespace qv
