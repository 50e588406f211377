// Repairs applied to every sheet read from a project file, and the wrapping of the
// single sheet of an old file into a project.
#pragma once

#include "hardware/hardware_registry.h"
#include "model/block_registry.h"
#include "model/project.h"
#include "model/sheet.h"

namespace qv {

// Brings a loaded sheet in line with the running program: old type names
// ("SystemMonitor" → "RealTimeMonitor", "SubModule" → "Subsystem"), cleared runtime
// state, the catalogue index of every block (0 for a type the catalogue lacks, whose
// name and parameters then stay as read), parameters the catalogue added since, default
// display names, the chip package and family of ProjectSettings blocks, wire points on
// the 2.5 mm grid, and fresh analysis and validation requests.
void fix_up_loaded_sheet(const BlockRegistry& registry, const HardwareRegistry& hardware, Sheet& sheet);

// A project holding only `sheet`, under id 0, which is the main sheet; the object-id
// counter comes from the sheet, the sheet counter is 1 and the path is the sheet's
// file-path text.
Project project_from_single_sheet(Sheet sheet);

// Makes a loaded project's identifiers safe to build on: objects whose identifiers
// share their low 16 bits with an earlier object's (sheets in map order; blocks, wires,
// labels) get fresh ones of 16 bits, the sheet counter is raised above every sheet id,
// and every identifier is recorded in `ids_in_use` so that new ones pass it over. Once
// all 65536 are taken (a project of more objects than the file's identifiers can tell
// apart) the fresh identifiers keep all 64 bits: unique in the running program, though
// their badges and their form in the file repeat. Returns how many objects were given
// a fresh identifier. Wires and labels meet blocks by position, and nothing in a file
// refers to an object by its identifier, so nothing else changes.
std::size_t make_loaded_identifiers_unique(Project& project);

}  // namespace qv
