// Pass 6: every mode sheet of a ModeSelector gets the same port layout, and the
// selectors show the ports of their first mode sheet.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <unordered_set>

#include "base/number_format.h"
#include "base/text.h"
#include "model/mode_indices.h"
#include "model/port_sync/port_sync.h"
#include "model/sheet_ports.h"
#include "model/symbols.h"

namespace qv {

using namespace std::string_view_literals;

namespace {

// One port as the mode-sheet pass reads it from a port block.
struct ModePort {
  std::string name;         // "port" when the block has no "port_name"
  std::string signal_type;  // "Float" when absent
  float order = 0;          // 0 when absent or not a number
};

// The defaults are part of a port's identity here: two blocks without a "port_name" both read as
// "port" and so count as one port in the union.
ModePort read_mode_port(const Block& b) {
  ModePort p;
  p.name = b.parameter_text("port_name").value_or("port");
  p.signal_type = b.parameter_text("signal_type").value_or("Float");
  p.order = parse_f32(b.parameter_text("order").value_or(std::string())).value_or(0.0f);
  return p;
}

std::string_view port_type(bool inputs) { return inputs ? "InputPort"sv : "OutputPort"sv; }

// The largest of 30 and every block of the type's y + 20.
float next_free_row(const Sheet& sheet, std::string_view type) {
  // New ports are stacked below the lowest block of their type. Blocks at y 30 and 50 give 70; a
  // sheet without such blocks, or with one at y 5 (5 + 20 = 25), gives 30.
  float y = 30;
  for (const Block& b : sheet.blocks)
    if (b.block_type_id == type) y = std::max(y, b.pos_mm.y + 20);
  return y;
}

// The listed name is kept beside the id because the propagation keys are built from the text in
// the selector's list, while the sheet itself is reached by its id.
struct ModeSheet {
  std::string listed_name;  // as listed in "subsystem_sheets"
  SheetId id;
};

// A selector with at least two mode sheets that name a sheet of the project.
struct ModeSelectorEntry {
  std::vector<ModeSheet> sheets;
  ObjectId selector;
  SheetId selector_sheet;
};

// The whole list is built before the caller changes anything, and it holds ids instead of
// pointers. The entries therefore stay usable while ports are added and the block vectors grow.
std::vector<ModeSelectorEntry> collect_entries(const Project& project) {
  std::vector<ModeSelectorEntry> entries;
  for (const auto& [id, sheet] : project.sheets)
    for (const Block& b : sheet.blocks) {
      if (b.block_type_id != "ModeSelector"sv) continue;
      ModeSelectorEntry entry{{}, b.id, id};
      // Names that find no sheet are passed over. With the list "A,X,B" and no sheet X, the entry
      // holds A and B in that order, which later decides whose port type counts.
      for (std::string& name : read_name_list(b.parameter_text("subsystem_sheets").value_or(std::string())))
        if (const SheetMap::Entry* mode = find_sheet_by_name(project, name))
          entry.sheets.push_back({std::move(name), mode->id});
      // With fewer than two sheets there is no second layout to align, so such a selector gets no
      // ports, messages or lists from this pass.
      if (entry.sheets.size() >= 2) entries.push_back(std::move(entry));
    }
  return entries;
}

// The result points into the sheet's block vector and holds only until blocks are added there.
// Look the block up again by its id after any insertion. Null means that the sheet or the block is
// not there.
Block* find_block(Project& project, SheetId sheet_id, ObjectId id) {
  Sheet* sheet = project.sheets.find(sheet_id);
  if (!sheet) return nullptr;
  const auto it = std::find_if(sheet->blocks.begin(), sheet->blocks.end(), [id](const Block& b) { return b.id == id; });
  return it == sheet->blocks.end() ? nullptr : &*it;
}

// A null block or an absent parameter is read as an empty text instead of failing, so the callers
// need no check of their own.
std::unordered_set<std::string> read_propagated_set(const Block* block, std::string_view parameter) {
  std::unordered_set<std::string> set;
  if (block)
    for (std::string& key : read_name_list(block->parameter_text(parameter).value_or(std::string()))) set.insert(std::move(key));
  return set;
}

// For the listed name "Idle" and the port "speed" the key is "Idle:speed". propagated_text writes
// keys of this form and the add steps look them up, so both sides must build them here.
std::string propagation_key(const ModeSheet& sheet, const std::string& port) { return sheet.listed_name + ":" + port; }

// The names of the sheet's InputPort (OutputPort) blocks.
std::unordered_set<std::string> port_names(const Sheet& sheet, bool inputs) {
  // Names go through read_mode_port, as in port_union, so a port without a name is "port" on both
  // sides of the comparison and is not added a second time.
  std::unordered_set<std::string> names;
  for (const Block& b : sheet.blocks)
    if (b.block_type_id == port_type(inputs)) names.insert(read_mode_port(b).name);
  return names;
}

// The first port of each name over the mode sheets, in list and block order.
std::vector<ModePort> port_union(const Project& project, const ModeSelectorEntry& entry, bool inputs) {
  // The first port found supplies the type and order for its name. If sheet A has x as Float and
  // sheet B has x as Integer and y, the union is x as Float, then y. The linear search keeps that
  // order, which also sets the rows of added ports.
  std::vector<ModePort> ports;
  for (const ModeSheet& mode : entry.sheets)
    for (const Block& b : project.sheet(mode.id).blocks) {
      if (b.block_type_id != port_type(inputs)) continue;
      ModePort p = read_mode_port(b);
      if (std::none_of(ports.begin(), ports.end(), [&](const ModePort& q) { return q.name == p.name; }))
        ports.push_back(std::move(p));
    }
  return ports;
}

// The "_propagated_*" text: every port key of the mode sheets, sorted, unique, joined with ",".
std::string propagated_text(const Project& project, const ModeSelectorEntry& entry, bool inputs) {
  // Sorting makes the text independent of block and sheet order, so moving a block within its list
  // does not count as a change in set_text_parameter. The keys "B:x", "A:y" and "A:x" give
  // "A:x,A:y,B:x".
  std::vector<std::string> keys;
  for (const ModeSheet& mode : entry.sheets)
    for (const Block& b : project.sheet(mode.id).blocks)
      if (b.block_type_id == port_type(inputs)) keys.push_back(propagation_key(mode, read_mode_port(b).name));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::string out;
  for (const std::string& k : keys) out += (out.empty() ? "" : ",") + k;
  return out;
}

// The constant type that feeds an output of `signal_type`.
std::string_view constant_type(std::string_view signal_type) {
  // Whatever is not named here, "Float" included, falls through to "Constant". A type added here
  // must also be added to is_constant, or align_output_types will not recognise its block as a
  // feeding constant.
  if (signal_type == "Integer") return "ConstantInteger";
  if (signal_type == "Logic") return "LogicConstant";
  if (signal_type == "Q1.31") return "ConstantQ31";
  return "Constant";
}

bool is_constant(const Block& b) {
  return b.block_type_id == "Constant"sv || b.block_type_id == "ConstantInteger"sv ||
         b.block_type_id == "LogicConstant"sv || b.block_type_id == "ConstantQ31"sv;
}

// A new block of a catalogue type; a constant starts at 0 (false).
Block new_block(Project& project, const BlockRegistry& registry, std::size_t type_index, Vec2 at) {
  // Each block takes a fresh object id from the project. The index must come from find_block_type
  // of the same registry, since it selects the entry in its block_types.
  Block b = Block::new_block(project.next_object_id(), registry.block_types, type_index, at.x, at.y);
  if (b.block_type_id == "Constant"sv) b.parameter_values["value"] = ParameterValue::float_value(0);
  if (b.block_type_id == "LogicConstant"sv) b.parameter_values["value"] = ParameterValue::bool_value(false);
  return b;
}

// All three fields of the union port are written out, so reading the new block with read_mode_port
// gives the same name and type again.
Block new_port(Project& project, const BlockRegistry& registry, std::size_t type_index, Vec2 at, const ModePort& u) {
  Block b = new_block(project, registry, type_index, at);
  b.parameter_values["port_name"] = ParameterValue::string_value(u.name);
  b.parameter_values["order"] = ParameterValue::float_value(u.order);
  b.parameter_values["signal_type"] = ParameterValue::string_value(u.signal_type);
  return b;
}

// Positions are floats, so pins and wire ends are matched within a tolerance. A wire end at x
// 105.05 still meets a pin at 105 when y agrees.
bool near(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y) < 0.1f; }

// Whether a wire runs between the constant's output pin and the port's input pin.
bool wired(const Sheet& sheet, const Block& constant, const Block& port) {
  // The output pin lies 15 to the right of the constant's position, while a port's pin is its
  // position itself. A constant at x 90 thus has its pin at 105, where add_missing_outputs starts
  // its wires.
  const Vec2 pin{constant.pos_mm.x + 15, constant.pos_mm.y};
  return std::any_of(sheet.connections.begin(), sheet.connections.end(), [&](const Connection& w) {
    if (w.points.empty()) return false;
    const Vec2 first = w.points.front(), last = w.points.back();
    // Either drawing direction counts, but only the two end points are compared. A constant that
    // reaches the port over several joined wires is not found.
    return (near(first, pin) && near(last, port.pos_mm)) || (near(last, pin) && near(first, port.pos_mm));
  });
}

// Steps B to D: the input union on every mode sheet, and "state_active".
void add_missing_inputs(Project& project, const BlockRegistry& registry, const ModeSelectorEntry& entry,
                        const std::unordered_set<std::string>& propagated, ChangedSheets& changed) {
  // The union is taken before any sheet is touched, so each mode sheet is compared with the same
  // list.
  const std::vector<ModePort> inputs = port_union(project, entry, true);
  const auto input_type = registry.find_block_type("InputPort");
  if (!input_type) return;
  for (const ModeSheet& mode : entry.sheets) {
    const std::unordered_set<std::string> present = port_names(project.sheet(mode.id), true);
    float y = next_free_row(project.sheet(mode.id), port_type(true));
    std::vector<Block> added;
    for (const ModePort& u : inputs) {
      // A port is skipped when the sheet has it, or when its key is in the recorded list although
      // the port is gone. With "A:x,B:x" recorded and x missing from B, this run does not put x
      // back on B.
      if (present.contains(u.name) || propagated.contains(propagation_key(mode, u.name))) continue;
      // New ports go one below the other in a column. If the lowest input is at y 50, two
      // additions land at 70 and 90.
      added.push_back(new_port(project, registry, *input_type, {20, y}, u));
      y += 20;
    }
    Sheet& sheet = project.sheet(mode.id);
    if (!added.empty()) {
      std::move(added.begin(), added.end(), std::back_inserter(sheet.blocks));
      changed.insert(mode.id);
    }
    // Only a named port counts as "state_active".
    const bool has_state_active = std::any_of(sheet.blocks.begin(), sheet.blocks.end(), [](const Block& b) {
      if (b.block_type_id != "InputPort"sv) return false;
      const ParameterValue* name = b.parameter("port_name");
      return name && name->fmt() == "state_active";
    });
    // This test does not ask the propagated keys. A "state_active" skipped in the loop above
    // because its key was recorded is therefore added again here.
    if (has_state_active) continue;
    // The row is worked out anew because the ports added above are in the sheet by now. With the
    // last of them at y 70, this one goes to 90 instead of on top of another.
    Block state_active = new_block(project, registry, *input_type, {35, next_free_row(sheet, "InputPort")});
    state_active.parameter_values["port_name"] = ParameterValue::string_value("state_active");
    state_active.parameter_values["signal_type"] = ParameterValue::string_value("Logic");
    sheet.blocks.push_back(std::move(state_active));
    changed.insert(mode.id);
  }
}

// Step F: the output union on every mode sheet, each new output fed by a constant.
std::vector<std::string> add_missing_outputs(Project& project, const BlockRegistry& registry,
                                             const ModeSelectorEntry& entry, const std::vector<ModePort>& outputs,
                                             const std::unordered_set<std::string>& propagated,
                                             ChangedSheets& changed) {
  std::vector<std::string> messages;
  const auto output_type = registry.find_block_type("OutputPort");
  if (!output_type) return messages;
  for (const ModeSheet& mode : entry.sheets) {
    const std::unordered_set<std::string> present = port_names(project.sheet(mode.id), false);
    float y = next_free_row(project.sheet(mode.id), port_type(false));
    std::vector<Block> blocks;
    std::vector<Connection> wires;
    for (const ModePort& u : outputs) {
      // The rule is the same as for inputs: ports that are there, or whose key was recorded
      // earlier, are left alone and produce no message.
      if (present.contains(u.name) || propagated.contains(propagation_key(mode, u.name))) continue;
      Block port = new_port(project, registry, *output_type, {120, y}, u);
      // The constant follows the type of the output it feeds. If the catalogue lacks that constant
      // type, the port is added alone, without a wire.
      if (const auto constant = registry.find_block_type(constant_type(u.signal_type))) {
        blocks.push_back(new_block(project, registry, *constant, {90, y}));
        Connection wire;
        wire.id = project.next_object_id();
        // The wire runs from the constant's pin (90 + 15 = 105) to the port at 120 on the same
        // row. The function wired recognises exactly these ends, so moving either block's x means
        // changing these numbers too.
        wire.points = {{105, y}, {120, y}};
        wires.push_back(std::move(wire));
      }
      blocks.push_back(std::move(port));
      const std::string& sheet_name = project.sheet(mode.id).sheet_name;
      messages.push_back("Auto-added output '" + u.name + "' with default constant on sheet '" + sheet_name + "'");
      y += 20;
    }
    if (blocks.empty()) continue;
    Sheet& sheet = project.sheet(mode.id);
    std::move(blocks.begin(), blocks.end(), std::back_inserter(sheet.blocks));
    std::move(wires.begin(), wires.end(), std::back_inserter(sheet.connections));
    changed.insert(mode.id);
  }
  return messages;
}

// Step G: every output takes the union's signal type, its feeding constant the type to match.
void align_output_types(Project& project, const BlockRegistry& registry, const ModeSelectorEntry& entry,
                        const std::vector<ModePort>& outputs, ChangedSheets& changed) {
  // The first sheet's type wins. If out is Float on A and Integer on B, the port on B becomes
  // Float and a ConstantInteger wired to it becomes a Constant.
  for (const ModePort& u : outputs)
    for (const ModeSheet& mode : entry.sheets) {
      Sheet& sheet = project.sheet(mode.id);
      const auto port = std::find_if(sheet.blocks.begin(), sheet.blocks.end(), [&](const Block& b) {
        return b.block_type_id == "OutputPort"sv && b.parameter_text("port_name").value_or(std::string()) == u.name;
      });
      if (port == sheet.blocks.end()) continue;
      const std::string type = port->parameter_text("signal_type").value_or("Float");
      if (type == u.signal_type) continue;
      port->parameter_values["signal_type"] = ParameterValue::string_value(u.signal_type);
      changed.insert(mode.id);

      // The constant is looked for only after the port's type has changed. A port that already had
      // the union's type keeps its feed, whatever block that is.
      const auto constant = std::find_if(sheet.blocks.begin(), sheet.blocks.end(),
                                         [&](const Block& b) { return is_constant(b) && wired(sheet, b, *port); });
      if (constant == sheet.blocks.end()) continue;
      const std::string_view wanted = constant_type(u.signal_type);
      const auto wanted_type = registry.find_block_type(wanted);
      // The replacement takes over the position, so its pin still meets the wire, but it is a new
      // block: the id is new and the old value is not carried over. Assigning in place keeps the
      // vector's size and the iterators valid.
      if (constant->block_type_id == wanted || !wanted_type) continue;
      *constant = new_block(project, registry, *wanted_type, constant->pos_mm);
    }
}

// Step I: the selector's messages and lists, where they differ.
void write_back(Project& project, const ModeSelectorEntry& entry, std::vector<std::string> messages,
                const std::string& inputs, const std::string& outputs, ChangedSheets& changed) {
  // The selector is looked up again by id, because nothing here rules out that its own sheet is
  // one of the mode sheets, whose block vector may have grown since the first lookup.
  Block* selector = find_block(project, entry.selector_sheet, entry.selector);
  if (!selector) return;
  bool any = false;
  if (selector->messages != messages) {
    selector->messages = std::move(messages);
    any = true;
  }
  // The operator |= evaluates its right side even when any is already true, so both lists are
  // written. A short-circuiting || would skip the second one.
  any |= set_text_parameter(*selector, "_propagated_inputs", inputs);
  any |= set_text_parameter(*selector, "_propagated_outputs", outputs);
  if (any) changed.insert(entry.selector_sheet);
}

}  // namespace

