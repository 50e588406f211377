#include "model/topology/nets.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <span>
#include <tuple>
#include <utility>

#include "model/ports.h"
#include "model/topology/execution_order.h"
#include "model/topology/proximity_grid.h"
#include "model/wire_geometry.h"

namespace qv {

namespace {

constexpr int k_max_net_iterations = 32;
constexpr float k_label_reach_squared = k_wire_tolerance_mm * k_wire_tolerance_mm;

SignalSource error_source(std::string_view text) { return SignalSource::error(std::string(text)); }

// Port blocks per "port_name" text, within each sheet instance.
using PortNameCounts = std::map<InstanceName, int>;

bool holds_error(const SignalSource& source, std::string_view text) {
  const auto* e = std::get_if<SignalSource::Error>(&source.value);
  return e && e->message && *e->message == text;
}

// One Output primitive of a block's symbol, placed on the sheet.
struct OutputPort {
  std::size_t block;  // position in the sheet
  ObjectId block_id;
  SheetInstance instance;
  std::string name;
  Vec2 pos;
  SignalType own_type;       // the primitive's
  SignalType declared_type;  // after the port blocks' "signal_type"
  SignalSource driven() const { return SignalSource::driven(name, block_id); }
};

std::vector<OutputPort> output_ports(const Sheet& sheet, const BlockRegistry& catalogue) {
  std::vector<OutputPort> ports;
  for (std::size_t i = 0; i < sheet.blocks.size(); ++i) {
    const Block& block = sheet.blocks[i];
    const std::vector<PrimitiveKind>* symbol = block_symbol(block, catalogue);
    if (!symbol) continue;
    for (const PrimitiveKind& primitive : *symbol)
      if (const auto* out = std::get_if<OutputPrimitive>(&primitive))
        ports.push_back({i, block.id, block.sheet_instance, out->name, port_position(block, out->center_offset),
                         out->signal_type, declared_port_type(block, out->signal_type)});
  }
  return ports;
}

template <class Item, class Position>
ProximityGrid point_grid(std::span<const Item> items, float reach, Position position) {
  std::vector<Rect> boxes;
  boxes.reserve(items.size());
  for (const Item& item : items) {
    const Vec2 p = position(item);
    boxes.push_back(proximity_box(std::span<const Vec2>(&p, 1)));
  }
  return ProximityGrid(boxes, reach);
}

// Whether point `p` of sheet instance `instance` touches `wire`: the touch rule on a wire
// of that instance; for a bridge, the point rule at the end that lies in that instance.
bool touches(const Connection& wire, Vec2 p, SheetInstance instance) {
  if (!wire.bridge_to) return wire.sheet_instance == instance && point_on_wire_path(wire.points, p.x, p.y);
  if (wire.points.empty()) return false;
  const auto near = [&](const Vec2& end) { return point_on_wire_path(std::span<const Vec2>(&end, 1), p.x, p.y); };
  return (wire.sheet_instance == instance && near(wire.points.front())) ||
         (*wire.bridge_to == instance && near(wire.points.back()));
}

// The wires of a sheet with a search structure for what touches them. Wire geometry
// does not change during a pass, so one serves every iteration.
class WireContacts {
 public:
  explicit WireContacts(std::span<const Connection> wires) : wires_(wires), grid_(boxes(wires), k_wire_tolerance_mm) {}

  // Calls `visit(w)` for the wires that `p`, a point of sheet instance `instance`,
  // touches, in sheet order.
  template <class Visit>
  void for_each_touched(Vec2 p, SheetInstance instance, Visit visit) const {
    grid_.for_each_candidate(p, [&](std::uint32_t w) {
      if (touches(wires_[w], p, instance)) visit(w);
    });
  }

