#include "model/loading_repairs.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/grid.h"

namespace qv {

namespace {

// Names that block types were once stored under.
std::string_view current_type_name(std::string_view name) {
  if (name == "SystemMonitor") return "RealTimeMonitor";
  if (name == "SubModule") return "Subsystem";
  return name;
}

// A ProjectSettings block follows its "chip_model": the package is the chip itself and
// the family is what the hardware definitions give for it.
void align_chip_settings(Block& block, const HardwareRegistry& hardware) {
  const std::string* chip_text = block.string_parameter("chip_model");
  if (!chip_text || chip_text->empty()) return;
  const std::string chip = *chip_text;
  const std::string* package = block.string_parameter("mcu_package");
  if (package && *package == chip) return;
  block.parameter_values.insert_or_assign("mcu_package", ParameterValue::string_value(chip));
  if (auto family = family_of_part(hardware, chip))
    block.parameter_values.insert_or_assign("mcu_family", ParameterValue::string_value(std::move(*family)));
}

void repair_block(const BlockRegistry& registry, const HardwareRegistry& hardware, Block& block) {
  if (std::string_view renamed = current_type_name(block.block_type_id); renamed != block.block_type_id)
    block.block_type_id = std::string(renamed);

  block.screen_bounds = Rect::empty();
  block.bounds_mm = Rect::empty();
  block.ink_bounds_mm = Rect::empty();
  block.input_sources.clear();
  block.execution_order.reset();

  if (auto index = registry.find_block_type(block.block_type_id)) {
    block.block_type_index = *index;
    for (const Parameter& p : registry.block_types[*index].parameters)
      block.parameter_values.try_emplace(p.name, p.default_value);
  } else {
    block.block_type_index = 0;
  }

  if (block.display_name.empty()) {
    const BlockType* type = registry.block_type_at(block.block_type_index);
    block.display_name = default_block_name(type ? std::string_view(type->name) : std::string_view(), block.id);
  }

  if (block.block_type_id == "ProjectSettings") align_chip_settings(block, hardware);
}

}  // namespace

void fix_up_loaded_sheet(const BlockRegistry& registry, const HardwareRegistry& hardware, Sheet& sheet) {
  for (Block& block : sheet.blocks) repair_block(registry, hardware, block);
  for (Connection& wire : sheet.connections)
    for (Vec2& p : wire.points) p = snap_to_grid(p);
  sheet.needs_analysis = true;
  sheet.needs_validation = true;
}

Project project_from_single_sheet(Sheet sheet) {
  Project project;
  project.path = sheet.file_path;
  project.next_id_counter = sheet.next_id_counter;
  project.next_sheet_id_counter = 1;
  project.main_sheet_id = SheetId{0};
  project.sheets.clear();
  project.sheets.insert_or_assign(SheetId{0}, std::move(sheet));
  return project;
}

std::size_t make_loaded_identifiers_unique(Project& project) {
  ObjectIdsInUse& in_use = project.ids_in_use;
  in_use.clear();
  std::unordered_set<std::uint64_t> whole;  // every identifier with all its bits
  std::vector<ObjectId*> repeated;
  auto visit = [&](ObjectId& id) {
    whole.insert(id.value);
    if (!in_use.insert(id)) repeated.push_back(&id);
  };
  std::uint64_t highest_sheet = 0;
  for (auto& [sheet_id, sheet] : project.sheets) {
    highest_sheet = std::max(highest_sheet, sheet_id.value);
    for (Block& b : sheet.blocks) visit(b.id);
    for (Connection& c : sheet.connections) visit(c.id);
    for (DataLabel& l : sheet.data_labels) visit(l.id);
  }

  // A fresh identifier keeps only the 16 bits the file can hold, so that the project
  // reads back as it is; 0000 is left out as it looks like no identifier at all. With
  // all 65536 taken it keeps its 64 bits, checked against every identifier.
  for (ObjectId* id : repeated) {
    ObjectId fresh{0};
    while (fresh.value == 0 && !in_use.full()) fresh = ObjectId{project.next_object_id().value & 0xFFFFu};
    while (fresh.value == 0 || whole.contains(fresh.value)) fresh = project.next_object_id();
    whole.insert(fresh.value);
    *id = fresh;
  }

  if (!project.sheets.empty() && highest_sheet < std::numeric_limits<std::uint64_t>::max())
    project.next_sheet_id_counter = std::max(project.next_sheet_id_counter, highest_sheet + 1);
  return repeated.size();
}

}  // namespace qv
