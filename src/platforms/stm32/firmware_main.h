// The firmware main source, src/main.rs of the generated crate: the crate header with
// the HAL prelude and the strategy's crate imports, the model code of the code
// generator, then the RTIC application (rtic_app.h).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "codegen/code_export.h"
#include "codegen/context.h"
#include "model/integration_method.h"
#include "platforms/stm32/export_settings.h"
#include "platforms/stm32/strategy/codegen_strategy.h"

namespace qv {

class Simulation;

// The complete main source for the project's chip, chosen from the flattened project's
// settings, with the model code in the compact or the audit-friendly style (`auditable`).
// Fails, writing nothing, when the code-generation context refuses the simulation or
// the model code cannot be written; the callers show the message.
Result<std::string> generate_stm32_main(const Simulation& simulation, const Stm32ExportSettings& settings,
                                        IntegrationMethod method, bool auditable, const BlockOrigins* block_origins,
                                        std::optional<Provenance> provenance,
                                        const HardwareRegistry& registry = global_hardware_registry());

// The main source of File ▸ Export STM32 Code: a built simulation (its flat blocks'
// origins name the identifiers) with the STM32 settings of the project's main sheet
// (reporting format Text unless it names one). Fails when the main source cannot be
// generated.
Result<std::string> stm32_program(const Simulation& simulation, const BlockOrigins* origins,
                                  std::span<const Block> main_sheet_blocks, const BlockRegistry& catalogue,
                                  const ExportSettings& settings, std::optional<Provenance> provenance);
// The same for a flattened project whose execution order is computed, simulated as
// export_simulation does; fails also when the simulation cannot be built.
Result<std::string> stm32_program(const FlattenedProject& flat, std::span<const Block> main_sheet_blocks,
                                  const BlockRegistry& catalogue, const ExportSettings& settings,
                                  std::optional<Provenance> provenance);

// ---- Pieces ----

// The chip of a flattened project: the `chip_model` text of its first ProjectSettings
// block that has one as a String; "Unknown" when none has.
std::string firmware_chip_model(const Simulation& simulation);

// The crate of the prelude line: `hal_crate` with "-" replaced by "_" when that is an
// identifier ("stm32g4xx-hal" → stm32g4xx_hal), else the strategy's HAL crate.
std::string hal_crate_path(std::string_view hal_crate, const CodegenStrategy& strategy);

// "#![no_std]", "#![no_main]", the HAL prelude, the panic handler, the strategy's crate
// imports, the RTT and RTIC imports and an empty line (no `use core::f32;`, which
// nothing needs: see desktop_prelude).
void emit_crate_header(std::string& out, const Stm32ExportSettings& settings, const CodegenStrategy& strategy);

}  // namespace qv
