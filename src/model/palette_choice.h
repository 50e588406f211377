// What a choice in the Add Block window makes: the new blocks and wires, placed
// around the point where the user will click, and the sheets some choices need (a
// subsystem sheet, a state diagram with its first states, the two mode sheets of a
// mode selector), which join the project at once.
#pragma once

#include <optional>
#include <vector>

#include "model/block.h"
#include "model/block_palette.h"
#include "model/block_registry.h"
#include "model/project.h"
#include "model/sheet.h"

namespace qv {

// Blocks and wires in the frame of the placing point (millimetres).
struct PaletteBuild {
  std::vector<Block> blocks;
  std::vector<Connection> connections;
};

// Acts on the first slot of `selection` that is set (block, subsystem sheet, state
// machine sheet, group) for the sheet `active_sheet`. The symbols of the chosen sheet
// cards are taken out of `data`'s previews. None when nothing is set, or when a sheet
// card's block type is not in the catalogue (nothing is made then).
std::optional<PaletteBuild> build_palette_choice(Project& project, const BlockRegistry& registry,
                                                 SheetId active_sheet, const PaletteSelection& selection,
                                                 PaletteData& data);

}  // namespace qv
