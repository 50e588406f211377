/*
 * Moves selected blocks into a new sheet and puts a Subsystem block in their place. Planning only
 * reads: the blocks' recorded input sources give the boundary ports, and wire geometry sorts the
 * wires into internal and crossing ones. The extraction then copies by that plan, removes what
 * moved or crossed, adds the new block and sheet, syncs the ports and rewires. The order matters,
 * because the copy and the dangling ends need the wires that are removed afterwards.
 * extraction_refusal stands apart: no other function here calls it, so asking it first is up to
 * the caller.
 */
#include "model/extraction/extract_to_subsystem.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/extraction/extracted_sheet.h"
#include "model/extraction/rewire.h"
#include "model/grid.h"
#include "model/new_objects.h"
#include "model/port_sync/port_sync.h"
#include "model/ports.h"
#include "model/routing/wire_router.h"
#include "model/topology/nets.h"
#include "model/wire_geometry.h"

namespace qv {

using namespace std::string_view_literals;

namespace {

using IdSet = std::unordered_set<ObjectId>;

// The sinks of each source, sources in order of first appearance.
class Groups {
 public:
  struct Group {
    PortRef source;
    std::vector<PortRef> sinks;
  };

  void add(PortRef source, PortRef sink) {
    // If the source is new, groups_.size() is the position its group is about to take; if it is
    // known, the stored position stays. The key is copied here because the next line moves source
    // away. Adding (A, x), (B, y), (A, z) gives A with x and z, then B with y.
    const auto [it, added] = index_.try_emplace(source, groups_.size());
    if (added) groups_.push_back({std::move(source), {}});
    groups_[it->second].sinks.push_back(std::move(sink));
  }
  const std::vector<Group>& groups() const { return groups_; }

