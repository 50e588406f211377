// The body of the block "Properties" window: the block's name, its type, and its
// parameters in collapsible groups of labelled rows, each row with the editor its
// declaration asks for (a value editor, an option, pin or chip list); then the type's
// documentation under "Details". The rows' working data comes from
// model/block_properties.h every frame; each edit records one undo snapshot first.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "model/block_type.h"
#include "model/sheet.h"

namespace qv {

struct App;

struct BlockPropertiesContext {
  Sheet& sheet;                                      // the active sheet, which holds the block
  App& app;
  std::size_t block_index;                           // within sheet.blocks
  const BlockType& type;                             // a copy of the block's catalogue entry
  std::string type_label;                            // its display name, else its name
  std::span<const std::string> subsystem_sheet_names;  // the project's, in project order
  bool parameters_changed = false;                   // out: a parameter value was written this frame
};

void show_block_properties(BlockPropertiesContext& ctx);

}  // namespace qv
