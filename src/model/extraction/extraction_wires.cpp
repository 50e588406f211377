/*
 * Builds wires and label pairs and keeps the caller's list of occupied segments in step with the
 * sheet, so that each later route can avoid the wires added before it.
 */
#include "model/extraction/extraction_wires.h"

#include <utility>

namespace qv {

Connection make_wire(ObjectId id, WirePath points) {
  Connection wire;
  wire.id = id;
  wire.points = std::move(points);
  return wire;
}

void add_wire(Sheet& sheet, std::vector<WireSegment>& avoid, Connection wire) {
  // Cut into pieces before the wire is moved into the sheet, since the move gives its points away.
  const std::vector<WireSegment> pieces = axis_parallel_segments(wire.points);
  avoid.insert(avoid.end(), pieces.begin(), pieces.end());
  sheet.connections.push_back(std::move(wire));
}

void add_label_bridge(Sheet& sheet, std::vector<WireSegment>& avoid, Project& ids, const std::string& name,
                      Vec2 first, Direction first_facing, Vec2 second, Direction second_facing) {
  // With k_stub_mm at 2.5, a port at (10, 20) facing right gets its stub end, and so its label, at
  // (12.5, 20).
  const Vec2 first_end = first + k_stub_mm * direction_vector(first_facing);
  const Vec2 second_end = second + k_stub_mm * direction_vector(second_facing);
  add_wire(sheet, avoid, make_wire(ids.next_object_id(), {first, first_end}));
  add_wire(sheet, avoid, make_wire(ids.next_object_id(), {second, second_end}));
  for (const auto& [at, facing] : {std::pair{first_end, first_facing}, std::pair{second_end, second_facing}}) {
    DataLabel label;
    label.id = ids.next_object_id();
    label.name = name;
    label.pos_mm = at;
    label.orientation = facing;
    sheet.data_labels.push_back(std::move(label));
  }
}

// Gives the starting `avoid` list for a sheet; add_wire then extends it, so no new collection is
// needed after each wire.
std::vector<WireSegment> collect_wire_segments(std::span<const Connection> wires) {
  std::vector<WireSegment> segments;
  for (const Connection& wire : wires) {
    const std::vector<WireSegment> pieces = axis_parallel_segments(wire.points);
    segments.insert(segments.end(), pieces.begin(), pieces.end());
  }
  return segments;
}

}  // namespace qv
