/*
 * Turns the parameters of two main-sheet blocks into one settings value that is usable whatever
 * the sheet holds. The result starts from the field defaults, and the small readers overwrite a
 * field only when the parameter exists with the matching kind. A missing block or parameter
 * therefore needs no error path.
 */
#include "platforms/stm32/export_settings.h"

#include <algorithm>
#include <string_view>

namespace qv {

namespace {

const Block* first_of_type(const BlockRegistry& catalogue, std::span<const Block> blocks, std::string_view type) {
  const auto found = std::find_if(blocks.begin(), blocks.end(), [&](const Block& block) {
    const BlockType* entry = catalogue.block_type_at(block.block_type_index);
    return entry && entry->name == type;
  });
  // The pointer leads into the caller's span, so it is good only as long as those blocks stay in
  // place.
  return found == blocks.end() ? nullptr : &*found;
}

void read_text(const Block& block, std::string_view name, std::string& field) {
  if (const std::string* text = block.string_parameter(name)) field = *text;
}

void read_float(const Block& block, std::string_view name, float& field) {
  if (const ParameterValue* value = block.parameter(name); value && value->is_float()) field = value->as_float();
}

void read_bool(const Block& block, std::string_view name, bool& field) {
  if (const ParameterValue* value = block.parameter(name); value && value->is_bool()) field = value->as_bool();
}

}  // namespace

Stm32ExportSettings read_stm32_export_settings(const BlockRegistry& catalogue, std::span<const Block> main_sheet_blocks,
                                               ReportingFormat default_format) {
  Stm32ExportSettings settings;
  // This replaces the struct's own Binary: a caller passing Text gets Text when the block or its
  // parameter is missing.
  settings.reporting_format = default_format;

  if (const Block* block = first_of_type(catalogue, main_sheet_blocks, "ProjectSettings")) {
    read_text(*block, "hal_crate", settings.hal_crate);
    read_float(*block, "system_clock", settings.system_clock);
    read_float(*block, "hse_oscillator_clock", settings.hse_oscillator_clock);
    read_bool(*block, "require_pll48clk", settings.require_pll48clk);
    if (const std::string* format = block->string_parameter("reporting_format")) {
      // Both comparisons are case-sensitive; "text" matches neither and leaves the default.
      if (*format == "Text") settings.reporting_format = ReportingFormat::Text;
      if (*format == "Binary") settings.reporting_format = ReportingFormat::Binary;
    }
    // A present text decides either way: "micromath" in lower case gives false.
    if (const std::string* library = block->string_parameter("math_library")) settings.micromath = *library == "Micromath";
    read_text(*block, "rtic_timer", settings.rtic_timer);
    read_text(*block, "rtic_dispatcher", settings.rtic_dispatcher);
    if (const std::string* timing = block->string_parameter("output_timing"))
      settings.output_timing = output_timing_from_setting(*timing);
  }

  if (const Block* monitor = first_of_type(catalogue, main_sheet_blocks, "RealTimeMonitor")) {
    // Emplacing first makes all three flags true, so a monitor without parameters still tracks
    // everything.
    TimingTracking& timing = settings.timing.emplace();
    read_bool(*monitor, "track_exec", timing.track_exec);
    read_bool(*monitor, "track_jitter", timing.track_jitter);
    read_bool(*monitor, "track_overruns", timing.track_overruns);
  }
  return settings;
}

}  // namespace qv
