/*
 * Finds the settings block of a project, reads the target part from its parameters, writes another
 * part into it, and tries a part out without changing the project. Reading and switching look at
 * the main sheet alone, while the trial walks every sheet. Switching goes from the Project method,
 * which finds the block and raises the sheet's flags, to the free function, which fills the
 * parameters from the part's hardware definition. The trial does not use that writer: it replaces
 * chip_model on copies and hands them to the caller's validator.
 */
#include "model/chip_settings.h"

#include <algorithm>

namespace qv {

namespace {

// Goes by the name of the catalogue entry at the block's index. An index without an entry counts
// as no settings block.
bool is_project_settings(const Block& block, const BlockRegistry& catalogue) {
  const BlockType* type = catalogue.block_type_at(block.block_type_index);
  return type && type->name == "ProjectSettings";
}

ParameterValue text_value(std::string text) { return ParameterValue::string_value(std::move(text)); }

}  // namespace

// An empty list gives "[]" and the line feed.
std::string hal_feature_literal(const std::vector<std::string>& features) {
  std::string out = "[";
  for (std::size_t i = 0; i < features.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + features[i] + "\"";
  }
  return out + "]\n";
}

const Block* find_project_settings_block(const Sheet& sheet, const BlockRegistry& catalogue) {
  for (const Block& b : sheet.blocks)
    if (is_project_settings(b, catalogue)) return &b;
  return nullptr;
}

Block* find_project_settings_block(Sheet& sheet, const BlockRegistry& catalogue) {
  // Dropping const is sound because the sheet came in as non-const; the cast lets both overloads
  // share one search.
  return const_cast<Block*>(find_project_settings_block(std::as_const(sheet), catalogue));
}

// Each value is replaced only if the block holds it as a string; without a block or a value,
// chip_model stays "Unknown" and hal_features stays empty.
ChipSettings Project::chip_settings(const BlockRegistry& catalogue) const {
  ChipSettings settings;
  const Block* block = find_project_settings_block(main_sheet(), catalogue);
  if (!block) return settings;
  if (const std::string* chip = block->string_parameter("chip_model")) settings.chip_model = *chip;
  if (const std::string* features = block->string_parameter("hal_features")) settings.hal_features = *features;
  return settings;
}

bool Project::apply_chip_model(const BlockRegistry& catalogue, const HardwareRegistry& hardware,
                               std::string_view chip) {
  Sheet& main = main_sheet();
  Block* block = find_project_settings_block(main, catalogue);
  if (!block) return false;
  // The qv:: is needed: inside this member function the plain name would find
  // Project::apply_chip_model and hide the free function.
  qv::apply_chip_model(*block, hardware, chip);
  main.needs_analysis = true;
  main.needs_validation = true;
  // True says that a settings block was found, not that its values changed.
  return true;
}

void apply_chip_model(Block& block, const HardwareRegistry& hardware, std::string_view part) {
  const HardwareDefinition* definition = find_family_definition(hardware, part);
  // Leaves before the first write, so an unknown part cannot end up half applied.
  if (!definition) return;
  ParameterMap& values = block.parameter_values;
  values.insert_or_assign("chip_model", text_value(std::string(part)));
  values.insert_or_assign("mcu_package", text_value(std::string(part)));
  if (auto family = family_of_part(hardware, part)) values.insert_or_assign("mcu_family", text_value(*family));
  if (const auto& meta = definition->metadata) {
    if (meta->target) values.insert_or_assign("architecture", text_value(*meta->target));
    if (meta->hal_crate) values.insert_or_assign("hal_crate", text_value(*meta->hal_crate));
    if (meta->hal_features) values.insert_or_assign("hal_features", text_value(hal_feature_literal(*meta->hal_features)));
    // Hertz become megahertz in double and are narrowed to float only at the end: 80000000 is
    // stored as 80.0.
    const double mhz = static_cast<double>(meta->max_clock_hz) / 1000000.0;
    values.insert_or_assign("max_frequency", ParameterValue::float_value(static_cast<float>(mhz)));
  }
  if (const auto& memory = definition->memory) {
    values.insert_or_assign("flash_origin", text_value(memory->flash.origin));
    values.insert_or_assign("flash_length", text_value(memory->flash.size));
    values.insert_or_assign("ram_origin", text_value(memory->ram.origin));
    values.insert_or_assign("ram_length", text_value(memory->ram.size));
  }
}

ChipCheckReport run_project_validation(const Project& project, const BlockRegistry& catalogue,
                                       const HardwareRegistry& hardware, std::string_view detected_chip,
                                       const SheetValidator& validate) {
  const ChipSettings settings = project.chip_settings(catalogue);
  ChipCheckReport report;
  report.project_chip = settings.chip_model;
  report.detected_chip = std::string(detected_chip);
  report.project_hal_features = settings.hal_features;

  const HardwareDefinition* detected = find_family_definition(hardware, detected_chip);
  if (detected && detected->metadata && detected->metadata->hal_features)
    report.detected_hal_features = *detected->metadata->hal_features;

  const HardwareDefinition* current = find_family_definition(hardware, settings.chip_model);
  // Peripherals can be compared only when both parts have a definition, so an empty list can also
  // mean that one of them is unknown.
  if (current && detected) {
    for (const auto& [name, peripheral] : current->peripherals)
      if (!detected->peripherals.contains(name)) report.missing_peripherals.push_back(name);
    // Sorting makes the report independent of the order in which the peripherals are iterated.
    std::sort(report.missing_peripherals.begin(), report.missing_peripherals.end());
  }

  for (const auto& entry : project.sheets) {
    // The validator works in place and clears old issues first, so it gets a copy, whose issues
    // are then its own findings for the detected chip. Only chip_model differs from the original
    // sheet.
    Sheet copy = entry.sheet;
    for (Block& b : copy.blocks)
      if (is_project_settings(b, catalogue))
        b.parameter_values.insert_or_assign("chip_model", text_value(std::string(detected_chip)));
    validate(copy, catalogue, hardware);
    for (const ValidationIssue& issue : copy.issues) {
      // Whatever is not an Error is filed as a warning, and the sheet's id goes with it because
      // the copy is dropped after this round.
      auto& list = issue.severity == IssueSeverity::Error ? report.errors : report.warnings;
      list.emplace_back(entry.id, issue);
    }
  }
  return report;
}

}  // namespace qv
