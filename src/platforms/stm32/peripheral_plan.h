// The peripheral plan of a firmware export: what the hardware blocks of the flattened
// model ask of the chip. The application emitter builds it; the code strategies write
// the timers, channels and ADCs from its records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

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

}  // namespace qv
