// SimBlock: the operations every simulation block provides.
//
// The simulation build asks each block for its ports, its memory layout and
// initial values, its flags and, once per build, for one record of block-language
// expressions per phase. Those records speak of the block's own slots in
// block-local numbering and of its inputs as BlockInput(i) replaced by the input
// expressions the caller passes (one per input port, in port order); the phase
// compiler folds, places and compiles them (simulation/phase_compiler.h).
//
// A block is immutable after construction: every operation only reads, and the
// phase operations return new records that the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lang/block_code.h"
#include "lang/statement.h"
#include "lang/value.h"
#include "model/block_type.h"
#include "model/primitives/primitive.h"

namespace qv {

// A memory-mapped register that a register block mirrors in one of its
// integer-memory slots.
struct RegisterBinding {
  std::size_t slot = 0;        // within the block's own integer memory
  std::uint32_t address = 0;   // byte address of the register
  std::uint32_t width = 32;    // access width in bits: 8, 16 or 32
  friend bool operator==(const RegisterBinding&, const RegisterBinding&) = default;
};

enum class FlashOpKind : std::uint8_t { Read = 0, Program = 1, Erase = 2 };
enum class EraseSize : std::uint8_t { Sector4K = 0, Block32K = 1, Block64K = 2, Chip = 3 };

// What a flash block asks of the flash emulation.
struct FlashRequest {
  std::optional<std::size_t> data_input;  // the word to program; programs only
  std::string bus;
  std::string chip_id;
  std::size_t trigger_input = 0;
  std::size_t address_input = 0;
  FlashOpKind kind = FlashOpKind::Read;
  EraseSize erase_size = EraseSize::Sector4K;  // meaningful for an erase
  std::uint8_t width = 0;                      // bytes per read or program; 0 for an erase
  friend bool operator==(const FlashRequest&, const FlashRequest&) = default;
};

class SimBlock {
 public:
  virtual ~SimBlock() = default;

  // ---- Ports ----------------------------------------------------------------------
  virtual std::size_t num_inputs() const = 0;
  virtual std::size_t num_outputs() const = 0;
  // Also answers for positions beyond the outputs.
  virtual SignalType output_signal_type(std::size_t output) const = 0;
  virtual std::optional<std::size_t> input_index(std::string_view name) const = 0;
  virtual std::optional<std::size_t> output_index(std::string_view name) const = 0;

  // ---- Parameters and descriptive data -----------------------------------------------
  // Lent: the block's own map (natives lend an empty one).
  virtual const ParameterValues& parameter_values() const = 0;
  virtual BlockRole role() const { return BlockRole::Normal; }
  virtual const std::optional<std::vector<std::string>>& state_field_names() const = 0;
  virtual const std::optional<std::vector<std::string>>& float_memory_field_names() const = 0;
  virtual const std::optional<std::vector<std::string>>& logic_memory_field_names() const = 0;
  virtual const std::optional<std::vector<std::string>>& q31_memory_field_names() const = 0;
  virtual const std::optional<std::vector<std::string>>& integer_memory_field_names() const = 0;
  virtual const std::optional<std::string>& auditable_equation() const = 0;
  virtual std::optional<std::vector<std::string>> input_names() const = 0;

  // ---- Memory layout ----------------------------------------------------------------
  virtual std::size_t num_float_states() const = 0;
  virtual std::size_t num_q31_sat_states() const = 0;
  virtual std::size_t num_q31_wrap_states() const = 0;
  virtual std::size_t num_q31_states() const = 0;  // saturating plus wrapping
  virtual std::size_t float_memory_count() const = 0;
  virtual std::size_t logic_memory_count() const = 0;
  virtual std::size_t q31_memory_count() const = 0;
  virtual std::size_t integer_memory_count() const = 0;

  virtual std::vector<float> initial_float_states() const = 0;
  virtual std::vector<std::int32_t> initial_q31_sat_states() const = 0;
  virtual std::vector<std::int32_t> initial_q31_wrap_states() const = 0;
  virtual std::vector<std::int32_t> initial_q31_states() const = 0;  // saturating, then wrapping
  virtual std::vector<float> initial_float_memory() const = 0;
  virtual std::vector<bool> initial_logic_memory() const = 0;
  virtual std::vector<std::int32_t> initial_q31_memory() const = 0;
  virtual std::vector<std::int32_t> initial_integer_memory() const = 0;

  // ---- Flags ------------------------------------------------------------------------
  // The value an unconnected input reads.
  virtual Value input_default(std::size_t input) const = 0;
  virtual bool has_direct_feedthrough() const = 0;
  virtual bool is_unit_delay() const = 0;
  virtual bool is_gain_probe() const = 0;
  virtual bool is_frequency_probe() const = 0;

  // ---- Phase records ------------------------------------------------------------------
  // `inputs`: one expression per input port; none when the block does nothing in
  // the phase. The same inputs give the same record every time.
  virtual std::optional<EvaluationExprs> evaluate_ir(std::span<const Expr> inputs) const = 0;
  virtual std::optional<UpdateExprs> update_ir(std::span<const Expr> inputs) const = 0;
  virtual std::optional<PostStepExprs> post_step_ir(std::span<const Expr> inputs) const = 0;
  virtual std::optional<UpdateExprs> initialization_ir(std::span<const Expr> inputs) const = 0;
  virtual std::optional<UpdateExprs> pre_step_ir(std::span<const Expr> inputs) const = 0;
  // Whether evaluate_ir / pre_step_ir give a record, for callers that only need to
  // know: a block that keeps its records answers without building one.
  virtual bool has_evaluate_program() const { return evaluate_ir(std::vector<Expr>(num_inputs())).has_value(); }
  virtual bool has_pre_step_program() const { return pre_step_ir(std::vector<Expr>(num_inputs())).has_value(); }

  // ---- Names for messages --------------------------------------------------------------------
  // Memory slot `slot` of `kind`: its field name where the block lists one, else the
  // language's name of the slot.
  virtual std::string memory_name(MemoryKind kind, std::size_t slot) const {
    const std::optional<std::vector<std::string>>& fields = kind == MemoryKind::Float   ? float_memory_field_names()
                                                            : kind == MemoryKind::Logic ? logic_memory_field_names()
                                                            : kind == MemoryKind::Q31   ? q31_memory_field_names()
                                                                                        : integer_memory_field_names();
    if (fields && slot < fields->size() && !(*fields)[slot].empty()) return (*fields)[slot];
    return memory_slot_name(kind, slot);
  }
  // Output `k`'s name.
  virtual std::string output_name(std::size_t k) const { return "output " + std::to_string(k + 1); }

  // ---- Registers and flash ----------------------------------------------------------------
  virtual std::vector<RegisterBinding> register_bindings() const { return {}; }
  virtual bool writes_registers() const { return false; }
  virtual std::optional<FlashRequest> flash_request() const { return std::nullopt; }
};

}  // namespace qv
