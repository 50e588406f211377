// What the renderer and the canvas need of the signal topology and of validation.
// The analysis itself (signal sources, types, execution order, the validation rules)
// comes with the flattening and validation code; until then the two refresh calls
// below leave a sheet's sources and findings as they are, so nothing is claimed about
// a sheet that was not analysed.
#pragma once

#include <set>

#include "model/block_registry.h"
#include "model/sheet.h"
#include "platforms/stm32/hardware_registry.h"

namespace qv {

// The renderer's refresh of a sheet that asked for analysis: topology, validation,
// then the duplicate-state check. Not built yet: changes nothing.
void refresh_sheet_analysis(Sheet& sheet, const BlockRegistry& catalogue, const HardwareRegistry& hardware);

// Validation of one sheet (replaces its findings and clears `needs_validation` once
// built). Not built yet: changes nothing.
void validate_sheet(Sheet& sheet, const BlockRegistry& catalogue, const HardwareRegistry& hardware);

// The ids of every wire and data label of `sheet` whose signal source is the output
// `driver` (as recorded by the last analysis).
std::set<ObjectId> collect_wires_of_source(const Sheet& sheet, const SignalSource::Driven& driver);

}  // namespace qv
