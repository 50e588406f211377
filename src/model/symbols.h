// Computed symbols of blocks whose look depends on something outside their catalogue
// entry: a Subsystem shows the ports of its definition sheet, a StateMachine lists its
// states, a ModeSelector its modes and the ports of its mode sheets, and a Transition
// its conditions. Each builder copies the entry's base primitives, adjusts them and
// appends ports and labels; offsets are millimetres from the block's origin, before
// rotation and flips. Port synchronisation stores the results as custom primitives.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/block.h"
#include "model/block_registry.h"
#include "model/primitives/primitive.h"

namespace qv {

// One port of a definition sheet, from one of its InputPort or OutputPort blocks.
// `order` and `y` only serve the caller to sort the list; the builders take it as given.
struct SheetPort {
  std::string name;
  float order = 0;
  float y = 0;
  bool is_input = false;
  SignalType signal_type = SignalType::Float;
  friend bool operator==(const SheetPort&, const SheetPort&) = default;
};

// An input or output of a state-machine symbol.
struct SymbolPort {
  std::string name;
  SignalType signal_type = SignalType::Float;
  friend bool operator==(const SymbolPort&, const SymbolPort&) = default;
};

// With `tinted`, outlines and label texts take `color` (alpha 255) and rectangle fills
// its light tint (204 + 0.2 × each channel).
std::vector<PrimitiveKind> subsystem_block_primitives(std::span<const PrimitiveKind> base,
                                                      std::span<const SheetPort> ports, bool tinted,
                                                      std::string_view definition_sheet, Rgba color);

// Grows upwards from a fixed lower edge at 7.5; an output named "state" sits at (0, 10).
std::vector<PrimitiveKind> state_machine_block_primitives(std::span<const PrimitiveKind> base,
                                                          std::span<const SymbolPort> inputs,
                                                          std::span<const SymbolPort> outputs,
                                                          std::span<const std::string> state_names,
                                                          std::span<const std::int32_t> state_numbers, bool tinted,
                                                          Rgba color);

// Grows downwards from a fixed upper edge at -7.5. The caller adds the "select" input.
std::vector<PrimitiveKind> mode_selector_block_primitives(std::span<const PrimitiveKind> base,
                                                          std::span<const SheetPort> ports,
                                                          std::span<const std::string> mode_names,
                                                          std::span<const std::int32_t> mode_numbers, bool tinted,
                                                          Rgba color);

// The preview symbol of a new ModeSelector, StateMachine, Transition or Subsystem
// block; none for other types and for types the catalogue lacks.
std::optional<std::vector<PrimitiveKind>> dynamic_block_primitives(const BlockRegistry& catalogue,
                                                                   std::string_view type_name);

// Stores `primitives` as the custom symbol of the first preview block, when both are
// there; otherwise the list is dropped.
void set_block_primitives(std::vector<Block>* preview_blocks, std::optional<std::vector<PrimitiveKind>> primitives);

// Steps through the State blocks of a sheet in block order.
struct StateEntryCursor {
  std::span<const Block> blocks;
  std::size_t next = 0;
};
struct StateEntry {
  std::int32_t number = 0;  // "state_id" when an Int value, else 0
  std::string name;         // "state_name" when a String value, else "State{number}"
  friend bool operator==(const StateEntry&, const StateEntry&) = default;
};
std::optional<StateEntry> next_state_entry(StateEntryCursor& cursor);

}  // namespace qv
