// The settings of an STM32 firmware export, read from the main sheet's ProjectSettings
// block (and its first RealTimeMonitor block) before the main source is generated.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "model/block.h"
#include "model/block_registry.h"
#include "model/output_timing.h"

namespace qv {

// How the firmware reports its signals over RTT.
enum class ReportingFormat : std::uint8_t { Text = 0, Binary = 1 };

// Which timing figures of its own cycle the firmware measures (a RealTimeMonitor block).
struct TimingTracking {
  bool track_exec = true;
  bool track_jitter = true;
  bool track_overruns = true;
};

struct Stm32ExportSettings {
  std::string hal_crate = "stm32f4xx-hal";
  std::string rtic_timer = "TIM2";
  std::string rtic_dispatcher = "SPI1";
  float system_clock = 96.0f;          // MHz
  float hse_oscillator_clock = 25.0f;  // MHz
  bool require_pll48clk = true;
  ReportingFormat reporting_format = ReportingFormat::Binary;
  bool micromath = false;  // "math_library" is exactly "Micromath"
  OutputTiming output_timing = OutputTiming::Immediate;
  std::optional<TimingTracking> timing;  // present when the main sheet has a RealTimeMonitor
};

// The settings of the first ProjectSettings block among `main_sheet_blocks` (types named
// through `catalogue`; a block whose index is outside it matches nothing). A parameter of
// another kind than its field's is treated as missing and keeps the default; texts are
// taken as they stand. `reporting_format` is exactly "Text" or "Binary", else
// `default_format`. Each tracking flag is true unless its parameter is Bool false.
Stm32ExportSettings read_stm32_export_settings(const BlockRegistry& catalogue, std::span<const Block> main_sheet_blocks,
                                               ReportingFormat default_format);

}  // namespace qv
