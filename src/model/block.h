// A placed block: an instance of a catalogue entry on a sheet. Saved fields first,
// then the runtime fields that the analysis, port synchronisation and the renderers
// keep on it (never saved). Copying a block copies every field, runtime ones too;
// callers that must not carry them (paste, flattening) reset them themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"
#include "model/block_transform.h"
#include "model/block_type.h"
#include "model/ids.h"
#include "model/parameter.h"
#include "model/primitives/primitive.h"
#include "model/validation_types.h"

namespace qv {

// Which placed copy of a sheet an object of a flat sheet belongs to: flattening numbers
// the copies it places (the main sheet's contents 0), and the topology pass joins ports,
// wires and labels only within one. Always 0 on a project's own sheets.
using SheetInstance = std::uint32_t;

struct Block {
  // ---- Saved ----
  ObjectId id;
  Vec2 pos_mm;                // the symbol's origin
  std::string block_type_id;  // catalogue type name, e.g. "Gain"
  std::string display_name;
  ParameterMap parameter_values;
  BlockTransform transform;
  // Position of the type in the catalogue; read, never written. Not below the number of
  // catalogue entries means the block has no type.
  std::size_t block_type_index = 0;

  // ---- Runtime only ----
  std::optional<std::size_t> execution_order;
  std::vector<std::string> messages;  // notes left by port synchronisation
  std::optional<std::vector<PrimitiveKind>> custom_primitives;  // drawn instead of the type's symbol
  std::map<std::string, SignalSource> input_sources;            // by input-port name
  std::optional<bool> feedthrough_override;                     // replaces has_direct_feedthrough
  SheetInstance sheet_instance = 0;
  Rect screen_bounds = Rect::empty();
  Rect bounds_mm = Rect::empty();
  // Everything the block's last drawing inked (its symbol's pin lines and port names,
  // its marks and callouts beside its primitives' rectangles), in millimetres like
  // bounds_mm: what the next drawing culls by.
  Rect ink_bounds_mm = Rect::empty();

  // Block::new: a block of the entry at `type_index` with every parameter at its
  // default and the default display name. An index outside `types` gives a block with
  // an empty type name, no parameters and the name "Unknown_XXXX".
  static Block new_block(ObjectId id, std::span<const BlockType> types, std::size_t type_index, float x, float y);

  // The parameter's value when it is a String value.
  const std::string* string_parameter(std::string_view name) const;
  // The parameter's display text; none when the block has no such parameter.
  std::optional<std::string> parameter_text(std::string_view name) const;
  // The parameter's value; null when the block has no such parameter.
  const ParameterValue* parameter(std::string_view name) const;

  friend bool operator==(const Block&, const Block&) = default;
};

// "{type}_{XXXX}" with the four hexadecimal digits of the id; "Unknown_{XXXX}" for an
// empty type name.
std::string default_block_name(std::string_view type_name, ObjectId id);
// Whether `name` is a default_block_name of type `type_name` for some id: what a block
// copied or flattened under a new id still carries from the old.
bool is_default_block_name(std::string_view name, std::string_view type_name);

// Every parameter of the entry at `type_index` with its default; of two declarations
// of one name the later wins. Stops the program when the index is out of range.
ParameterMap default_parameter_values(std::span<const BlockType> types, std::size_t type_index);

}  // namespace qv
