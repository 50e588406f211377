// The peripheral plan of a firmware export: what the hardware blocks of the flattened
// model ask of the chip. The application emitter builds it; the code strategies write
// the pins, timers, channels and ADCs from its records.
//
// Building the plan never stops an export: a block that cannot be planned is left out
// and its IrError becomes a "// Error: " line at the top of the application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hardware/hardware_registry.h"

namespace qv {

class Simulation;
struct BlockLayout;

// ---- Records ----

// One GPIO pin: an AnalogIn, DigitalIn or DigitalOut block.
struct GpioPinPlan {
  std::string pin;                          // upper case, e.g. "PA5"
  std::string oversampling;                 // analog: as given; digital: "Off"
  std::optional<std::string> adc_instance;  // analog: upper case, e.g. "ADC1"
  std::uint64_t block_id = 0;               // the flat block
  float vref = 0;                           // analog: reference voltage in volts
  bool is_input = false;
  bool is_analog = false;
  bool open_drain = false;  // digital outputs
  std::uint8_t pull = 0;    // digital inputs: 0 floating, 1 pull-up, 2 pull-down
};

// One configured timer output.
struct PwmChannelPlan {
  std::string signal;  // "{INSTANCE}_{LABEL}": "TIM2_CH1", or "TIM1_CH2N" for a complementary output
  std::string pin;     // upper-case pin name, e.g. "PA8"
};

// One PWM block: a timer and the channel outputs it drives.
struct PwmTimerPlan {
  std::string instance;                  // upper-case timer name, e.g. "TIM2"
  std::vector<PwmChannelPlan> channels;  // in the block type's channel order
  std::uint64_t block_id = 0;            // the flat block
  std::size_t channel_count = 0;         // channels the timer has
  float frequency = 0;                   // PWM frequency in Hz
  float dead_time = 0;                   // AdvancedPWM only
  float max_input = 0;                   // input value that means full duty
  bool center_aligned = false;
  bool active_low = false;
  bool open_drain = false;  // channel pins driven open drain
  std::uint8_t pull = 0;    // 0 floating, 1 pull-up, 2 pull-down
  std::uint8_t speed = 0;   // 0 Low, 1 Medium, 2 High, 3 VeryHigh
};

// One ADC instance in use and its oversampling.
struct AdcCommonEntry {
  std::string instance;      // e.g. "ADC1"
  std::string oversampling;  // e.g. "8x", "Off"
};

// Why a hardware block was left out of the plan. The texts are kept as the user wrote
// them; the error block makes them safe for a comment.
struct IrError {
  enum class Kind : std::uint8_t { InvalidPin, InvalidInstance, MissingParameter, UnsupportedPeripheral, InvalidValue };
  Kind kind = Kind::InvalidPin;
  std::string subject;  // the pin, instance, parameter name, block type id, or value
  std::string detail;   // UnsupportedPeripheral: the chip model; InvalidValue: the field

  // "Invalid GPIO pin name: 'PL1'", "Peripheral 'AnalogIn' not supported by model 'X'", ...
  std::string message() const;
  friend bool operator==(const IrError&, const IrError&) = default;
};

struct PeripheralPlan {
  std::vector<GpioPinPlan> gpio_pins;  // in flat block order
  std::vector<PwmTimerPlan> pwm_timers;
  std::set<char> used_ports;           // port letters of every planned pin, ascending
  std::vector<IrError> errors;         // in the order found
};

// ---- Building and reporting ----

// The plan of the hardware blocks of `simulation`, visited in flat block order; pins
// and instances are checked, ADC instances and timer channel counts looked up in the
// definition of `chip` ("Unknown" when the project names none).
PeripheralPlan build_peripheral_plan(const Simulation& simulation, std::string_view chip,
                                     const HardwareRegistry& registry = global_hardware_registry());

// The layout of the flat block `block_id` (the plan records' block_id); null when the
// block has none.
const BlockLayout* block_layout(const Simulation& simulation, std::uint64_t block_id);

// The error block written before the application: a ruler, one "// Error: " line per
// error, a ruler and an empty line. Nothing without errors.
void emit_ir_errors(std::string& out, std::span<const IrError> errors);

}  // namespace qv
