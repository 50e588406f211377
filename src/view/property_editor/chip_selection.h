// The chip rows of a ProjectSettings block in the "Properties" window: the MCU family
// and the package of that family. A row draws its list and returns the part chosen in
// this frame; apply_chip_choice then writes it with its derived settings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/block.h"
#include "model/sheet.h"
#include "hardware/hardware_registry.h"

namespace qv {

struct App;

// ---- Rows ----
// Every family in byte order; choosing another than the block's `mcu_family` gives
// part_for_family of it. Shows "Select family…" while the block names none.
std::optional<std::string> show_family_combo(const Block& block, const HardwareRegistry& hardware, bool editable);
// The orderable parts of the block's `mcu_family` as "{part} — {package}"; choosing
// another than the block's `mcu_package` gives that part. Shows "Select package…"
// while the block names none.
std::optional<std::string> show_package_combo(const Block& block, const HardwareRegistry& hardware, bool editable);

// ---- Applying a choice ----
// An undo snapshot of the unchanged sheet, then apply_chip_model of `part` into the
// sheet's block at `block_index`.
void apply_chip_choice(App& app, Sheet& sheet, std::size_t block_index, std::string_view part);

}  // namespace qv