ChangedSheets sync_mode_selector_ports(Project& project, const BlockRegistry& registry) {
  ChangedSheets changed;
  for (const ModeSelectorEntry& entry : collect_entries(project)) {
    const Block* selector = find_block(project, entry.selector_sheet, entry.selector);
    // Both recorded lists must be read before the add steps, since write_back replaces them at the
    // end. The selector pointer is used for these two reads and not after blocks have been added.
    const auto propagated_inputs = read_propagated_set(selector, "_propagated_inputs");
    const auto propagated_outputs = read_propagated_set(selector, "_propagated_outputs");

    add_missing_inputs(project, registry, entry, propagated_inputs, changed);
    // One union serves both the adding and the aligning step, so added ports and existing ones end
    // up with the same types.
    const std::vector<ModePort> outputs = port_union(project, entry, false);
    std::vector<std::string> messages =
        add_missing_outputs(project, registry, entry, outputs, propagated_outputs, changed);
    align_output_types(project, registry, entry, outputs, changed);
    // The texts are built after the ports were added, so the new ports are recorded too and the
    // next run can tell a removed port from one that was never there.
    write_back(project, entry, std::move(messages), propagated_text(project, entry, true),
               propagated_text(project, entry, false), changed);
  }
  return changed;
}

ChangedSheets sync_mode_selectors(Project& project, const BlockRegistry& registry, Rgba symbol_color) {
  ChangedSheets changed;
  // Messages are cleared on all selectors first. The port step visits only those with at least two
  // mode sheets found, so the others would otherwise keep messages from an earlier run.
  for (auto& [id, sheet] : project.sheets)
    for (Block& b : sheet.blocks)
      if (b.block_type_id == "ModeSelector"sv && !b.messages.empty()) {
        b.messages.clear();
        changed.insert(id);
      }
  changed.merge(sync_mode_selector_ports(project, registry));

  // The table is collected after the port step because the symbols must show the ports just added.
  const SheetPortTable ports = collect_sheet_ports(project.sheets, SheetType::Subsystem);
  const std::vector<PrimitiveKind> base = base_symbol(registry, "ModeSelector");
  for (auto& [id, sheet] : project.sheets) {
    bool any = false;
    for (Block& block : sheet.blocks) {
      if (block.block_type_id != "ModeSelector"sv) continue;
      const std::vector<std::string> names = read_name_list(block.parameter_text("subsystem_sheets").value_or(std::string()));
      // Only the first listed name decides the ports shown: the list "Idle,Run" shows those of
      // Idle. If that sheet is not found the selector is unresolved, even when a later name would
      // be found.
      const auto found = ports.find(names.empty() ? std::string() : names.front());
      const bool unresolved = names.empty() || found == ports.end();
      std::vector<SheetPort> shown;
      // The input "state_active", which the port step puts on the mode sheets, is kept off the
      // selector's symbol.
      if (found != ports.end())
        std::copy_if(found->second.begin(), found->second.end(), std::back_inserter(shown),
                     [](const SheetPort& p) { return p.name != "state_active"; });
      const std::vector<std::int32_t> indices = read_mode_indices(block.parameter_text("mode_indices").value_or(std::string()));
      std::vector<PrimitiveKind> symbol =
          mode_selector_block_primitives(base, shown, names, indices, unresolved, symbol_color);
      // The select input is appended whether or not the first mode sheet was found, so an
      // unresolved selector still has it.
      symbol.push_back(InputPrimitive{{0, -12.5f}, "select", SignalType::Integer, true, Direction::Down, true});
      any |= store_custom_symbol(block, std::move(symbol), true);
    }
    if (any) changed.insert(id);
  }
  return changed;
}

}  // namespace qv
