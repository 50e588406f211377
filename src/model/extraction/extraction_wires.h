// The wires and labels an extraction adds to a sheet, each numbered by the project's
// id counter at the moment it is made: black, 0.5 mm, typed Float, unconnected until
// the next topology pass.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "model/project.h"
#include "model/routing/wire_router.h"
#include "model/sheet.h"

namespace qv {

// Length of the stubs of a label bridge, in millimetres.
inline constexpr float k_stub_mm = 2.5f;

Connection make_wire(ObjectId id, WirePath points);
// Appends the wire to the sheet and its axis-parallel pieces to `avoid`.
void add_wire(Sheet& sheet, std::vector<WireSegment>& avoid, Connection wire);

// Carries a signal by name where no wire can be routed: a 2.5 mm stub out of each end
// along its facing and a data label named `name` at the far end of each, facing the
// same way. Ids in the order: stub at `first`, stub at `second`, their two labels.
void add_label_bridge(Sheet& sheet, std::vector<WireSegment>& avoid, Project& ids, const std::string& name,
                      Vec2 first, Direction first_facing, Vec2 second, Direction second_facing);

// The axis-parallel pieces of every wire, wire after wire.
std::vector<WireSegment> collect_wire_segments(std::span<const Connection> wires);

}  // namespace qv
