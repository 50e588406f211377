// The "Details" of the block "Properties" window: a block type's documentation with
// its summary, formulas and state-space equations as images, details, tips, and
// "See also" names that open the Add Block window on that name.
#pragma once

#include <string>

#include "model/block_type.h"
#include "view/texture_cache.h"

namespace qv {

// True when the documentation has any field to show.
bool has_documentation(const BlockDocumentation& documentation);
// Draws the sections that are present, wrapped to the available width. Clicking a
// see-also name sets `block_search_text` to it and `show_add_block`.
void show_documentation_panel(TextureCache& textures, const BlockDocumentation& documentation, bool& show_add_block,
                              std::string& block_search_text);

}  // namespace qv
