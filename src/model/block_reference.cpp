#include "model/block_reference.h"

#include "model/search_results.h"

namespace qv {

std::string block_reference(const BlockRegistry& registry, const Block& block, std::string_view sheet, ObjectId id) {
  // A generated block holds the index of another type: it goes by its own type name.
  const BlockType* type = registry.block_type_at(block.block_type_index);
  std::string text = type && type->name != block.block_type_id ? block.block_type_id : block_type_label(registry, block);
  if (text.empty()) text = "Unknown";
  const std::string name = block.display_name.empty() ? default_block_name(block.block_type_id, block.id)
                                                      : block.display_name;
  text += " '" + name + "'";
  if (!sheet.empty()) text += " on " + std::string(sheet);
  return text + " (ID " + format_object_id(id) + ")";
}

}  // namespace qv