  // Per wire, the ascending indices of the wires joined to it: an end point of one
  // touches the other. Wires that only cross are not joined.
  std::vector<std::vector<std::uint32_t>> neighbours() const {
    std::vector<std::vector<std::uint32_t>> lists(wires_.size());
    for (std::uint32_t i = 0; i < wires_.size(); ++i) {
      const Connection& wire = wires_[i];
      if (wire.points.empty()) continue;
      const std::pair<Vec2, SheetInstance> ends[] = {{wire.points.front(), wire.sheet_instance},
                                                     {wire.points.back(), wire.bridge_to.value_or(wire.sheet_instance)}};
      for (const auto& [end, instance] : ends)
        for_each_touched(end, instance, [&](std::uint32_t j) {
          if (j == i) return;
          lists[i].push_back(j);
          lists[j].push_back(i);
        });
    }
    for (auto& list : lists) {
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return lists;
  }

 private:
  static std::vector<Rect> boxes(std::span<const Connection> wires) {
    std::vector<Rect> out;
    out.reserve(wires.size());
    for (const Connection& w : wires) out.push_back(proximity_box(w.points));
    return out;
  }

  std::span<const Connection> wires_;
  ProximityGrid grid_;
};

// First-in-first-out spreading of sources over the joined wires.
void spread_sources(std::vector<Connection>& wires, const std::vector<std::vector<std::uint32_t>>& neighbours) {
  std::deque<std::uint32_t> queue;
  std::vector<char> queued(wires.size(), 0);
  auto enqueue = [&](std::uint32_t w) {
    if (queued[w]) return;
    queued[w] = 1;
    queue.push_back(w);
  };
  for (std::uint32_t w = 0; w < wires.size(); ++w)
    if (!wires[w].source.is_unconnected()) enqueue(w);

  while (!queue.empty()) {
    const std::uint32_t u = queue.front();
    queue.pop_front();
    queued[u] = 0;
    const SignalSource s = wires[u].source;  // neighbours compare with the source u had when taken
    const SignalType t = wires[u].signal.signal_type;
    for (std::uint32_t v : neighbours[u]) {
      Connection& neighbour = wires[v];
      const SignalSource& n = neighbour.source;
      if (n.is_unconnected()) {
        neighbour.source = s;
        neighbour.signal.signal_type = t;
        enqueue(v);
      } else if (n.is_error()) {
        if (s.driver()) {
          wires[u].source = n;
          enqueue(u);
        }
      } else if (s.is_error()) {
        neighbour.source = s;
        enqueue(v);
      } else if (s.driver() && !(n == s)) {
        wires[u].source = error_source(k_source_conflict);
        neighbour.source = error_source(k_source_conflict);
        enqueue(u);
        enqueue(v);
      }
    }
  }
}

// Geometry of one sheet that every step of a pass searches.
struct SheetContacts {
  std::vector<OutputPort> outputs;
  ProximityGrid output_grid;  // reaches the 1.25 mm around a label
  WireContacts wires;

  SheetContacts(const Sheet& sheet, const BlockRegistry& catalogue)
      : outputs(output_ports(sheet, catalogue)),
        output_grid(point_grid(std::span<const OutputPort>(outputs), k_wire_tolerance_mm,
                               [](const OutputPort& p) { return p.pos; })),
        wires(sheet.connections) {}

  // Calls `visit(port)` for the output ports of sheet instance `instance` within
  // 1.25 mm of `p`, in sheet order.
  template <class Visit>
  void for_each_output_near(Vec2 p, SheetInstance instance, Visit visit) const {
    output_grid.for_each_candidate(p, [&](std::uint32_t i) {
      const float dx = outputs[i].pos.x - p.x, dy = outputs[i].pos.y - p.y;
      if (outputs[i].instance == instance && dx * dx + dy * dy <= k_label_reach_squared) visit(outputs[i]);
    });
  }
};

// Labels of one name: what they are offered by the wires and ports they touch.
struct GroupOffers {
  std::optional<LabelSignal> pair;  // the first offer
  bool conflict = false;            // a later offer named another source

