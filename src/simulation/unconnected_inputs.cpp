/*
 * Lists the block inputs that have no source on the sheets the flattening went through, and words
 * a warning for each. The finder returns only ids and a port name, which the warning function
 * looks up again, so both should be given the same project.
 */
#include "simulation/unconnected_inputs.h"

#include <algorithm>
#include <set>
#include <variant>

#include "model/block_reference.h"
#include "model/ports.h"

namespace qv {

std::vector<UnconnectedInput> unconnected_inputs(const Project& project, const BlockRegistry& catalogue,
                                                 const BlockOrigins& origins) {
  // Gathers the sheet names on the paths of all origins. A path of Main and Filter adds both, and
  // a sheet placed several times is entered once, so its inputs are reported once and not per
  // instance.
  std::set<std::string, std::less<>> expanded;
  for (const auto& [id, origin] : origins) expanded.insert(origin.sheet_path.begin(), origin.sheet_path.end());

  std::vector<UnconnectedInput> found;
  for (const auto& [sheet_id, sheet] : project.sheets) {
    // Sheets are matched by name, not by id; one that no origin passes through gives no warnings.
    if (sheet.sheet_type == SheetType::StateDiagram || !expanded.contains(sheet.sheet_name)) continue;
    for (const Block& block : sheet.blocks) {
      const std::vector<PrimitiveKind>* symbol = block_symbol(block, catalogue);
      if (!symbol) continue;
      for (const PrimitiveKind& primitive : *symbol) {
        const auto* input = std::get_if<InputPrimitive>(&primitive);
        if (!input) continue;
        const auto source = block.input_sources.find(input->name);
        // An input without an entry in the map counts the same as one whose entry says it is
        // unconnected.
        if (source == block.input_sources.end() || source->second.is_unconnected())
          found.push_back({sheet_id, block.id, input->name});
      }
    }
  }
  return found;
}

std::string unconnected_input_warning(const Project& project, const BlockRegistry& catalogue,
                                      const UnconnectedInput& input) {
  // This id-only wording remains when the sheet or the block is not found in the project, so a
  // warning always comes out.
  std::string block_name = "block (ID " + format_object_id(input.block) + ")";
  if (const Sheet* sheet = project.sheets.find(input.sheet)) {
    const auto block = std::find_if(sheet->blocks.begin(), sheet->blocks.end(),
                                    [&](const Block& b) { return b.id == input.block; });
    if (block != sheet->blocks.end()) block_name = block_reference(catalogue, *block, sheet->sheet_name, block->id);
  }
  return "Warning: Input '" + input.port + "' of " + block_name + " is not connected; it reads 0.";
}

}  // namespace qv
