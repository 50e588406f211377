/*
 * Turns the block catalogue and the project's sheets into a filtered, ordered set of palette
 * cards, and works out what each card draws and how tall its preview is. build_palette_data fills
 * one PaletteData in a fixed sequence: query, catalogue cards, sheet names, sheet previews,
 * section order; each step reads what earlier ones stored. The section functions and the search
 * note then answer questions from that finished data without changing it. The symbol functions go
 * back to the registry or the prepared previews to make a card's primitives and parameters, which
 * the height functions measure. Entries point into the registry, so it must stay alive and
 * unchanged while the data is in use.
 */
#include "model/block_palette.h"

#include <algorithm>
#include <cmath>

#include "model/block.h"
#include "model/port_sync/state_list.h"
#include "model/sheet_ports.h"
#include "model/symbols.h"

namespace qv {

using namespace std::string_view_literals;

namespace {

constexpr Rgba k_symbol_red{255, 0, 0, 255};
// Counted in code points and including the ellipsis, so a shortened name is itself exactly this
// long.
constexpr std::size_t k_port_name_limit = 10;

// The categories a state diagram offers besides its port blocks.
constexpr std::string_view k_state_diagram_categories[] = {"Math",    "Sink",    "Logic",
                                                           "Source", "Control", "Algebraic"};

// Only the text is lower-cased here, so the query must arrive in lower case or a capital in it
// would never be found. An empty query matches everything.
bool contains(std::string_view text, std::string_view lower_query) {
  return lower_query.empty() || to_lower(text).find(lower_query) != std::string::npos;
}

// A palette card matches with no query, or by its display name or one of its keywords.
bool matches(std::string_view display_name, std::span<const std::string> keywords, std::string_view lower_query) {
  if (contains(display_name, lower_query)) return true;
  return std::any_of(keywords.begin(), keywords.end(), [&](const std::string& k) { return contains(k, lower_query); });
}

// How well a card's name answers the search: 0 for the name itself, 1 for a name that
// starts with the text, 2 for any other match (inside the name, or by a keyword).
int match_rank(std::string_view display_name, std::string_view lower_query) {
  // This ranks but does not filter: a name without the text also gets 2, so callers test for a
  // match first. For the query "gain", "Gain" gives 0, "Gain Schedule" gives 1 and "Integrator
  // Gain" gives 2.
  const std::string name = to_lower(display_name);
  if (name == lower_query) return 0;
  return name.starts_with(lower_query) ? 1 : 2;
}

// Whether the diagram holds its one Start block already.
bool has_start(const Sheet& sheet) {
  return std::any_of(sheet.blocks.begin(), sheet.blocks.end(), [](const Block& b) { return b.block_type_id == "Start"sv; });
}

// Whether a sheet of `kind` offers the type itself (its aliases are always offered).
bool offered_on(const BlockType& type, SheetType kind, const Sheet* active) {
  // These two types get no card of their own on any kind of sheet. State machines are offered
  // through the project's state diagram sheets instead, and aliases do not pass through this test.
  if (type.hidden || type.name == "StateMachine"sv || type.name == "ModeSelector"sv) return false;
  if (type.requires_sheet_type && *type.requires_sheet_type != kind) return false;
  if (kind != SheetType::StateDiagram) return true;
  if (type.name == "Subsystem"sv) return false;
  // Start leaves the palette once the active diagram contains one, and returns when that block is
  // gone.
  if (type.name == "Start"sv && active && has_start(*active)) return false;
  const bool allowed_category = std::find(std::begin(k_state_diagram_categories), std::end(k_state_diagram_categories),
                                          type.category) != std::end(k_state_diagram_categories);
  // The two port types pass by name, whatever their category, because a diagram needs them to
  // exchange signals.
  return allowed_category || type.name == "InputPort"sv || type.name == "OutputPort"sv;
}

// Fills both category maps with the cards that match data.query, so the query must be set
// beforehand. A category comes into being only when a card lands in it, which is why a search
// leaves no empty catalogue sections behind.
void add_catalogue_entries(PaletteData& data, const BlockRegistry& registry, SheetType kind, const Sheet* active) {
  for (std::size_t index = 0; index < registry.block_types.size(); ++index) {
    // Bind by reference: the entries below keep the address of this type and a view of its display
    // name, and a local copy would leave both dangling.
    const BlockType& type = registry.block_types[index];
    for (const LibraryAlias& alias : type.library_aliases)
      if (matches(alias.display_name, alias.keywords, data.query))
        data.block_categories[type.category].push_back({&type, alias.display_name, index, &alias.parameter_defaults});
    // The type's own card follows its aliases and carries a null defaults pointer, which
    // defaults_with takes to mean that nothing is overridden.
    if (offered_on(type, kind, active) && matches(type.display_name, type.keywords, data.query))
      data.block_categories[type.category].push_back({&type, type.display_name, index, nullptr});
  }
  if (kind == SheetType::StateDiagram) return;
  for (std::size_t index = 0; index < registry.group_templates.size(); ++index) {
    const GroupTemplate& group = registry.group_templates[index];
    if (matches(group.display_name, group.keywords, data.query))
      data.group_categories[group.category].push_back({index, &group});
  }
  // A category holding just groups gets an empty entry list here, since order_sections and
  // palette_section_shown look at block_categories alone and would otherwise miss it. try_emplace
  // leaves lists that already exist untouched.
  for (const auto& [category, groups] : data.group_categories) data.block_categories.try_emplace(category);
  if (!data.searching) return;
  // The best matches first, in catalogue order among equals.
  for (auto& [category, entries] : data.block_categories)
    std::stable_sort(entries.begin(), entries.end(), [&](const PaletteEntry& a, const PaletteEntry& b) {
      return match_rank(a.label, data.query) < match_rank(b.label, data.query);
    });
  for (auto& [category, groups] : data.group_categories)
    std::stable_sort(groups.begin(), groups.end(), [&](const PaletteGroupEntry& a, const PaletteGroupEntry& b) {
      return match_rank(a.group->display_name, data.query) < match_rank(b.group->display_name, data.query);
    });
}

// The best rank among the cards of `section` for this search.
int section_rank(const PaletteData& data, std::string_view section) {
  // One worse than the poorest rank of match_rank, so a section without a matching name sorts
  // behind those that have one. A sheet section listed just because its title holds the query ends
  // up here.
  int best = 3;
  if (section == k_project_subsystems_section || section == k_state_machines_section) {
    // Sheet names are stored unfiltered, unlike the catalogue cards below, so each must be tested
    // before ranking; otherwise a name that does not match would still count as 2.
    for (const std::string& name :
         section == k_project_subsystems_section ? data.subsystem_names : data.state_machine_names)
      if (contains(name, data.query)) best = std::min(best, match_rank(name, data.query));
    return best;
  }
  // A category may hold both entries and groups, so the best of the two lists counts.
  if (const auto entries = data.block_categories.find(section); entries != data.block_categories.end())
    for (const PaletteEntry& e : entries->second) best = std::min(best, match_rank(e.label, data.query));
  if (const auto groups = data.group_categories.find(section); groups != data.group_categories.end())
    for (const PaletteGroupEntry& g : groups->second) best = std::min(best, match_rank(g.group->display_name, data.query));
  return best;
}

// Names of the sheets of `kind` other than the active one, sorted byte-wise.
std::vector<std::string> other_sheet_names(const Project& project, SheetType kind, SheetId active_sheet) {
  std::vector<std::string> names;
  // Leaving out the active sheet keeps a subsystem from being offered inside itself.
  for (const auto& [id, sheet] : project.sheets)
    if (sheet.sheet_type == kind && id != active_sheet) names.push_back(sheet.sheet_name);
  std::sort(names.begin(), names.end());
  return names;
}

// Returns a copy, empty when the catalogue lacks the type; the preview builders then work from an
// empty base symbol.
std::vector<PrimitiveKind> type_primitives(const BlockRegistry& registry, std::string_view name) {
  const auto index = registry.find_block_type(name);
  return index ? registry.block_types[*index].primitives : std::vector<PrimitiveKind>{};
}

void add_subsystem_previews(PaletteData& data, const BlockRegistry& registry, const Project& project) {
  // The ports of all sheets are gathered once and then looked up by name, rather than scanning the
  // project again for each card.
  const SheetPortTable ports = collect_sheet_ports(project.sheets, SheetType::Subsystem);
  const std::vector<PrimitiveKind> base = type_primitives(registry, "Subsystem");
  for (const std::string& name : data.subsystem_names) {
    const auto found = ports.find(name);
    // A view into `ports`, which outlives the loop. A sheet without an entry in the table gets an
    // empty list and so a symbol without ports.
    const std::span<const SheetPort> list = found == ports.end() ? std::span<const SheetPort>{} : found->second;
    data.subsystem_previews[name] = subsystem_block_primitives(base, list, false, name, k_symbol_red);
  }
}

void add_state_machine_previews(PaletteData& data, const BlockRegistry& registry, const Project& project) {
  const SheetPortTable ports = collect_sheet_ports(project.sheets, SheetType::StateDiagram);
  const std::vector<PrimitiveKind> base = type_primitives(registry, "StateMachine");
  for (const std::string& name : data.state_machine_names) {
    // Every state machine block has the integer output "state" ahead of the diagram's own ports. A
    // diagram with the input "go" and the output "done" gives the inputs {go} and the outputs
    // {state, done}.
    std::vector<SymbolPort> inputs, outputs{{"state", SignalType::Integer}};
    if (const auto found = ports.find(name); found != ports.end())
      for (const SheetPort& port : found->second) (port.is_input ? inputs : outputs).push_back({port.name, port.signal_type});
    // The names and ids of the states come from the diagram sheet itself; if no sheet is found,
    // the symbol is built with an empty state list.
    const SheetMap::Entry* diagram = find_sheet_by_name(project, name, SheetType::StateDiagram);
    const StateList states = diagram ? read_state_list(diagram->sheet) : StateList{};
    data.state_machine_previews[name] =
        state_machine_block_primitives(base, inputs, outputs, states.names, states.ids, false, k_symbol_red);
  }
}

// The sections in order: the sheet sections first, the catalogue categories
// byte-wise, "Uncategorized" last.
void order_sections(PaletteData& data) {
  // The map yields its keys in no fixed order, so without the sort that follows the sections could
  // change places from one rebuild to the next.
  for (const auto& [category, entries] : data.block_categories) data.categories.push_back(category);
  std::sort(data.categories.begin(), data.categories.end());
  // Added after the sort so that the sheet sections stay in front whatever the categories are
  // called. A section with no sheets is left out altogether.
  std::vector<std::string> front;
  if (!data.subsystem_names.empty()) front.emplace_back(k_project_subsystems_section);
  if (!data.state_machine_names.empty()) front.emplace_back(k_state_machines_section);
  data.categories.insert(data.categories.begin(), front.begin(), front.end());
  const auto uncategorized = std::find(data.categories.begin(), data.categories.end(), "Uncategorized");
  // Moves the one element to the end and keeps the rest in order: {Math, Uncategorized, Video}
  // becomes {Math, Video, Uncategorized}.
  if (uncategorized != data.categories.end()) std::rotate(uncategorized, uncategorized + 1, data.categories.end());
  // While searching, the section with the best match comes first, so that the top card
  // is the block named; otherwise in the order above.
  if (data.searching)
    std::stable_sort(data.categories.begin(), data.categories.end(), [&](const std::string& a, const std::string& b) {
      // The ranks are read from the cards and sheet names, so both must be complete by now. With
      // ranks 2, 0 and 2 the middle section moves to the front and the other two keep their order.
      return section_rank(data, a) < section_rank(data, b);
    });
}

bool is_sheet_section(std::string_view section) {
  return section == k_project_subsystems_section || section == k_state_machines_section;
}

// Any name but the subsystem section's yields the state machine names, so callers check
// is_sheet_section first. The reference points into `data`.
const std::vector<std::string>& section_sheet_names(const PaletteData& data, std::string_view section) {
  return section == k_project_subsystems_section ? data.subsystem_names : data.state_machine_names;
}

const RectPrimitive* first_rect(std::span<const PrimitiveKind> primitives) {
  for (const PrimitiveKind& p : primitives)
    if (const auto* rect = std::get_if<RectPrimitive>(&p)) return rect;
  return nullptr;
}

// Gives 0 for a symbol without a rectangle, so such a group member counts by its offset alone.
float largest_rect_height(std::span<const PrimitiveKind> primitives) {
  float largest = 0;
  for (const PrimitiveKind& p : primitives)
    if (const auto* rect = std::get_if<RectPrimitive>(&p)) largest = std::max(largest, rect->height);
  return largest;
}

// The symbol a new block of the type shows: the Subsystem's default ports, the
// computed symbol of a type built from its sheets, else the catalogue's own.
std::vector<PrimitiveKind> new_block_symbol(const BlockRegistry& registry, const BlockType& type) {
  if (auto subsystem = default_subsystem_primitives(registry, type.name)) return std::move(*subsystem);
  if (auto dynamic = dynamic_block_primitives(registry, type.name)) return std::move(*dynamic);
  return type.primitives;
}

// Starts from the type's own defaults and lets the overrides win, name by name. Parameters the
// overrides do not mention keep the type's default.
ParameterMap defaults_with(const BlockRegistry& registry, std::size_t type_index, const ParameterMap* overrides) {
  ParameterMap parameters = default_parameter_values(registry.block_types, type_index);
  if (overrides)
    for (const auto& [name, value] : *overrides) parameters.insert_or_assign(name, value);
  return parameters;
}

}  // namespace

// The order of the calls matters: the query has to be set before anything is matched, the names
// before their previews, and order_sections comes last because it reads all of them.
PaletteData build_palette_data(const BlockRegistry& registry, const Project& project, SheetId active_sheet,
                               std::string_view search_text) {
  PaletteData data;
  data.query = to_lower(search_text);
  data.searching = !search_text.empty();
  // Null when the project lacks the sheet. The kind is then Main, so the state diagram rules never
  // meet a null sheet.
  const Sheet* active = project.sheets.find(active_sheet);
  const SheetType kind = active ? active->sheet_type : SheetType::Main;

  add_catalogue_entries(data, registry, kind, active);
  data.subsystem_names = other_sheet_names(project, SheetType::Subsystem, active_sheet);
  add_subsystem_previews(data, registry, project);
  // Inside a state diagram the name list stays empty, and order_sections therefore adds no State
  // Machines section.
  if (kind != SheetType::StateDiagram) {
    data.state_machine_names = other_sheet_names(project, SheetType::StateDiagram, active_sheet);
    add_state_machine_previews(data, registry, project);
  }
  order_sections(data);
  return data;
}

void add_default_section_states(const PaletteData& data, PaletteOpenMap& open) {
  for (const std::string& section : data.categories) {
    // A state stored earlier wins, so a section the user opened or closed is not reset on the next
    // frame.
    if (open.contains(section)) continue;
    bool collapsed = false;
    // One card whose type asks for it is enough to close the section. The sheet sections have no
    // entries here and so start open.
    if (const auto entries = data.block_categories.find(section); entries != data.block_categories.end())
      collapsed = std::any_of(entries->second.begin(), entries->second.end(),
                              [](const PaletteEntry& e) { return e.block_type->category_default_collapsed; });
    open.emplace(section, !collapsed);
  }
}

// Catalogue categories were already filtered when the data was built, so being present is enough.
// Sheet sections keep all their names and have to be checked against the query now.
bool palette_section_shown(const PaletteData& data, std::string_view section) {
  if (!is_sheet_section(section)) return data.block_categories.contains(section);
  return !data.searching || !shown_sheet_names(data, section).empty();
}

// The views point into the name lists of `data` and must not outlive it. A catalogue section gives
// an empty list.
std::vector<std::string_view> shown_sheet_names(const PaletteData& data, std::string_view section) {
  std::vector<std::string_view> names;
  if (!is_sheet_section(section)) return names;
  // A search the section's title holds lists all its sheets: the section never shows
  // as a bare header.
  const bool title_matches = contains(section, data.query);
  // Searching for "project" lists every subsystem sheet, because the title "Project Subsystems"
  // holds it. An empty query matches the title too, so without a search all the sheets are listed.
  for (const std::string& name : section_sheet_names(data, section))
    if (title_matches || contains(name, data.query)) names.push_back(name);
  // Names listed just because of the title rank 2, level with names that hold the query inside,
  // and the stable sort keeps those in byte-wise order.
  if (data.searching)
    std::stable_sort(names.begin(), names.end(), [&](std::string_view a, std::string_view b) {
      return match_rank(a, data.query) < match_rank(b, data.query);
    });
  return names;
}

std::size_t palette_section_cards(const PaletteData& data, std::string_view section) {
  if (is_sheet_section(section)) return shown_sheet_names(data, section).size();
  std::size_t n = 0;
  if (const auto entries = data.block_categories.find(section); entries != data.block_categories.end())
    n += entries->second.size();
  if (const auto groups = data.group_categories.find(section); groups != data.group_categories.end())
    n += groups->second.size();
  return n;
}

std::optional<std::string> palette_search_note(const PaletteData& data, const PaletteOpenMap& open,
                                               std::string_view search_text) {
  if (!data.searching) return std::nullopt;
  // `total` counts the cards of all shown sections, `hidden` those in closed ones; the difference
  // decides between "no match" and "matches out of sight".
  std::size_t total = 0, hidden = 0;
  std::string closed;
  for (const std::string& section : data.categories) {
    if (!palette_section_shown(data, section)) continue;
    const std::size_t n = palette_section_cards(data, section);
    total += n;
    const auto state = open.find(section);
    // A section without a stored state counts as open, so it adds nothing to the hidden matches.
    if (n == 0 || state == open.end() || state->second) continue;
    hidden += n;
    closed += (closed.empty() ? "" : ", ") + section;
  }
  // Quotes the text as the user typed it, not the lower-cased query.
  if (total == 0) return "No block matches " + std::string(search_text);
  if (hidden == 0) return std::nullopt;
  // The separator in `closed` tells one section from several. A single hidden card in Math reads
  // "1 match in a section switched off: Math".
  return std::to_string(hidden) + (hidden == 1 ? " match" : " matches") +
         (closed.find(", ") == std::string::npos ? " in a section switched off: " : " in sections switched off: ") +
         closed;
}

CardSymbol entry_symbol(const BlockRegistry& registry, const PaletteEntry& entry) {
  const BlockType& type = *entry.block_type;
  CardSymbol symbol;
  symbol.primitives = new_block_symbol(registry, type);
  symbol.parameters = defaults_with(registry, entry.type_index, entry.alias_defaults);
  // Set after the defaults so that it replaces whatever the type or the alias gives for this
  // parameter.
  if (type.name == "Subsystem"sv)
    symbol.parameters.insert_or_assign("definition_sheet", ParameterValue::string_value("subsystem"));
  symbol.annotation = type.name == "Annotation"sv;
  return symbol;
}

CardSymbol sheet_symbol(const BlockRegistry& registry, const SymbolMap& previews, std::string_view sheet_name,
                        std::string_view base_type) {
  CardSymbol symbol;
  symbol.parameters.emplace("definition_sheet", ParameterValue::string_value(std::string(sheet_name)));
  const auto found = previews.find(sheet_name);
  // Without a prepared symbol the card falls back to the catalogue's plain one, whose port names
  // are left as they are.
  if (found == previews.end()) {
    symbol.primitives = type_primitives(registry, base_type);
    return symbol;
  }
  // Works on a copy: the names are shortened for the card alone, while the prepared preview keeps
  // them in full.
  symbol.primitives = found->second;
  for (PrimitiveKind& p : symbol.primitives) {
    if (auto* in = std::get_if<InputPrimitive>(&p)) in->name = shortened_port_name(in->name);
    if (auto* out = std::get_if<OutputPrimitive>(&p)) out->name = shortened_port_name(out->name);
  }
  return symbol;
}

std::vector<CardSymbol> group_symbols(const BlockRegistry& registry, const GroupTemplate& group) {
  std::vector<CardSymbol> members;
  for (const GroupBlockRef& member : group.blocks) {
    const auto index = registry.find_block_type(member.block_type);
    // A skipped member leaves no gap, so positions in the result need not line up with those in
    // group.blocks.
    if (!index) continue;
    CardSymbol symbol;
    symbol.primitives = new_block_symbol(registry, registry.block_types[*index]);
    symbol.parameters = defaults_with(registry, *index, &member.parameter_defaults);
    symbol.offset = {member.offset.x, member.offset.y};
    symbol.annotation = member.block_type == "Annotation"sv;
    members.push_back(std::move(symbol));
  }
  return members;
}

// A rectangle 30 mm high gives 30 * 4 + 40 = 160 points; one of 20 mm gives 120 and is raised to
// the minimum of 150, as is a symbol without a rectangle.
float preview_height(std::span<const PrimitiveKind> primitives) {
  const RectPrimitive* rect = first_rect(primitives);
  return rect ? std::max(rect->height * k_preview_scale + 40, k_min_preview_height) : k_min_preview_height;
}

float sheet_preview_height(const SymbolMap& previews, std::string_view sheet_name) {
  const auto found = previews.find(sheet_name);
  return found == previews.end() ? k_min_preview_height : preview_height(found->second);
}

float group_preview_height(std::span<const CardSymbol> members) {
  if (members.empty()) return k_min_preview_height;
  float reach = 0;  // of the tallest member from the centre
  // Each member is taken as centred on its offset, so half its height is added to its distance
  // from the centre. An offset of -20 mm and a height of 10 mm reach 80 + 20 = 100 points, for a
  // preview of 2 * 100 + 40 = 240.
  for (const CardSymbol& m : members)
    reach = std::max(reach, std::abs(m.offset.y) * k_preview_scale +
                                largest_rect_height(m.primitives) * k_preview_scale / 2);
  return std::max(2 * reach + 40, k_min_preview_height);
}

std::optional<std::vector<PrimitiveKind>> default_subsystem_primitives(const BlockRegistry& registry,
                                                                       std::string_view type_name) {
  if (type_name != "Subsystem"sv) return std::nullopt;
  const auto index = registry.find_block_type(type_name);
  if (!index) return std::nullopt;
  // Placeholder ports, since a new block has no sheet yet to take its ports from.
  const SheetPort ports[] = {{"in1", 0, 0, true, SignalType::Float}, {"out1", 0, 0, false, SignalType::Float}};
  return subsystem_block_primitives(registry.block_types[*index].primitives, ports, false, "", k_symbol_red);
}

std::string shortened_port_name(std::string_view name) {
  std::size_t pos = 0, characters = 0, cut = 0;
  while (pos < name.size()) {
    next_code_point(name, pos);
    // `cut` is the byte offset just past the ninth code point, so the cut never splits a
    // multi-byte character. "temperature" has 11 characters and becomes "temperatu…", while a name
    // of exactly 10 is returned whole.
    if (++characters == k_port_name_limit - 1) cut = pos;
  }
  if (characters <= k_port_name_limit) return std::string(name);
  return std::string(name.substr(0, cut)) + "\u2026";
}

}  // namespace qv
