// The body of the Add Block window: a search row and the scrolling tree of sections
// ("Project Subsystems", "State Machines", one per catalogue category) whose cards
// show each entry's symbol as the canvas will draw it. A click on a card's preview
// fills the frame's PaletteSelection; the window acts on it.
#pragma once

#include <functional>
#include <string>

#include "model/block_palette.h"
#include "model/block_registry.h"
#include "model/primitives/recording_painter.h"
#include "view/canvas_painter.h"  // CanvasFonts
#include "view/texture_cache.h"

namespace qv {

// What the panel reads and writes in one frame.
struct PalettePanel {
  const PaletteData& data;
  const BlockRegistry& registry;
  std::string& search_text;  // edited by the search row
  PaletteOpenMap& open;      // toggled by the section headers and the search's check boxes
  PaletteSelection& selection;
  PainterColors colors;  // of the canvas theme in force
  CanvasFonts fonts;
  TextureCache& textures;
  // Builds `data` anew for `search_text` after the search row changed it, so that what
  // lies below the row follows the search in the frame that took the typing: a click
  // that comes with the last letter meets the cards the whole search shows.
  std::function<void()> search_changed;
};

// The top strip (the search row; below it while searching, a check box per known
// section) and the tree in a scroll area filling the rest.
void show_palette_panel(PalettePanel& panel);
// Every shown section in palette order, each open or closed as `panel.open` says.
void show_palette_tree(PalettePanel& panel);

// ---- Cards ----
void show_sheet_palette_item(PalettePanel& panel, std::string_view sheet_name);
void show_state_machine_palette_item(PalettePanel& panel, std::string_view sheet_name);
void show_block_palette_item(PalettePanel& panel, const PaletteEntry& entry);
void show_group_palette_item(PalettePanel& panel, const PaletteGroupEntry& group);

}  // namespace qv
