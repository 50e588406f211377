// What an extraction moves into the new subsystem sheet and what it reconnects in the
// parent: worked out from the parent's signal sources before anything changes, read by
// the build of the new sheet and by the rewiring of the parent.
#pragma once

#include <string>
#include <vector>

#include "base/geometry.h"
#include "model/ids.h"
#include "model/primitives/primitive.h"
#include "model/validation_types.h"

namespace qv {

// One crossing of the selection border. Crossings from one source (block and output
// port) form a group and share the port name and type.
struct BoundaryPort {
  std::string port_name;   // "in_1", "in_2", … for inputs; "out_1", … for outputs
  std::string outer_port;  // input: the outside source's output; output: the outside sink's input
  std::string inner_port;  // input: the selected sink's input; output: the selected source's output
  ObjectId outer_block;
  ObjectId inner_block;  // id in the parent sheet
  SignalType signal_type = SignalType::Float;
  friend bool operator==(const BoundaryPort&, const BoundaryPort&) = default;
};

// An end of a parent wire that stays, which lay on a crossing wire that goes.
struct DanglingEnd {
  ObjectId wire;
  Vec2 point;
  SignalSource source;  // of the crossing wire it lay on
  friend bool operator==(const DanglingEnd&, const DanglingEnd&) = default;
};

struct CrossingWire {
  ObjectId id;
  bool source_inside = false;  // driven by a selected block
  friend bool operator==(const CrossingWire&, const CrossingWire&) = default;
};

struct ExtractionPlan {
  std::vector<BoundaryPort> inputs;   // per input of a selected block fed from outside
  std::vector<BoundaryPort> outputs;  // per input of an outside block fed from inside
  std::vector<ObjectId> block_ids;    // the selected blocks
  std::vector<ObjectId> internal_wire_ids;  // source and every sink selected: they move
  std::vector<CrossingWire> crossing_wires;
  std::vector<DanglingEnd> dangling_ends;  // filled after the build, before the rewiring
  friend bool operator==(const ExtractionPlan&, const ExtractionPlan&) = default;
};

}  // namespace qv
