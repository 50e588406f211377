/*
 * Creates placed blocks from catalogue entries and looks up their parameters by name. new_block
 * copies the entry's name and defaults into the block, so the parameter getters read the block's
 * own map and not the catalogue. The default name joins the type name and the id's text;
 * is_default_block_name recognises that shape without knowing the id.
 */
#include "model/block.h"

#include <algorithm>

namespace qv {

Block Block::new_block(ObjectId id, std::span<const BlockType> types, std::size_t type_index, float x, float y) {
  Block b;
  b.id = id;
  b.pos_mm = {x, y};
  b.block_type_index = type_index;
  // default_parameter_values stops the program on an index past the end, so it is called only
  // behind this check.
  if (type_index < types.size()) {
    b.block_type_id = types[type_index].name;
    b.parameter_values = default_parameter_values(types, type_index);
  }
  // Needs block_type_id set first; left empty, it gives the "Unknown" prefix.
  b.display_name = default_block_name(b.block_type_id, id);
  return b;
}

const std::string* Block::string_parameter(std::string_view name) const {
  const ParameterValue* value = parameter(name);
  return value && value->is_string() ? &value->as_string() : nullptr;
}

std::optional<std::string> Block::parameter_text(std::string_view name) const {
  const ParameterValue* value = parameter(name);
  if (!value) return std::nullopt;
  return value->fmt();
}

const ParameterValue* Block::parameter(std::string_view name) const {
  auto it = parameter_values.find(std::string(name));
  // The pointer leads into parameter_values and must not outlive that entry.
  return it == parameter_values.end() ? nullptr : &it->second;
}

std::string default_block_name(std::string_view type_name, ObjectId id) {
  std::string name = type_name.empty() ? std::string("Unknown") : std::string(type_name);
  return name + "_" + format_object_id(id);
}

bool is_default_block_name(std::string_view name, std::string_view type_name) {
  const std::string prefix = std::string(type_name.empty() ? "Unknown" : type_name) + "_";
  // Exactly four characters must follow the prefix: for type Gain, "Gain_00AF" passes, while
  // "Gain_AF" and "Gain_00af" do not.
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 4) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

ParameterMap default_parameter_values(std::span<const BlockType> types, std::size_t type_index) {
  if (type_index >= types.size())
    invariant_failure("index out of bounds: the catalogue has " + std::to_string(types.size()) +
                      " entries but the index is " + std::to_string(type_index));
  ParameterMap values;
  for (const Parameter& p : types[type_index].parameters) values.insert_or_assign(p.name, p.default_value);
  return values;
}

}  // namespace qv
