/*
 * Takes an edited project through port synchronisation, flattening, topology, ordering and
 * building, and returns either the finished model or a failure tagged with the stage that refused
 * it. The flat sheet is the state these steps share: later steps read what earlier ones wrote into
 * it, so their order is fixed. Refused block code is gathered from the build and from a judgement
 * of what was built, then sorted, before a single failure is returned. The second function turns
 * such a failure into lines of text.
 */
#include "simulation/model_preparation.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "model/port_sync/port_sync.h"
#include "model/topology/execution_order.h"
#include "model/topology/nets.h"

namespace qv {

Result<PreparedModel, PreparationFailure> prepare_model(Project& project, const BlockRegistry& catalogue,
                                                        ModelUse use) {
  sync_all_ports(project, catalogue, k_run_symbol_color, PortSyncForm::AllAnalysed);
  Result<FlattenedProject, FlattenError> flattened = flatten_project(project, catalogue);
  // Nothing has been flattened at this point, so the failure carries the error text alone, without
  // marks or a flat project.
  if (!flattened) return PreparationFailure{PreparationStage::Flatten, flattened.error(), {}, {}, {}, std::nullopt};
  FlattenedProject& flat = *flattened;

  analyze_sheet_topology(flat.sheet, catalogue);
  // Holds pointers into flat and project, so it may be used only until flat is moved into a
  // result.
  const FlatBlockNames names{catalogue, &flat.drawn_blocks, &project};
  if (DiagramErrors errors = diagram_errors(flat.sheet, names); !errors.lines.empty()) {
    std::string message;
    // The separator goes in front of a line once the message holds text, so none trails at the
    // end. The joined copy has to be made before errors.lines is moved into the failure below.
    for (const std::string& line : errors.lines) message += (message.empty() ? "" : "\n") + line;
    return PreparationFailure{PreparationStage::Diagram, std::move(message), std::move(errors.lines), {},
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
      // Several refused blocks can lead to the same mark, for instance the one on what holds their
      // common sheet; each mark is kept once, in the order first met.
      for (BlockMark& m : names.marks(*b, "", r.text))
        if (std::find(marks.begin(), marks.end(), m) == marks.end()) marks.push_back(std::move(m));
    }
    return marks;
  };
  std::vector<RefusedBlock> unbuilt;
  std::optional<Simulation> stand_ins;
  Result<Simulation> built = build_flat_simulation(flat.sheet, catalogue, settings.method,
                                                   scope_probe_filter(flat.sheet, catalogue), settings.dt,
                                                   settings.duration, &names, &unbuilt, &stand_ins);
  // Beside stand-ins as without them (certain_stops), so that each block gets the
  // refusal it gets alone, whichever use the model is prepared for.
  const auto judged = [&](const Simulation& sim) {
    return use == ModelUse::Run ? certain_stops(sim, &names) : generation_refusals(sim, &names);
  };
  // Every refused block is named and called out in one go, not only the first: those
  // whose code does not compile and the others' refused code, in sheet order.
  std::vector<BlockCodeRefusal> refused;
  if (!built) {
    for (const RefusedBlock& r : unbuilt)
      if (!r.message.empty()) refused.push_back({r.message, r});
    if (refused.empty())  // two blocks share an id: one message names both
      return PreparationFailure{PreparationStage::Build, built.error(), {}, {built.error()}, marks_of(unbuilt),
                                std::nullopt};
    if (stand_ins)
      for (BlockCodeRefusal& r : judged(*stand_ins)) refused.push_back(std::move(r));
  } else {
    refused = judged(*built);
  }
  if (!refused.empty()) {
    // Maps a block id to its place on the flat sheet. With ids 7, 3, 9 on the sheet, a compile
    // error in 9 and a judged refusal of 7 arrive as 9, 7 and are sorted by positions 2 and 0 into
    // 7, 9. An id that is not found sorts last, and the stable sort keeps several refusals of one
    // block in their order of arrival.
    std::unordered_map<std::uint64_t, std::size_t> position;
    for (std::size_t i = 0; i < flat.sheet.blocks.size(); ++i) position.emplace(flat.sheet.blocks[i].id.value, i);
    const auto at = [&](const BlockCodeRefusal& r) {
      const auto found = position.find(r.block.block_id);
      return found == position.end() ? flat.sheet.blocks.size() : found->second;
    };
    std::ranges::stable_sort(refused, {}, at);
    std::vector<std::string> messages;
    std::vector<RefusedBlock> blocks;
    for (const BlockCodeRefusal& r : refused) {
      messages.push_back(r.message);
      blocks.push_back(r.block);
    }
    // Read after the sort, so that message equals the first entry of block_errors.
    return PreparationFailure{PreparationStage::Build, refused.front().message, {}, std::move(messages),
                              marks_of(blocks), std::nullopt};
  }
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
  // Only a Build failure gets here. Without block errors its single message is used; otherwise
  // each error gets its own line with the same prefix.
  if (failure.block_errors.empty()) return {start + ": " + failure.message};
  std::vector<std::string> lines;
  for (const std::string& error : failure.block_errors) lines.push_back(start + ": " + error);
  return lines;
}

}  // namespace qv