 private:
  std::vector<Group> groups_;
  // Holds positions rather than pointers, which would dangle when groups_ grows.
  std::unordered_map<PortRef, std::size_t> index_;
};

// The first "{base}_{n}", n from 1, not in `used`, which then holds it.
std::string unique_boundary_port_name(std::string_view base, std::unordered_set<std::string>& used) {
  // The number is there from the first name on: "in" gives in_1, and in_2 once in_1 is used.
  for (int n = 1;; ++n) {
    std::string name = std::string(base) + "_" + std::to_string(n);
    if (used.insert(name).second) return name;
  }
}

// The type a source output declares on the sheet; Float when it cannot be found.
SignalType source_type(const Sheet& sheet, const PortRef& source, const BlockRegistry& catalogue) {
  const auto block =
      std::find_if(sheet.blocks.begin(), sheet.blocks.end(), [&](const Block& b) { return b.id == source.block; });
  if (block == sheet.blocks.end()) return SignalType::Float;
  const std::vector<PrimitiveKind>* symbol = block_symbol(*block, catalogue);
  if (!symbol) return SignalType::Float;
  for (const PrimitiveKind& p : *symbol)
    if (const auto* out = std::get_if<OutputPrimitive>(&p); out && out->name == source.port)
      return declared_port_type(*block, out->signal_type);
  return SignalType::Float;
}

// One boundary port per member of each group; `entering` groups have their source
// outside, the others inside.
std::vector<BoundaryPort> boundary_ports(const Groups& groups, bool entering, const Sheet& sheet,
                                         const BlockRegistry& catalogue, std::unordered_set<std::string>& used) {
  std::vector<BoundaryPort> ports;
  for (const Groups::Group& group : groups.groups()) {
    // Name and type are settled once per source, so all sinks of one source share a port name. An
    // outside output feeding two selected blocks gives two entries, both called in_1, that differ
    // in their inner end.
    const std::string name = unique_boundary_port_name(entering ? "in"sv : "out"sv, used);
    const SignalType type = source_type(sheet, group.source, catalogue);
    for (const PortRef& sink : group.sinks) {
      // Outer and inner refer to the selection: for an entering group the source is the outer end,
      // for a leaving one the sink is.
      const PortRef& outer = entering ? group.source : sink;
      const PortRef& inner = entering ? sink : group.source;
      ports.push_back({name, outer.port, inner.port, outer.block, inner.block, type});
    }
  }
  return ports;
}

// Where the Input primitives of every block lie, with their block.
struct InputPoint {
  Vec2 at;
  ObjectId block;
};

std::vector<InputPoint> input_points(const Sheet& sheet, const BlockRegistry& catalogue) {
  std::vector<InputPoint> points;
  for (const Block& block : sheet.blocks)
    for_each_port(block, catalogue, [&](const PortHit& port) {
      if (port.kind == PortKind::Input) points.push_back({port.position, block.id});
    });
  return points;
}

// Sorts each wire with at least one sink by where its source and sinks lie.
void classify_wires(const Sheet& sheet, const IdSet& selected, const BlockRegistry& catalogue, ExtractionPlan& plan) {
  const std::vector<InputPoint> inputs = input_points(sheet, catalogue);
  for (const Connection& wire : sheet.connections) {
    bool any_sink = false, sink_inside = false, sink_outside = false;
    for (const InputPoint& input : inputs) {
      // Sinks are found by geometry along the whole path, so an input in the middle of a wire
      // counts as much as one at its end.
      if (!point_on_wire_path(wire.points, input.at.x, input.at.y)) continue;
      any_sink = true;
      (selected.contains(input.block) ? sink_inside : sink_outside) = true;
    }
    // A wire that touches no input is not in the plan; attached_wires may still pick it up by its
    // ends.
    if (!any_sink) continue;
    const SignalSource::Driven* driver = wire.source.driver();
    const bool source_inside = driver && selected.contains(driver->block_id);
    if (source_inside && !sink_outside)
      plan.internal_wire_ids.push_back(wire.id);
    else if (source_inside || sink_inside)
      plan.crossing_wires.push_back({wire.id, source_inside});
  }
}

// Tests the two ends of wire against the full paths of the others, not the reverse: a wire that is
// merely touched by another's end does not count.
bool end_on_any(const Connection& wire, const std::vector<const Connection*>& on) {
  if (wire.points.empty()) return false;
  return std::any_of(on.begin(), on.end(), [&](const Connection* c) {
    return point_on_wire_path(c->points, wire.points.front().x, wire.points.front().y) ||
           point_on_wire_path(c->points, wire.points.back().x, wire.points.back().y);
  });
}

// Wires that hang on the internal ones (directly or through each other) without
// reaching an input: they leave with them and are not copied.
IdSet attached_wires(const Sheet& sheet, const IdSet& internal, const IdSet& crossing) {
  IdSet taken = internal, attached;
  // The pointers into sheet.connections hold because the sheet is not changed while they are in
  // use.
  std::vector<const Connection*> members;
  for (const Connection& c : sheet.connections)
    if (internal.contains(c.id)) members.push_back(&c);
  // Passes repeat until one adds nothing, since a wire may hang on one that comes later in the
  // list. If W1 hangs on W2 and W2 on the internal W3, the first pass takes W2, the second W1, and
  // the third ends the loop.
  for (bool added = true; added;) {
    added = false;
    for (const Connection& c : sheet.connections) {
      if (taken.contains(c.id) || crossing.contains(c.id) || !end_on_any(c, members)) continue;
      taken.insert(c.id);
      attached.insert(c.id);
      members.push_back(&c);
      added = true;
    }
  }
  return attached;
}

// The ends of staying wires that lay on a crossing wire, which leaves.
std::vector<DanglingEnd> dangling_ends(const Sheet& sheet, const IdSet& moving, const IdSet& crossing) {
  std::vector<DanglingEnd> ends;
  for (const Connection& wire : sheet.connections) {
    if (moving.contains(wire.id) || crossing.contains(wire.id) || wire.points.empty()) continue;
    // A wire of a single point is tested once, so that its end is not reported twice.
    std::vector<Vec2> tested{wire.points.front()};
    if (wire.points.size() > 1) tested.push_back(wire.points.back());
    for (const Vec2 p : tested) {
      const auto on = std::find_if(sheet.connections.begin(), sheet.connections.end(), [&](const Connection& c) {
        return crossing.contains(c.id) && point_on_wire_path(c.points, p.x, p.y);
      });
      // The source of the crossing wire is recorded now, because that wire is gone from the sheet
      // by the time of the rewiring. If several crossing wires pass the point, the first in sheet
      // order counts.
      if (on != sheet.connections.end()) ends.push_back({wire.id, p, on->source});
    }
  }
  return ends;
}

}  // namespace

// Gives the reason for the first rule broken, or none if the selection may be extracted. The texts
// are literals, so the returned view stays valid.
std::optional<std::string_view> extraction_refusal(const Sheet& sheet, const std::set<ObjectId>& selected) {
  if (selected.empty()) return "# Nothing selected \u2014 select blocks first."sv;
  const auto any_selected_of = [&](auto is_type) {
    return std::any_of(sheet.blocks.begin(), sheet.blocks.end(),
                       [&](const Block& b) { return selected.contains(b.id) && is_type(b.block_type_id); });
  };
  if (any_selected_of([](const std::string& t) { return t == "InputPort"sv || t == "OutputPort"sv; }))
    return "# Cannot extract InputPort/OutputPort blocks \u2014 they are part of the Subsystem interface."sv;
  if (any_selected_of([](const std::string& t) { return t == "ProjectSettings"sv; }))
    return "# Cannot extract the ProjectSettings block."sv;
  return std::nullopt;
}

ExtractionPlan plan_extraction(const Sheet& sheet, const std::set<ObjectId>& selected_ids,
                               const BlockRegistry& catalogue) {
  // Hashed copy for the many lookups below; the ordered original still sets the order of
  // plan.block_ids.
  const IdSet selected(selected_ids.begin(), selected_ids.end());
  Groups entering, leaving;
  for (const Block& block : sheet.blocks) {
    const bool inside = selected.contains(block.id);
    for (const auto& [input, source] : block.input_sources) {  // in port-name order
      const SignalSource::Driven* d = source.driver();
      // Only links across the border make ports. An input without a driver, or with its source on
      // the same side, is skipped.
      if (!d || selected.contains(d->block_id) == inside) continue;
      (inside ? entering : leaving).add({d->block_id, d->port_name}, {block.id, input});
    }
  }
  ExtractionPlan plan;
  std::unordered_set<std::string> used_names;
  plan.inputs = boundary_ports(entering, true, sheet, catalogue, used_names);
  plan.outputs = boundary_ports(leaving, false, sheet, catalogue, used_names);
  plan.block_ids.assign(selected_ids.begin(), selected_ids.end());
  classify_wires(sheet, selected, catalogue, plan);
  return plan;
}

ExtractionOutcome extract_to_subsystem(Project& project, SheetId active, const BlockRegistry& catalogue,
                                       const std::set<ObjectId>& selected, Rgba symbol_color) {
  std::optional<ObjectId> subsystem;
  // Both the new sheet and the definition_sheet parameter of the Subsystem block get this name,
  // which ties them together.
  const std::string name = unique_sheet_name(project.sheets, "Subsystem");
  Sheet extracted;
  ExtractionPlan plan;
  {
    // The reference must not be used past this scope, since add_sheet changes project.sheets;
    // later steps look the active sheet up again by id.
    Sheet& sheet = project.sheet(active);  // until the new sheet is added
    // The plan reads the sources stored in blocks and wires, so a pending analysis has to run
    // first or the ports would follow outdated links.
    if (sheet.needs_analysis) analyze_sheet_topology(sheet, catalogue);
    plan = plan_extraction(sheet, selected, catalogue);
    // Has to happen while the selected blocks and their wires are still on the sheet.
    extracted = build_extracted_sheet(sheet, plan, catalogue, name, project);

    Vec2 sum;
    std::size_t on_sheet = 0;
    for (const Block& b : sheet.blocks)
      if (selected.contains(b.id)) sum += b.pos_mm, ++on_sheet;
    const std::optional<std::size_t> subsystem_type = catalogue.find_block_type("Subsystem");
    // Without a Subsystem entry in the catalogue, or with no selected block on the sheet, the
    // active sheet keeps its blocks and wires and no subsystem id is returned. The count test also
    // keeps the division below from dividing by zero.
    if (subsystem_type && on_sheet > 0) {
      const IdSet internal(plan.internal_wire_ids.begin(), plan.internal_wire_ids.end());
      IdSet crossing;
      for (const CrossingWire& c : plan.crossing_wires) crossing.insert(c.id);
      IdSet moving = attached_wires(sheet, internal, crossing);
      moving.insert(internal.begin(), internal.end());
      // Must run before the wires are erased, as it compares the ends of staying wires with the
      // paths of crossing ones.
      plan.dangling_ends = dangling_ends(sheet, moving, crossing);

      const IdSet blocks(plan.block_ids.begin(), plan.block_ids.end());
      std::erase_if(sheet.blocks, [&](const Block& b) { return blocks.contains(b.id); });
      std::erase_if(sheet.connections,
                    [&](const Connection& c) { return moving.contains(c.id) || crossing.contains(c.id); });
      // Labels fed by a moved block go with it, while labels without a driver stay.
      std::erase_if(sheet.data_labels, [&](const DataLabel& l) {
        const SignalSource::Driven* d = l.source.driver();
        return d && blocks.contains(d->block_id);
      });

      // The new block sits at the mean position of the moved ones: (10, 20) and (30, 40) add up to
      // (40, 60), halved to (20, 30), then snapped to the grid.
      const Vec2 at = snap_to_grid(sum / static_cast<float>(on_sheet));
      Block block = Block::new_block(project.next_object_id(), catalogue.block_types, *subsystem_type, at.x, at.y);
      block.parameter_values.insert_or_assign("definition_sheet", ParameterValue::string_value(name));
      subsystem = block.id;
      sheet.blocks.push_back(std::move(block));
      sheet.needs_analysis = true;
      sheet.needs_validation = true;
    }
  }

  const SheetId new_sheet = project.add_sheet(std::move(extracted));
  // Comes once the project holds both the new sheet and the block that names it, and before the
  // rewiring that connects this block. The second sync below runs on the rewired sheets.
  sync_all_ports(project, catalogue, symbol_color, PortSyncForm::SheetsOnly);
  if (subsystem) rewire_after_extraction(project.sheet(active), plan, catalogue, *subsystem, project);
  // Marks every sheet of the project, not just the two that were changed here.
  for (auto& entry : project.sheets) {
    entry.sheet.needs_analysis = true;
    entry.sheet.needs_validation = true;
  }
  sync_all_ports(project, catalogue, symbol_color, PortSyncForm::SheetsOnly);
  return {new_sheet, subsystem};
}

}  // namespace qv
