// How messages name a block the user drew: by what the canvas and the Properties
// window show of it, so that it can be found on its sheet.
#pragma once

#include <string>
#include <string_view>

#include "model/block.h"
#include "model/block_registry.h"

namespace qv {

// "Scope 'Scope' on Main (ID C4AC)": the catalogue's display name of the block's type
// (block_type_label; a generated block's own type name), its name, the sheet it is drawn on (left out when empty) and the
// badge of `id`, the id the canvas shows for it.
std::string block_reference(const BlockRegistry& registry, const Block& block, std::string_view sheet, ObjectId id);

}  // namespace qv
