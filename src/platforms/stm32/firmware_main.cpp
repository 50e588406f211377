/*
 * Builds the text of the firmware's main source from a simulation. One stm32_program overload
 * first derives the simulation from a flattened project, then hands over to the other, which reads
 * the block settings, refuses unsuitable chips or HAL crates and settles the crate name.
 * generate_stm32_main then emits the model code, puts the crate header before it and appends the
 * RTIC application. A failure at any of these steps is returned in place of a text.
 */
#include "platforms/stm32/firmware_main.h"

#include <utility>

#include "base/text.h"
#include "codegen/compact_emitter.h"
#include "platforms/stm32/program_request.h"  // chip_model_refusal, foreign_hal_crate
#include "platforms/stm32/rtic_app.h"
#include "simulation/engine/simulation.h"

namespace qv {

namespace {

// The main sheet's first ProjectSettings block, which Program reads; null when none.
const Block* project_settings(const BlockRegistry& catalogue, std::span<const Block> blocks) {
  for (const Block& block : blocks) {
    const BlockType* type = catalogue.block_type_at(block.block_type_index);
    if (type && type->name == "ProjectSettings") return &block;
  }
  return nullptr;
}

}  // namespace

Result<std::string> generate_stm32_main(const Simulation& simulation, const Stm32ExportSettings& settings,
                                        IntegrationMethod method, bool auditable, const BlockOrigins* block_origins,
                                        std::optional<Provenance> provenance, const HardwareRegistry& registry) {
  Result<CodegenContext> created = CodegenContext::create(simulation, settings.micromath, false);
  if (!created) return created.failure();
  CodegenContext& context = *created;
  // Every timing other than Immediate counts as deferred here. These context fields are filled
  // before emit_generated_code, which takes its options from the context.
  context.deferred_outputs = settings.output_timing != OutputTiming::Immediate;
  context.monotonic_type = rtic_names(settings).monotonic_type;
  context.block_origins = block_origins;
  context.provenance = std::move(provenance);

  // An "Unknown" chip is passed on like any other; choosing the strategy for it is left to
  // choose_codegen_strategy.
  const std::string chip = firmware_chip_model(simulation);
  const CodegenStrategy& strategy = choose_codegen_strategy(chip, registry);
  Result<std::string> model_code = emit_generated_code(context, auditable, method);
  if (!model_code) return model_code.failure();
  // The model code's text becomes the main source, the short header put in front: a
  // second text of megabytes would cost more than writing it.
  std::string header;
  emit_crate_header(header, settings, strategy);
  std::string out = std::move(*model_code);
  // The header must end up first because Rust accepts inner attributes such as #![no_std] only
  // ahead of all items. The application is appended afterwards, giving header, model code,
  // application.
  out.insert(0, header);
  emit_rtic_app(out, make_rtic_app(simulation, settings, context, strategy, chip, method, auditable, registry));
  return out;
}

Result<std::string> stm32_program(const FlattenedProject& flat, std::span<const Block> main_sheet_blocks,
                                  const BlockRegistry& catalogue, const ExportSettings& settings,
                                  std::optional<Provenance> provenance) {
  Result<Simulation> simulation = export_simulation(flat, catalogue, settings);
  if (!simulation) return fail(simulation.error());
  // The origins are passed as a pointer into `flat`, which therefore has to outlive this call.
  return stm32_program(*simulation, &flat.block_origins, main_sheet_blocks, catalogue, settings, std::move(provenance));
}

Result<std::string> stm32_program(const Simulation& simulation, const BlockOrigins* origins,
                                  std::span<const Block> main_sheet_blocks, const BlockRegistry& catalogue,
                                  const ExportSettings& settings, std::optional<Provenance> provenance) {
  Stm32ExportSettings firmware = read_stm32_export_settings(catalogue, main_sheet_blocks, ReportingFormat::Text);
  const HardwareRegistry& hardware = global_hardware_registry();
  const std::string chip = firmware_chip_model(simulation);
  // The block is looked up again because the settings hold no chip_model and cannot show whether
  // hal_crate was given or is just the default.
  const Block* project = project_settings(catalogue, main_sheet_blocks);
  // A chip Program refuses has no firmware to show either.
  if (const std::string* named = project ? project->string_parameter("chip_model") : nullptr)
    if (std::optional<Failure> refused = chip_model_refusal(hardware, *named)) return *std::move(refused);
  // A project that names no HAL crate builds with its chip family's, as Program does;
  // one that names another family's is refused as Program refuses it.
  if (!project || !project->string_parameter("hal_crate")) {
    // Without this step a chip of another family would keep the default "stm32f4xx-hal". That
    // default does remain when no family definition is found or its metadata names no crate.
    if (const HardwareDefinition* definition = find_family_definition(hardware, chip);
        definition && definition->metadata && definition->metadata->hal_crate)
      firmware.hal_crate = *definition->metadata->hal_crate;
  } else if (std::optional<Failure> foreign = foreign_hal_crate(hardware, chip, firmware.hal_crate)) {
    return *std::move(foreign);
  }
  return generate_stm32_main(simulation, firmware, settings.method, settings.auditable(), origins,
                             std::move(provenance));
}

std::string firmware_chip_model(const Simulation& simulation) {
  // A ProjectSettings block without a chip_model text is passed over, so the first one that has it
  // decides.
  for (const Block& block : simulation.sheet.blocks)
    if (block.block_type_id == "ProjectSettings")
      if (const std::string* chip = block.string_parameter("chip_model")) return *chip;
  return "Unknown";
}

std::string hal_crate_path(std::string_view hal_crate, const CodegenStrategy& strategy) {
  // Rust paths spell a crate's hyphens as underscores: "stm32g4xx-hal" becomes "stm32g4xx_hal". A
  // result that is still no plain identifier would break the `use` line, so the strategy's own
  // crate name stands in.
  std::string path = replace_all(hal_crate, "-", "_");
  if (is_plain_identifier(path)) return path;
  return std::string(strategy.hal_crate_name());
}

void emit_crate_header(std::string& out, const Stm32ExportSettings& settings, const CodegenStrategy& strategy) {
  out += "#![no_std]\n";
  out += "#![no_main]\n";
  out += "use " + hal_crate_path(settings.hal_crate, strategy) + "::prelude::*;\n";
  // Importing the crate as `_` links its panic handler without binding a name; a no_std binary
  // does not build without one.
  out += "use panic_halt as _;\n";
  strategy.emit_crate_imports(out);
  out += "use rtt_target::{rtt_init_print, rprintln};\n";
  out += "use rtic::app;\n";
  out += "\n";
}

}  // namespace qv
