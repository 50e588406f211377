// Reconnecting the parent sheet after an extraction: the selection has left it and a
// Subsystem block stands in its place with one port per boundary port name. Every
// signal that crossed the border is wired to that block again, wires left dangling by
// the removal are bridged to their net, and the sheet is marked for re-analysis.
#pragma once

#include <limits>
#include <optional>
#include <span>

#include "model/block.h"
#include "model/block_registry.h"
#include "model/extraction/extraction_plan.h"
#include "model/project.h"
#include "model/routing/wire_router.h"
#include "model/sheet.h"

namespace qv {

// One wire still to be made between two ports.
struct RewireJob {
  PortRef source;
  PortRef destination;
  float distance = std::numeric_limits<float>::max();  // Manhattan; the largest float when a port is missing
  std::optional<Direction> source_facing;       // Right where a facing is needed and none was found
  std::optional<Direction> destination_facing;  // Left likewise
};

// Rewires `parent` around the Subsystem block `subsystem` by `plan`. New wires and labels
// take their ids from `ids.next_object_id()`; nothing else of `ids` is touched, so
// `parent` may be one of its sheets. Never fails: what cannot be routed is bridged by
// a pair of stubs with data labels.
void rewire_after_extraction(Sheet& parent, const ExtractionPlan& plan, const BlockRegistry& catalogue,
                             ObjectId subsystem, Project& ids);

// The bounds of the block's symbol estimated from its primitives, for a block not drawn
// yet; the empty rectangle when the block has no symbol or the symbol no primitive.
Rect estimate_block_bounds(const Block& block, const BlockRegistry& catalogue);

// The point of a wire's level runs (those within 0.01 mm of horizontal or vertical)
// nearest to `target`, snapped to the grid along the run; the first of equally near
// ones; none when the wire has no level run.
std::optional<Vec2> nearest_tap_point(std::span<const Vec2> points, Vec2 target);

}  // namespace qv
