// Extract to Subsystem: the selected blocks of a sheet move into a new subsystem sheet
// with port blocks, one Subsystem block takes their place, and every signal that
// crossed the selection's border is wired again. The caller checks the selection with
// extraction_refusal, records its undo step, then calls extract_to_subsystem.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "model/block_registry.h"
#include "model/extraction/extraction_plan.h"
#include "model/primitives/primitive.h"
#include "model/project.h"

namespace qv {

// Why the selected blocks of `sheet` cannot be extracted, as the line to log: nothing
// selected, a port block selected, or the ProjectSettings block selected (in that
// order of precedence); none when they can.
std::optional<std::string_view> extraction_refusal(const Sheet& sheet, const std::set<ObjectId>& selected);

// What crosses the border of the selection, by the signal sources of the last analysis
// of `sheet`. Crossings from one source share a port name; groups are numbered in order
// of first appearance, entering signals from "in_1", leaving ones from "out_1".
ExtractionPlan plan_extraction(const Sheet& sheet, const std::set<ObjectId>& selected, const BlockRegistry& catalogue);

struct ExtractionOutcome {
  SheetId new_sheet;                    // appended to the project, not opened
  std::optional<ObjectId> subsystem;    // none without a Subsystem type or a selected block on the sheet
};

// Extracts the selected blocks of sheet `active` (analysed first when it asks for it)
// into a new sheet "Subsystem" ("Subsystem_1", … when taken) and synchronises ports
// (sheets only) around the rewiring, twice, marking new symbols in `symbol_color`.
// Never fails; the caller has checked extraction_refusal.
ExtractionOutcome extract_to_subsystem(Project& project, SheetId active, const BlockRegistry& catalogue,
                                       const std::set<ObjectId>& selected, Rgba symbol_color);

}  // namespace qv
