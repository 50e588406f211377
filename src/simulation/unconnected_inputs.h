// Inputs that nothing drives on the sheets a run is made of. A run reads 0 at such an
// input throughout; the Simulate action lists each one as a warning and the canvas
// calls it out, without refusing the run.
#pragma once

#include <string>
#include <vector>

#include "model/block_registry.h"
#include "model/flattener/flatten.h"
#include "model/project.h"

namespace qv {

struct UnconnectedInput {
  SheetId sheet;
  ObjectId block;
  std::string port;
  friend bool operator==(const UnconnectedInput&, const UnconnectedInput&) = default;
};

// The inputs whose signal source is unconnected (no wire, an undriven wire, a label
// nothing drives), on the main and subsystem sheets that flattening expanded (those
// named in `origins`), sheets in project order, blocks in sheet order, inputs in symbol
// order. Reads the sources the last topology analysis of each sheet left.
std::vector<UnconnectedInput> unconnected_inputs(const Project& project, const BlockRegistry& catalogue,
                                                 const BlockOrigins& origins);

// "Warning: Input '{port}' of {block} is not connected; it reads 0.", the block named
// as refusals name it (block_reference: "Gain 'Gain' on Main (ID 00A1)"), so that each
// of many copies of one block can be told apart and found.
std::string unconnected_input_warning(const Project& project, const BlockRegistry& catalogue,
                                      const UnconnectedInput& input);

}  // namespace qv
