// The project's target chip: reading it from the ProjectSettings block, checking what
// a switch to another chip would break, and switching.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hardware/hardware_registry.h"
#include "model/block.h"
#include "model/block_registry.h"
#include "model/project.h"

namespace qv {

struct ChipSettings {
  std::string chip_model = "Unknown";
  std::optional<std::string> hal_features;
  friend bool operator==(const ChipSettings&, const ChipSettings&) = default;
};

// What switching the project to the chip a board reports would break.
struct ChipCheckReport {
  std::string project_chip;
  std::string detected_chip;
  std::vector<std::pair<SheetId, ValidationIssue>> errors;
  std::vector<std::pair<SheetId, ValidationIssue>> warnings;
  std::vector<std::string> missing_peripherals;  // of the project's family, absent on the detected one; sorted
  std::optional<std::string> project_hal_features;
  std::optional<std::vector<std::string>> detected_hal_features;
};

// Validates one sheet in place: clears its issues and its validation request, then
// appends its findings.
using SheetValidator = std::function<void(Sheet&, const BlockRegistry&, const HardwareRegistry&)>;

// Validates a copy of every sheet with its ProjectSettings blocks set to
// `detected_chip` and collects the findings; the project is only read.
ChipCheckReport run_project_validation(const Project& project, const BlockRegistry& catalogue,
                                       const HardwareRegistry& hardware, std::string_view detected_chip,
                                       const SheetValidator& validate);

// Writes a part's name and its derived settings (family, architecture, HAL crate and
// features, clock, memory) into a block's parameters. An unknown part changes nothing.
void apply_chip_model(Block& block, const HardwareRegistry& hardware, std::string_view part);

// ["a", "b"] and a line feed, as the HAL feature parameter holds its list.
std::string hal_feature_literal(const std::vector<std::string>& features);

// The first block of the sheet whose catalogue entry is ProjectSettings, if any.
const Block* find_project_settings_block(const Sheet& sheet, const BlockRegistry& catalogue);
Block* find_project_settings_block(Sheet& sheet, const BlockRegistry& catalogue);

}  // namespace qv