  void offer(const SignalSource& source, SignalType type) {
    if (!pair)
      pair = LabelSignal{source, type};
    else if (!(pair->source == source))
      conflict = true;
  }
};

// Hands a group's outcome to a wire its label touches; true when the wire changed.
bool apply_group_to_wire(const GroupOffers& group, Connection& wire) {
  if (!group.conflict && !group.pair) return false;
  if (!group.conflict) {
    if (wire.source.is_unconnected()) {
      wire.source = group.pair->source;
      wire.signal.signal_type = group.pair->type;
      return true;
    }
    if (wire.source == group.pair->source) return false;
  }
  if (holds_error(wire.source, k_source_conflict)) return false;
  wire.source = error_source(k_source_conflict);
  return true;
}

NetResolution resolve_labels(Sheet& sheet, const SheetContacts& contacts) {
  NetResolution result;
  std::vector<DataLabel>& labels = sheet.data_labels;
  std::vector<Connection>& wires = sheet.connections;

  std::map<InstanceName, std::vector<std::size_t>> groups;  // by instance, then in byte order of names
  for (std::size_t i = 0; i < labels.size(); ++i) {
    labels[i].source = SignalSource::unconnected();
    groups[{labels[i].sheet_instance, labels[i].name}].push_back(i);
  }

  // Labels recorded against each wire they touch while offers were gathered.
  std::vector<std::vector<std::size_t>> recorded(wires.size());
  for (const auto& [key, members] : groups) {
    // Offers, label by label, until one names another source than the first.
    GroupOffers group;
    for (std::size_t l : members) {
      const Vec2 at = labels[l].pos_mm;
      contacts.wires.for_each_touched(at, key.instance, [&](std::uint32_t w) {
        if (group.conflict) return;
        recorded[w].push_back(l);
        if (wires[w].source.driver()) group.offer(wires[w].source, wires[w].signal.signal_type);
      });
      contacts.for_each_output_near(at, key.instance, [&](const OutputPort& port) {
        if (!group.conflict) group.offer(port.driven(), port.own_type);
      });
      if (group.conflict) break;
    }
    result.label_sources[key] = group.conflict ? std::nullopt : group.pair;

    for (std::size_t l : members)
      contacts.wires.for_each_touched(labels[l].pos_mm, key.instance, [&](std::uint32_t w) {
        if (apply_group_to_wire(group, wires[w])) result.changed = true;
      });
    for (std::size_t l : members)
      labels[l].source = group.conflict ? error_source(k_source_conflict)
                         : group.pair   ? group.pair->source
                                        : SignalSource::unconnected();
  }

  // One wire touching labels of different names in one instance (a bridge touches
  // labels of two).
  for (const std::vector<std::size_t>& on_wire : recorded)
    for (std::size_t l : on_wire) {
      const bool mixed = std::any_of(on_wire.begin(), on_wire.end(), [&](std::size_t m) {
        return labels[m].sheet_instance == labels[l].sheet_instance && labels[m].name != labels[l].name;
      });
      if (!mixed) continue;
      labels[l].source = error_source(k_conflicting_names);
      result.label_sources[{labels[l].sheet_instance, labels[l].name}] = std::nullopt;
    }

  // One source carrying labels of different names in one instance; names with "/"
  // (made by flattening for labels inside subsystems) take no part.
  std::map<std::tuple<SheetInstance, ObjectId, std::string>, std::vector<std::size_t>> by_source;
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (const auto* d = labels[i].source.driver(); d && labels[i].name.find('/') == std::string::npos)
      by_source[{labels[i].sheet_instance, d->block_id, d->port_name}].push_back(i);
  for (const auto& [key, members] : by_source) {
    const std::string& first_name = labels[members.front()].name;
    if (std::all_of(members.begin(), members.end(), [&](std::size_t l) { return labels[l].name == first_name; }))
      continue;
    const SignalSource source = labels[members.front()].source;
    for (std::size_t l : members) {
      labels[l].source = error_source(k_source_conflict);
      result.label_sources[{labels[l].sheet_instance, labels[l].name}] = std::nullopt;
    }
    for (Connection& wire : wires)
      if (wire.source == source) {
        wire.source = error_source(k_source_conflict);
        result.changed = true;
      }
  }
  return result;
}

// Wire seeding: each wire takes the source of the output ports it touches.
void seed_wires(Sheet& sheet, const SheetContacts& contacts, const std::vector<SignalSource>& anchor_sources) {
  std::vector<std::vector<std::uint32_t>> touching(sheet.connections.size());
  for (std::uint32_t o = 0; o < contacts.outputs.size(); ++o)
    contacts.wires.for_each_touched(contacts.outputs[o].pos, contacts.outputs[o].instance,
                                    [&](std::uint32_t w) { touching[w].push_back(o); });
  for (std::size_t w = 0; w < sheet.connections.size(); ++w) {
    Connection& wire = sheet.connections[w];
    const std::vector<std::uint32_t>& kept = touching[w];
    if (kept.empty()) {
      wire.source = SignalSource::unconnected();
      continue;
    }
    const SignalSource& first = anchor_sources[kept.front()];
    if (std::all_of(kept.begin(), kept.end(), [&](std::uint32_t o) { return anchor_sources[o] == first; })) {
      wire.source = first;
      wire.signal.signal_type = contacts.outputs[kept.back()].declared_type;
    } else {
      wire.source = error_source(k_source_conflict);
    }
  }
}

// The source of one input from what meets it, in the order wires, output ports placed
// on it, labels placed on it.
class InputCandidates {
 public:
  void add(const SignalSource& source, SignalType type) {
    if (!first_)
      first_ = LabelSignal{source, type};
    else if (!(first_->source == source) || first_->type != type)
      differ_ = true;
  }

  SignalSource decide(SignalType declared) const {
    if (!first_) return SignalSource::unconnected();
    if (differ_) return error_source(k_source_conflict);
    if (first_->source.driver() && declared != SignalType::Any && first_->type != declared)
      return error_source(k_type_mismatch);
    return first_->source;
  }

