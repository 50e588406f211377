// Parameter values of a loaded project that the program would not run as they stand:
// a choice a parameter does not offer, a count its readers clamp or wrap, a setting of
// a kind its readers pass over, an initial state its machine lacks. Each becomes what
// the program can run, and the user is told which value became what.
#pragma once

#include <string>
#include <vector>

#include "model/block_registry.h"
#include "model/project.h"

namespace qv {

// One value loading changed.
struct ValueRepair {
  SheetId sheet;
  ObjectId block;
  std::string parameter;
  // One sentence: the parameter and its value, the block, why, and the new value
  // ("Solver \"RK9\" of ProjectSettings_0001 is not one of RK4, Euler, Tustin and was
  // set to RK4"). The block is named by its display name, with its sheet when that is
  // not the main sheet; numbers are in the compact form.
  std::string text;
  friend bool operator==(const ValueRepair&, const ValueRepair&) = default;
};

// Repairs the parameters of every block whose type the catalogue knows and shows
// (hidden, generated types apart), sheets in map order, blocks in sheet order and
// parameters in catalogue order, and returns what it changed:
// - a parameter with options: a value that is none of them, nor a form its readers
//   take as one (the older solver "Tustin (Explicit)", an output timing by its prefix,
//   an RTIC dispatcher that is an identifier, an alignment in any letter case, a
//   register operation in lower case, any bit range "hi:lo", the port type "Any", a QSPI
//   read of 0 bytes), becomes the default; a Float whose whole part is one of Int
//   options becomes that Int;
// - numbers whose readers clamp or wrap what lies beyond the range they take (shift
//   counts, a Q1.31 initial value, State entry inputs, QSPI dummy cycles, negative
//   timeouts and poll counts): the nearest end of that range; a value that is no
//   number (for State entry inputs, anything but an Int) becomes the default;
// - ProjectSettings values of a kind its readers pass over: an Int where a Float
//   belongs becomes that Float, any other the default;
// - a StateMachine's "initial_state" that names no state of its diagram: the first
//   state, 0 when the diagram has none.
// Parameters that name hardware (pins, peripheral instances, the chip) are left to the
// hardware validation, and the chip's package and family to the loading repairs.
std::vector<ValueRepair> repair_loaded_values(const BlockRegistry& registry, Project& project);

}  // namespace qv
