// Edits of a sheet's wires that keep them attached to the ports they serve: moving one
// point of a wire with its neighbours, and cutting a wire in two around a block
// dropped onto it.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "base/geometry.h"
#include "model/block_registry.h"
#include "model/ids.h"
#include "model/project.h"
#include "model/sheet.h"

namespace qv {

// Moves point `i` by `delta`. Each neighbour that shares the point's x (or y) within
// the float epsilon takes the new x (or y), so horizontal and vertical segments stay
// so; neighbours listed in `moving` are left to their own move. An index outside the
// list changes nothing.
void move_wire_point(std::vector<Vec2>& points, std::size_t i, Vec2 delta, std::span<const std::size_t> moving = {});

// When the block has exactly one input and one output port, both closer than 1 mm to
// one segment of a wire and the input nearer the segment's start, that wire (the first
// such, in sheet and segment order) is replaced by its two halves up to the input and
// from the output: new wires with fresh ids from `ids`, the old stroke, type Float,
// unconnected; a half of fewer than two points is dropped. Marks the sheet for
// analysis and validation. Otherwise, or when no block has the id, nothing changes.
void splice_block_into_wire(Sheet& sheet, ObjectId block_id, const BlockRegistry& catalogue, Project& ids);

}  // namespace qv