 private:
  std::optional<LabelSignal> first_;
  bool differ_ = false;
};

void resolve_block_inputs(Sheet& sheet, const BlockRegistry& catalogue, const SheetContacts& contacts,
                          const NetResolution& nets, const PortNameCounts& export_names) {
  const ProximityGrid label_grid =
      point_grid(std::span<const DataLabel>(sheet.data_labels), 0.0f, [](const DataLabel& l) { return l.pos_mm; });
  for (std::size_t b = 0; b < sheet.blocks.size(); ++b) {
    Block& block = sheet.blocks[b];
    block.input_sources.clear();
    const std::string* export_name =
        block.block_type_id == "OutputPort" ? block.string_parameter("port_name") : nullptr;
    const bool duplicate_export = export_name && export_names.at({block.sheet_instance, *export_name}) >= 2;

    const std::vector<PrimitiveKind>* symbol = block_symbol(block, catalogue);
    if (!symbol) continue;
    for (const PrimitiveKind& primitive : *symbol) {
      const auto* in = std::get_if<InputPrimitive>(&primitive);
      if (!in) continue;
      const Vec2 p = port_position(block, in->center_offset);
      InputCandidates meeting;
      const SheetInstance instance = block.sheet_instance;
      contacts.wires.for_each_touched(p, instance, [&](std::uint32_t w) {
        meeting.add(sheet.connections[w].source, sheet.connections[w].signal.signal_type);
      });
      contacts.output_grid.for_each_candidate(p, [&](std::uint32_t o) {
        const OutputPort& port = contacts.outputs[o];
        if (port.block != b && port.instance == instance && port.pos == p)
          meeting.add(port.driven(), port.declared_type);
      });
      label_grid.for_each_candidate(p, [&](std::uint32_t l) {
        const DataLabel& label = sheet.data_labels[l];
        if (label.sheet_instance != instance || !(label.pos_mm == p)) return;
        auto it = nets.label_sources.find({instance, label.name});
        if (it != nets.label_sources.end() && it->second) meeting.add(it->second->source, it->second->type);
      });

      SignalSource result = meeting.decide(declared_port_type(block, in->signal_type));
      if (duplicate_export && !result.is_error())
        result = error_source(std::string(k_duplicate_export_port) + *export_name);
      block.input_sources.insert_or_assign(in->name, std::move(result));
    }
  }
}

// How many InputPort (or OutputPort) blocks of each sheet instance carry each
// "port_name" text.
PortNameCounts port_name_counts(const Sheet& sheet, std::string_view type_name) {
  PortNameCounts counts;
  for (const Block& block : sheet.blocks)
    if (block.block_type_id == type_name)
      if (const std::string* name = block.string_parameter("port_name")) ++counts[{block.sheet_instance, *name}];
  return counts;
}

}  // namespace

void analyze_sheet_topology(Sheet& sheet, const BlockRegistry& catalogue) {
  const PortNameCounts import_names = port_name_counts(sheet, "InputPort");
  const PortNameCounts export_names = port_name_counts(sheet, "OutputPort");
  const SheetContacts contacts(sheet, catalogue);

  // An import port whose name another one shares drives an error instead of itself.
  std::vector<SignalSource> anchor_sources;
  anchor_sources.reserve(contacts.outputs.size());
  for (const OutputPort& port : contacts.outputs) {
    const Block& block = sheet.blocks[port.block];
    const std::string* name = block.block_type_id == "InputPort" ? block.string_parameter("port_name") : nullptr;
    anchor_sources.push_back(name && import_names.at({block.sheet_instance, *name}) >= 2
                                 ? error_source(std::string(k_duplicate_import_port) + *name)
                                 : port.driven());
  }
  seed_wires(sheet, contacts, anchor_sources);

  const std::vector<std::vector<std::uint32_t>> neighbours = contacts.wires.neighbours();
  NetResolution nets;
  for (int i = 0; i < k_max_net_iterations; ++i) {
    spread_sources(sheet.connections, neighbours);
    nets = resolve_labels(sheet, contacts);
    if (!nets.changed) break;
  }
  spread_sources(sheet.connections, neighbours);

  resolve_block_inputs(sheet, catalogue, contacts, nets, export_names);
  compute_execution_order(sheet.blocks, catalogue);
}

void group_wires_into_nets(std::vector<Connection>& wires) { spread_sources(wires, WireContacts(wires).neighbours()); }

NetResolution resolve_nets(Sheet& sheet, const BlockRegistry& catalogue) {
  return resolve_labels(sheet, SheetContacts(sheet, catalogue));
}

}  // namespace qv
