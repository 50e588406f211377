// Pass 5: a ModeSelector whose "select" is driven by a StateMachine's "state" gets one
// mode sheet per state, its mode index the state's id.
#include <string>
#include <unordered_map>

#include "base/text.h"
#include "model/new_objects.h"
#include "model/mode_indices.h"
#include "model/port_sync/port_sync.h"
#include "model/port_sync/state_list.h"

namespace qv {

using namespace std::string_view_literals;

namespace {

// A machine's states as its selectors see them: mode-sheet names and ids, paired by
// position.
struct MachineStates {
  // On the diagram path these have been through mode_sheet_name, so they are compared with sheet
  // names and not with the raw state names.
  std::vector<std::string> names;
  std::vector<std::int32_t> ids;
};

// From the machine's diagram when it resolves, so that odd state names (blank, with a
// comma) keep their ids; otherwise from the parameters the last run left.
MachineStates machine_states(const Project& project, const Block& machine) {
  const std::string reference(trim(machine.parameter_text("definition_sheet").value_or(std::string())));
  // An entry is found only if the reference names a sheet of type StateDiagram; otherwise the
  // stored parameters are used.
  if (const SheetMap::Entry* diagram = find_sheet_by_name(project, reference, SheetType::StateDiagram)) {
    StateList list = read_state_list(diagram->sheet);
    for (std::size_t i = 0; i < list.names.size(); ++i) list.names[i] = mode_sheet_name(list.names[i], i);
    return {std::move(list.names), std::move(list.ids)};
  }
  return {read_name_list(machine.parameter_text("state_names").value_or(std::string())), read_mode_indices(machine.parameter_text("_state_ids").value_or(std::string()))};
}

// "{id}:{name}" for each position both lists have, joined with ",".
std::string snapshot_text(const MachineStates& states) {
  // For names Idle and Run with ids 0 and 3 the text is "0:Idle,3:Run". A renamed, renumbered,
  // added, removed or reordered state changes it, which is how the pass notices that a selector is
  // out of date.
  std::string out;
  for (std::size_t i = 0; i < states.names.size() && i < states.ids.size(); ++i) {
    if (i > 0) out += ",";
    out += std::to_string(states.ids[i]) + ":" + states.names[i];
  }
  return out;
}

// A selector found by sheet and position, with the states of the machine that drives it. The
// states pointer refers into the map held by sync_linked_mode_selectors and is valid only during
// that call.
struct SelectorLink {
  SheetId sheet;
  std::size_t position;  // in the sheet's blocks
  const MachineStates* states;
};

// The pass neither removes sheets nor blocks, so a link stays valid through the run.
Block& selector_at(Project& project, const SelectorLink& link) {
  Sheet& sheet = project.sheet(link.sheet);
  if (link.position >= sheet.blocks.size()) invariant_failure("linked mode selector lost during port synchronisation");
  return sheet.blocks[link.position];
}

SheetId add_mode_sheet(Project& project, const std::string& name) {
  Sheet sheet = Sheet::new_subsystem(name);
  sheet.iso_data.supplementary_title = name;
  return project.add_sheet(std::move(sheet));
}

// Gives sheet `old_name` the name `new_name` (title too) and repoints the Subsystem
// blocks that use it.
void rename_mode_sheet(Project& project, SheetId sheet_id, const std::string& old_name, const std::string& new_name,
                       ChangedSheets& changed) {
  // old_name must not refer to this sheet's own name field, which is overwritten before the blocks
  // are compared with it. The caller passes a copy from its assignment map.
  Sheet& renamed = project.sheet(sheet_id);
  renamed.sheet_name = new_name;
  renamed.iso_data.supplementary_title = new_name;
  changed.insert(sheet_id);
  for (auto& [id, sheet] : project.sheets)
    for (Block& b : sheet.blocks) {
      // Only Subsystem blocks are repointed here; the selector's own sheet list is rewritten at
      // the end of resynchronise.
      if (b.block_type_id != "Subsystem"sv) continue;
      const std::string* definition = b.string_parameter("definition_sheet");
      if (!definition || *definition != old_name) continue;
      b.parameter_values["definition_sheet"] = ParameterValue::string_value(new_name);
      changed.insert(id);
    }
}

// Assigns a sheet to every state of the link and rewrites the selector's lists.
void resynchronise(Project& project, const SelectorLink& link, const std::string& snapshot, ChangedSheets& changed) {
  // Maps a mode index to the sheet it had before this run. Matching by id instead of position lets
  // a sheet follow its state when states are reordered or renamed.
  std::unordered_map<std::int32_t, std::string> old_assignment;
  {
    const Block& selector = selector_at(project, link);
    const std::vector<std::string> old_sheets = read_name_list(selector.parameter_text("subsystem_sheets").value_or(std::string()));
    const std::vector<std::int32_t> old_indices = read_mode_indices(selector.parameter_text("mode_indices").value_or(std::string()));
    // Without stored indices the positions serve as ids, so the sheets "A, B" are taken as 0 for A
    // and 1 for B.
    if (old_indices.empty()) {
      for (std::size_t i = 0; i < old_sheets.size(); ++i) old_assignment[static_cast<std::int32_t>(i)] = old_sheets[i];
    } else {
      for (std::size_t i = 0; i < old_sheets.size() && i < old_indices.size(); ++i)
        old_assignment[old_indices[i]] = old_sheets[i];
    }
  }

  const MachineStates& states = *link.states;
  std::vector<std::string> new_sheets;
  // Say Idle had index 0 and Run index 1, and the states are now 0 Idle, 1 Go and 2 Stop. Idle is
  // left as it is, the sheet Run is renamed to Go with its contents, and Stop gets a new sheet.
  // The sheet of a state that has gone stays in the project and only drops out of the selector's
  // list.
  for (std::size_t i = 0; i < states.names.size(); ++i) {
    const std::string& name = states.names[i];
    const std::int32_t index = i < states.ids.size() ? states.ids[i] : static_cast<std::int32_t>(i);
    const auto old = old_assignment.find(index);
    if (old != old_assignment.end() && old->second == name) {
      new_sheets.push_back(name);
      continue;
    }
    // Null when the id is new or its former sheet can no longer be found; either way a new sheet
    // is made.
    const SheetMap::Entry* kept = old != old_assignment.end() ? find_sheet_by_name(project, old->second) : nullptr;
    if (kept) {
      const SheetId kept_id = kept->id;
      const std::string new_name = unique_sheet_name(project.sheets, name, kept_id);
      rename_mode_sheet(project, kept_id, old->second, new_name, changed);
      // The list takes the name the sheet was actually given, which is the result of
      // unique_sheet_name and not the state's name itself.
      new_sheets.push_back(new_name);
    } else {
      const std::string new_name = unique_sheet_name(project.sheets, name);
      changed.insert(add_mode_sheet(project, new_name));
      new_sheets.push_back(new_name);
    }
  }

  // Looked up afresh, since the loop may have added sheets to the project; no reference to the
  // block is held across it.
  Block& selector = selector_at(project, link);
  selector.parameter_values["subsystem_sheets"] = ParameterValue::string_value(join_name_list(new_sheets));
  selector.parameter_values["mode_indices"] = ParameterValue::string_value(join_mode_indices(states.ids));
  selector.parameter_values["_sm_linked"] = ParameterValue::int_value(1);
  // The next run compares against this text and leaves the selector's lists alone while it still
  // matches.
  selector.parameter_values["_sm_snapshot"] = ParameterValue::string_value(snapshot);
}

}  // namespace

// Works in three steps: collect the states of each machine, collect the selectors they drive, then
// update those whose snapshot differs. Returns the ids of the sheets that were altered or added.
ChangedSheets sync_linked_mode_selectors(Project& project) {
  ChangedSheets changed;
  // Comes before the early return below, so old link flags are cleared even when no machine has
  // states.
  for (auto& [id, sheet] : project.sheets)
    for (Block& b : sheet.blocks)
      if (b.block_type_id == "ModeSelector"sv && b.parameter_values.erase("_sm_linked") > 0) changed.insert(id);

  std::unordered_map<ObjectId, MachineStates> machines;
  for (const auto& [id, sheet] : project.sheets)
    for (const Block& b : sheet.blocks)
      if (b.block_type_id == "StateMachine"sv)
        if (MachineStates states = machine_states(project, b); !states.names.empty())
          machines.emplace(b.id, std::move(states));
  if (machines.empty()) return changed;

  // Links are gathered before anything is rewritten, because resynchronise can add to
  // project.sheets, which must not happen while that container is being iterated.
  std::vector<SelectorLink> links;
  for (const auto& [id, sheet] : project.sheets)
    for (std::size_t i = 0; i < sheet.blocks.size(); ++i) {
      const Block& b = sheet.blocks[i];
      if (b.block_type_id != "ModeSelector"sv) continue;
      const auto source = b.input_sources.find("select");
      if (source == b.input_sources.end()) continue;
      const auto* driven = std::get_if<SignalSource::Driven>(&source->second.value);
      // A source of another kind, or one from another port, does not link the selector.
      if (!driven || driven->port_name != "state") continue;
      // The address stays good because machines is not changed after this point.
      if (const auto machine = machines.find(driven->block_id); machine != machines.end())
        links.push_back({id, i, &machine->second});
    }

  for (const SelectorLink& link : links) {
    const std::string snapshot = snapshot_text(*link.states);
    // A selector without a stored snapshot reads as empty text, which differs from that of a
    // machine with at least one name and id pair.
    if (selector_at(project, link).parameter_text("_sm_snapshot").value_or(std::string()) == snapshot) continue;
    changed.insert(link.sheet);
    resynchronise(project, link, snapshot, changed);
  }
  return changed;
}

}  // namespace qv
