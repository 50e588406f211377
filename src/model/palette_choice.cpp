/*
 * Turns one palette selection into loose blocks and wires, returned for the caller to place;
 * nothing is put on the active sheet here. build_palette_choice hands the selection to one of
 * three builders: a catalogue type, a card for an existing sheet, or a group template. Blocks
 * refer to sheets by name through a text parameter, so any new sheet is added, and its free name
 * settled, before the block's parameter is written. Those sheets and the ids drawn from the
 * project stay used even if the caller drops the result.
 */
#include "model/palette_choice.h"

#include <cmath>
#include <string>
#include <string_view>

#include "model/grid.h"
#include "model/new_objects.h"
#include "model/ports.h"
#include "model/sheet_ports.h"
#include "model/symbols.h"
#include "model/wire_geometry.h"

namespace qv {

using namespace std::string_view_literals;

namespace {

constexpr Rgba k_choice_symbol_red{255, 0, 0, 255};

ParameterValue text(std::string s) { return ParameterValue::string_value(std::move(s)); }

// A block of the catalogue entry at `index` with a fresh id and, for a type whose
// symbol is computed, that symbol's default.
Block make_block(Project& project, const BlockRegistry& registry, std::size_t index, Vec2 at) {
  // The id is drawn from the project at once, so two blocks made in a row differ even before
  // either is on a sheet.
  Block block = Block::new_block(project.next_object_id(), registry.block_types, index, at.x, at.y);
  block.custom_primitives = dynamic_block_primitives(registry, block.block_type_id);
  return block;
}

// Both handles of an added sheet: the id to reach it in the project, the name to write into block
// parameters.
struct NewSheet {
  SheetId id;
  std::string name;
};

// A new sheet from `make(name)` under a free name from `base`, added to the project.
template <class Make>
NewSheet add_sheet(Project& project, std::string_view base, Make make) {
  // The name may differ from base: with a sheet "Idle" present, the new one becomes "Idle_1".
  // Callers must therefore use the returned name, not the one they asked for.
  std::string name = unique_sheet_name(project.sheets, base);
  const SheetId id = project.add_sheet(make(name));
  return {id, std::move(name)};
}

NewSheet add_subsystem_sheet(Project& project, std::string_view base) {
  return add_sheet(project, base, [](const std::string& name) { return Sheet::new_subsystem(name); });
}

// The two mode sheets of a new mode selector, as its "subsystem_sheets" text.
std::string add_mode_sheets(Project& project) {
  // Each sheet joins the project before the next name is sought, so the second search already sees
  // the first sheet.
  const std::string idle = add_subsystem_sheet(project, "Idle").name;
  const std::string active = add_subsystem_sheet(project, "Active").name;
  // The names are joined with a comma and a space, in the order idle, active; if "Idle" was taken,
  // the text is "Idle_1, Active".
  return idle + ", " + active;
}

// A state diagram with a Start, the states Idle and Active and a Transition between
// them (not wired), as far as the catalogue has those types; returns its name.
std::string add_state_diagram(Project& project, const BlockRegistry& registry) {
  const NewSheet created =
      add_sheet(project, "states", [](const std::string& n) { return Sheet::new_state_diagram(n); });
  const auto state = registry.find_block_type("State");
  // Without a State type the diagram stays in the project empty, and its name is still returned so
  // that the block can refer to it.
  if (!state) return created.name;
  Sheet& diagram = project.sheet(created.id);
  // The returned reference points into diagram.blocks and holds only until the next add, which may
  // move the vector's storage; add_state finishes with it before that.
  auto add = [&](std::size_t index, Vec2 at) -> Block& {
    diagram.blocks.push_back(make_block(project, registry, index, at));
    return diagram.blocks.back();
  };
  auto add_state = [&](Vec2 at, std::int32_t id, const char* state_name) {
    Block& b = add(*state, at);
    b.parameter_values.insert_or_assign("state_id", ParameterValue::int_value(id));
    b.parameter_values.insert_or_assign("state_name", text(state_name));
  };
  if (const auto start = registry.find_block_type("Start")) add(*start, {50, 60});
  // The ids 0 and 1 follow the numbering that build_catalogue_block continues: the next State
  // placed on this sheet gets 2. The Transition at x 115 sits midway between the states at 80 and
  // 150.
  add_state({80, 60}, 0, "Idle");
  if (const auto transition = registry.find_block_type("Transition")) add(*transition, {115, 60});
  add_state({150, 60}, 1, "Active");
  return created.name;
}

std::int32_t count_blocks_of_type(const Sheet& sheet, std::string_view type) {
  std::int32_t n = 0;
  for (const Block& b : sheet.blocks) n += b.block_type_id == type;
  return n;
}

// Three types need sheets of their own and return early; the others share the path at the end. An
// index outside the catalogue is refused before anything is added to the project.
std::optional<PaletteBuild> build_catalogue_block(Project& project, const BlockRegistry& registry,
                                                  SheetId active_sheet, const BlockChoice& choice) {
  if (choice.type_index >= registry.block_types.size()) return std::nullopt;
  const std::string& type = registry.block_types[choice.type_index].name;
  if (type == "Subsystem"sv) {
    const NewSheet sheet = add_subsystem_sheet(project, "subsystem");
    // The sheet must be filled before the symbol is computed below, because the symbol is drawn
    // from the ports found on it.
    populate_new_sheet(project, sheet.id, registry);
    Block block = make_block(project, registry, choice.type_index, {});
    block.parameter_values.insert_or_assign("definition_sheet", text(sheet.name));
    // Replaces the default symbol from make_block with one showing the new sheet's ports and name.
    block.custom_primitives = subsystem_block_primitives(registry.block_types[choice.type_index].primitives,
                                                         sheet_ports(project.sheet(sheet.id)), false, sheet.name,
                                                         k_choice_symbol_red);
    return PaletteBuild{{std::move(block)}, {}};
  }
  if (type == "StateMachine"sv) {
    const std::string diagram = add_state_diagram(project, registry);
    Block block = make_block(project, registry, choice.type_index, {});
    block.parameter_values.insert_or_assign("definition_sheet", text(diagram));
    return PaletteBuild{{std::move(block)}, {}};
  }
  if (type == "ModeSelector"sv) {
    const std::string sheets = add_mode_sheets(project);
    Block block = make_block(project, registry, choice.type_index, {});
    block.parameter_values.insert_or_assign("subsystem_sheets", text(sheets));
    return PaletteBuild{{std::move(block)}, {}};
  }

  // The active sheet is only read, to number states and ports. It is looked up before an id is
  // drawn, so a missing sheet leaves the project untouched.
  const Sheet* active = project.sheets.find(active_sheet);
  if (!active) return std::nullopt;
  Block block = Block::new_block(project.next_object_id(), registry.block_types, choice.type_index, 0, 0);
  if (choice.alias_defaults)
    for (const auto& [name, value] : *choice.alias_defaults) block.parameter_values.insert_or_assign(name, value);
  // Numbering comes after the alias defaults, so it overrides a state_id or port_name that they
  // set.
  if (type == "State"sv) {
    // The count of State blocks already there is the next id when numbering starts at 0: none
    // gives 0, two give 2.
    block.parameter_values.insert_or_assign("state_id", ParameterValue::int_value(count_blocks_of_type(*active, "State")));
  } else if (type == "InputPort"sv || type == "OutputPort"sv) {
    // The name is generated only when the block carries port_name as a string; otherwise its
    // parameters stay as they are.
    if (block.string_parameter("port_name"))
      block.parameter_values.insert_or_assign(
          "port_name", text(type == "InputPort"sv ? next_input_port_name(active->blocks)
                                                  : next_output_port_name(active->blocks)));
  }
  block.custom_primitives = dynamic_block_primitives(registry, type);
  return PaletteBuild{{std::move(block)}, {}};
}

// A block referring to an existing sheet, showing the symbol prepared for it.
std::optional<PaletteBuild> build_sheet_block(Project& project, const BlockRegistry& registry, std::string_view type,
                                              const std::string& sheet_name, SymbolMap& previews) {
  // The type is checked first, so a failed lookup draws no id and leaves the previews as they
  // were.
  const auto index = registry.find_block_type(type);
  if (!index) return std::nullopt;
  Block block = make_block(project, registry, *index, {});
  block.parameter_values.insert_or_assign("definition_sheet", text(sheet_name));
  // The symbol is moved out and its entry erased, so a later choice of the same sheet from the
  // same previews keeps the default symbol from make_block.
  if (const auto preview = previews.find(sheet_name); preview != previews.end()) {
    block.custom_primitives = std::move(preview->second);
    previews.erase(preview);
  }
  return PaletteBuild{{std::move(block)}, {}};
}

// The wire of a template between two placed blocks: from the output port to the
// input port, snapped to the grid, straight when both ends lie on one row, else with
// one vertical run at the middle.
std::optional<Connection> group_wire(Project& project, const BlockRegistry& registry, const Block& from,
                                     const std::string& from_port, const Block& to, const std::string& to_port) {
  const auto start = find_named_port(from, registry, PortKind::Output, from_port);
  const auto end = find_named_port(to, registry, PortKind::Input, to_port);
  // A wire is made only when both named ports exist; no id is drawn otherwise.
  if (!start || !end) return std::nullopt;
  const Vec2 a = snap_to_grid(*start), b = snap_to_grid(*end);
  std::vector<Vec2> path{a, b};
  // Ends less than 0.1 mm apart in height after snapping count as one row, which absorbs float
  // rounding.
  if (std::fabs(a.y - b.y) >= 0.1f) {
    // The middle is snapped too, so the vertical run lies on the grid. If snapping changes
    // nothing, ends (10, 20) and (30, 40) give the path (10, 20), (20, 20), (20, 40), (30, 40).
    const float xm = snap_to_grid((a.x + b.x) / 2);
    path = {a, {xm, a.y}, {xm, b.y}, b};
  }
  Connection wire;
  wire.id = project.next_object_id();
  wire.points = simplify_wire_path(std::move(path));
  wire.stroke_width = 0.5f;
  wire.stroke_color = {0, 0, 0, 255};
  wire.signal.signal_type = SignalType::Float;
  return wire;
}

std::optional<PaletteBuild> build_group(Project& project, const BlockRegistry& registry, std::size_t group_index) {
  if (group_index >= registry.group_templates.size()) return std::nullopt;
  const GroupTemplate group = registry.group_templates[group_index];
  const bool with_sheets = group.name == "StateMachineControl"sv;
  std::string diagram, mode_sheets;
  // The sheets are made first so that their final names are known when the parameters are filled
  // in at the end.
  if (with_sheets) {
    diagram = add_state_diagram(project, registry);
    mode_sheets = add_mode_sheets(project);
  }

  PaletteBuild build;
  // Template position → position in build.blocks; members of unknown type have none,
  // so the template's wires still join the blocks they name.
  std::vector<std::optional<std::size_t>> placed;
  // Each member adds exactly one entry to placed, found or not, which keeps template positions
  // valid. With three members and the middle one unknown, placed holds 0, none, 1, and a wire from
  // 0 to 2 joins build.blocks[0] and build.blocks[1].
  for (const GroupBlockRef& member : group.blocks) {
    const auto index = registry.find_block_type(member.block_type);
    if (!index) {
      placed.emplace_back();
      continue;
    }
    Block block = Block::new_block(project.next_object_id(), registry.block_types, *index, member.offset.x,
                                   member.offset.y);
    for (const auto& [name, value] : member.parameter_defaults) block.parameter_values.insert_or_assign(name, value);
    block.custom_primitives = dynamic_block_primitives(registry, block.block_type_id);
    // Recorded before the push, when the size is still the index that this block will get.
    placed.push_back(build.blocks.size());
    build.blocks.push_back(std::move(block));
  }
  // Wires wait until all blocks are placed, since a connection may name a later member. One with a
  // position outside the template, an unplaced member or a port that is not found is dropped, and
  // the rest of the group is still built.
  for (const GroupConnection& c : group.connections) {
    if (c.from_block >= placed.size() || c.to_block >= placed.size()) continue;
    const auto from = placed[c.from_block], to = placed[c.to_block];
    if (!from || !to) continue;
    if (auto wire = group_wire(project, registry, build.blocks[*from], c.from_port, build.blocks[*to], c.to_port))
      build.connections.push_back(std::move(*wire));
  }
  // Written after the template's parameter defaults, so the names of the new sheets win over any
  // sheet name given there.
  if (with_sheets) {
    for (Block& block : build.blocks) {
      if (block.block_type_id == "StateMachine"sv)
        block.parameter_values.insert_or_assign("definition_sheet", text(diagram));
      else if (block.block_type_id == "ModeSelector"sv)
        block.parameter_values.insert_or_assign("subsystem_sheets", text(mode_sheets));
    }
  }
  return build;
}

}  // namespace

// The slots are tried in a fixed order and the first one set decides alone: if its builder returns
// none, the later slots are not tried.
std::optional<PaletteBuild> build_palette_choice(Project& project, const BlockRegistry& registry,
                                                 SheetId active_sheet, const PaletteSelection& selection,
                                                 PaletteData& data) {
  if (selection.block) return build_catalogue_block(project, registry, active_sheet, *selection.block);
  if (selection.subsystem_sheet)
    return build_sheet_block(project, registry, "Subsystem", *selection.subsystem_sheet, data.subsystem_previews);
  if (selection.state_machine_sheet)
    return build_sheet_block(project, registry, "StateMachine", *selection.state_machine_sheet,
                             data.state_machine_previews);
  if (selection.group) return build_group(project, registry, *selection.group);
  return std::nullopt;
}

}  // namespace qv
