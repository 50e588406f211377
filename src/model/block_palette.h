// The palette of the Add Block window, rebuilt every frame from the catalogue and the
// project: the catalogue's block types, library aliases and group templates by
// category as the active sheet's kind and the search text allow, the order of the
// sections, the project's subsystem and state-diagram sheets with their symbols, and
// what each card of the palette draws. Nothing here is kept between frames except
// the open state of the sections, which the window owns.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "model/block_registry.h"
#include "model/block_type.h"
#include "model/parameter.h"
#include "model/primitives/primitive.h"
#include "model/project.h"

namespace qv {

inline constexpr std::string_view k_project_subsystems_section = "Project Subsystems";
inline constexpr std::string_view k_state_machines_section = "State Machines";

// ---- Palette data ----

// One catalogue card: a block type, or one of its library aliases. Points into the
// catalogue, which outlives the frame.
struct PaletteEntry {
  const BlockType* block_type = nullptr;
  std::string_view label;                        // the type's or the alias's display name
  std::size_t type_index = 0;                    // the type's position in the catalogue
  const ParameterMap* alias_defaults = nullptr;  // the alias's parameter defaults; null for the type itself
};

// One group-template card: the template's position in the catalogue's group list.
struct PaletteGroupEntry {
  std::size_t index = 0;
  const GroupTemplate* group = nullptr;
};

template <class T>
using TextKeyMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;
using SymbolMap = TextKeyMap<std::vector<PrimitiveKind>>;
// Section name → whether it is open: the window keeps it between frames.
using PaletteOpenMap = TextKeyMap<bool>;

struct PaletteData {
  TextKeyMap<std::vector<PaletteEntry>> block_categories;  // every group category too, maybe empty
  TextKeyMap<std::vector<PaletteGroupEntry>> group_categories;
  std::vector<std::string> categories;  // the sections in order
  std::vector<std::string> subsystem_names;  // sorted byte-wise
  SymbolMap subsystem_previews;              // by sheet name: a Subsystem block's symbol for that sheet
  std::vector<std::string> state_machine_names;
  SymbolMap state_machine_previews;  // by sheet name: a StateMachine block's symbol for that diagram
  std::string query;                 // the search text in lower case
  bool searching = false;            // the search text is not empty
};

// The palette for the sheet `active_sheet` (a main sheet when the project lacks it)
// and the search text. Types, aliases and groups match when the lower-cased display
// name or a lower-cased keyword contains the lower-cased text. While searching, cards
// whose name is the text come first, then those whose name starts with it, then the
// rest, within each section and across them: the section holding the best match first.
PaletteData build_palette_data(const BlockRegistry& registry, const Project& project, SheetId active_sheet,
                               std::string_view search_text);

// Stores the first-time open state of every section the map lacks: closed for a
// catalogue category holding a type that asks for it (category_default_collapsed),
// open otherwise. Stored states stay.
void add_default_section_states(const PaletteData& data, PaletteOpenMap& open);

// Whether the tree shows `section` for this search; a sheet section while searching
// only when it lists a sheet.
bool palette_section_shown(const PaletteData& data, std::string_view section);
// The sheet names a sheet section lists: all of them, or while searching those whose
// lower-cased name contains the query (all of them when the section's lower-cased
// title does).
std::vector<std::string_view> shown_sheet_names(const PaletteData& data, std::string_view section);

// The cards `section` holds for this search: catalogue entries and groups, or the
// sheet names it lists.
std::size_t palette_section_cards(const PaletteData& data, std::string_view section);
// What the palette says above its tree while searching, where its cards alone would
// leave the user guessing: "No block matches PID" when no card matches `search_text`;
// "2 matches in sections switched off: Control, Math" when some cards match in
// sections that `open` holds closed. None otherwise.
std::optional<std::string> palette_search_note(const PaletteData& data, const PaletteOpenMap& open,
                                               std::string_view search_text);

// ---- The choice of one frame ----

struct BlockChoice {
  std::size_t type_index = 0;
  std::optional<ParameterMap> alias_defaults;  // a copy of the alias's defaults; none for a plain type
};

// What the user clicked in the palette this frame; at most one slot is acted on.
struct PaletteSelection {
  std::optional<BlockChoice> block;
  std::optional<std::string> subsystem_sheet;
  std::optional<std::string> state_machine_sheet;
  std::optional<std::size_t> group;  // in the catalogue's group list
  bool close_requested = false;
};

// ---- Card previews ----

// One symbol of a card's preview, in millimetres around its origin, with the
// parameters its text templates read.
struct CardSymbol {
  std::vector<PrimitiveKind> primitives;
  ParameterMap parameters;
  Vec2 offset;              // of a group member from the preview's centre
  bool annotation = false;  // drawn as an Annotation block
};

inline constexpr float k_preview_scale = 4;  // points per millimetre
inline constexpr float k_min_preview_height = 150;

// The symbol of a new block of the entry's type (or alias) with its default parameters.
CardSymbol entry_symbol(const BlockRegistry& registry, const PaletteEntry& entry);
// A sheet card's symbol: the prepared one with long port names shortened, else the
// plain symbol of `base_type` ("Subsystem" or "StateMachine").
CardSymbol sheet_symbol(const BlockRegistry& registry, const SymbolMap& previews, std::string_view sheet_name,
                        std::string_view base_type);
// The members of a group at their offsets; members of unknown type are left out.
std::vector<CardSymbol> group_symbols(const BlockRegistry& registry, const GroupTemplate& group);

// Preview heights in points, never below 150: 40 plus the first Rect's height (a
// catalogue type's own symbol, or a sheet's prepared one); for a group, 40 plus twice
// the reach of its tallest member from the centre.
float preview_height(std::span<const PrimitiveKind> primitives);
float sheet_preview_height(const SymbolMap& previews, std::string_view sheet_name);
float group_preview_height(std::span<const CardSymbol> members);

// The symbol of a new Subsystem block with the ports "in1" and "out1"; none for any
// other type name or when the catalogue has no Subsystem.
std::optional<std::vector<PrimitiveKind>> default_subsystem_primitives(const BlockRegistry& registry,
                                                                       std::string_view type_name);

// A port name of more than 10 characters as its first 9 and "…".
std::string shortened_port_name(std::string_view name);

}  // namespace qv
