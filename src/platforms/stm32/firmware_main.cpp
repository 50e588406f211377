#include "platforms/stm32/firmware_main.h"

#include "base/text.h"
#include "platforms/stm32/rtic_app.h"
#include "simulation/engine/simulation.h"

namespace qv {

std::string firmware_chip_model(const Simulation& simulation) {
  for (const Block& block : simulation.sheet.blocks)
    if (block.block_type_id == "ProjectSettings")
      if (const std::string* chip = block.string_parameter("chip_model")) return *chip;
  return "Unknown";
}

std::string hal_crate_path(std::string_view hal_crate, const CodegenStrategy& strategy) {
  std::string path = replace_all(hal_crate, "-", "_");
  if (is_plain_identifier(path)) return path;
  return std::string(strategy.hal_crate_name());
}

void emit_crate_header(std::string& out, const Stm32ExportSettings& settings, const CodegenStrategy& strategy) {
  out += "#![no_std]\n";
  out += "#![no_main]\n";
  out += "use core::f32;\n";
  out += "use " + hal_crate_path(settings.hal_crate, strategy) + "::prelude::*;\n";
  out += "use panic_halt as _;\n";
  strategy.emit_crate_imports(out);
  out += "use rtt_target::{rtt_init_print, rprintln};\n";
  out += "use rtic::app;\n";
  out += "\n";
}

}  // namespace qv
