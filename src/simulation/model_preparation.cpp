#include "simulation/model_preparation.h"

#include <algorithm>
#include <utility>

#include "model/port_sync/port_sync.h"
#include "model/topology/execution_order.h"
#include "model/topology/nets.h"

namespace qv {

Result<PreparedModel, PreparationFailure> prepare_model(Project& project, const BlockRegistry& catalogue,
                                                        ModelUse use) {
  sync_all_ports(project, catalogue, k_run_symbol_color, PortSyncForm::AllAnalysed);
  Result<FlattenedProject, FlattenError> flattened = flatten_project(project, catalogue);
  if (!flattened) return PreparationFailure{PreparationStage::Flatten, flattened.error(), {}, {}, std::nullopt};
  FlattenedProject& flat = *flattened;

  analyze_sheet_topology(flat.sheet, catalogue);
  const FlatBlockNames names{catalogue, &flat.drawn_blocks, &project};
  if (DiagramErrors errors = diagram_errors(flat.sheet, names); !errors.lines.empty()) {
    std::string message;
    for (const std::string& line : errors.lines) message += (message.empty() ? "" : "\n") + line;
    return PreparationFailure{PreparationStage::Diagram, std::move(message), std::move(errors.lines),
                              std::move(errors.marks), std::move(flat)};
  }
  const bool order_complete = compute_execution_order(flat.sheet.blocks, catalogue);

  const SimulationSettings settings = read_simulation_settings(flat.sheet.blocks, catalogue);
  // A refused block is called out where it is drawn, and at what holds its sheet.
  const auto marks_of = [&](const std::vector<RefusedBlock>& refused) {
    std::vector<BlockMark> marks;
    for (const RefusedBlock& r : refused) {
      const auto b = std::find_if(flat.sheet.blocks.begin(), flat.sheet.blocks.end(),
                                  [&](const Block& f) { return f.id.value == r.block_id; });
      if (b == flat.sheet.blocks.end()) continue;
      for (BlockMark& m : names.marks(*b, "", r.text))
        if (std::find(marks.begin(), marks.end(), m) == marks.end()) marks.push_back(std::move(m));
    }
    return marks;
  };
  std::vector<RefusedBlock> unbuilt;
  Result<Simulation> built = build_flat_simulation(flat.sheet, catalogue, settings.method,
                                                   scope_probe_filter(flat.sheet, catalogue), settings.dt,
                                                   settings.duration, &names, &unbuilt);
  if (!built) return PreparationFailure{PreparationStage::Build, built.error(), {}, marks_of(unbuilt), std::nullopt};
  const std::optional<BlockCodeRefusal> refused =
      use == ModelUse::Run ? first_certain_stop(*built, &names) : first_generation_refusal(*built, &names);
  if (refused)
    return PreparationFailure{PreparationStage::Build, refused->message, {}, marks_of({refused->block}), std::nullopt};
  return PreparedModel{std::move(flat), settings, std::move(built).value(), order_complete};
}

std::vector<std::string> refusal_lines(const PreparationFailure& failure, std::string_view aborted) {
  const std::string start(aborted);
  switch (failure.stage) {
    case PreparationStage::Flatten: return {start + ": flattening failed — " + failure.message};
    case PreparationStage::Diagram: {
      std::vector<std::string> lines{start + " due to errors in the block diagram."};
      lines.insert(lines.end(), failure.diagram_errors.begin(), failure.diagram_errors.end());
      return lines;
    }
    case PreparationStage::Build: break;
  }
  return {start + ": " + failure.message};
}

}  // namespace qv
